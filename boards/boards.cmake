# What a board boots, for the system tests (tests/system) and
# scripts/benchmark (benchmark/): the boards of boards/matrix with their
# kernels, the test userlands, the programs that run first on a board and the
# archives they are packed in. The ARMv6 build's top directory includes it.
set(TEVRASHOLDANE_BOARDS_DIR "${CMAKE_CURRENT_LIST_DIR}")

include("${PROJECT_SOURCE_DIR}/cmake/DefaultPath.cmake")
# What scripts/board-systems made, each in the toolchain dir unless its
# environment variable says otherwise: the variable, the subfolder, what it is.
set(_names KERNELS USERLAND)
set(_subfolders kernels userland)
set(_docs_of "Kernels scripts/board-systems unpacked for the full-system tests"
             "Test userlands and isa-support's packages scripts/board-systems made for the package tests")
foreach(name subfolder doc IN ZIP_LISTS _names _subfolders _docs_of)
  set(default "${TEVRASHOLDANE_DEFAULT_TOOLCHAIN_DIR}/${subfolder}")
  if(NOT "$ENV{TEVRASHOLDANE_${name}_DIR}" STREQUAL "")
    set(default "$ENV{TEVRASHOLDANE_${name}_DIR}")
  endif()
  tevrasholdane_default_path(TEVRASHOLDANE_${name}_DIR "${default}" "${doc}")
endforeach()
# Linux 2.6.26 has no package: boards/linux-2.6.26/build builds it into the
# kernels folder and points this link at it (tests/system runs it).
set(TEVRASHOLDANE_LINUX_2_6_26_DIR "${CMAKE_BINARY_DIR}/linux-2.6.26")

# What a machine needs beyond the matrix: qemu's options and the kernel's
# command line.
# The BCM2835 system timer fires only when its counter equals a compare
# register. On a busy host the emulated counter can pass the value before the
# kernel has written it, and the board then hangs waiting for the wrap. With
# -icount, guest time moves only with guest instructions. qemu does not model
# the BCM2835 power block, whose driver would halt the kernel.
foreach(machine IN ITEMS raspi0 raspi1ap)
  set(_machine_${machine}_qemu -icount shift=0)
  set(_machine_${machine}_append "console=ttyAMA0 earlycon=pl011,0x20201000 panic=-1 initcall_blacklist=bcm2835_power_driver_init")
endforeach()
set(_machine_virt_qemu -nic none)
set(_machine_virt_append "console=ttyAMA0 panic=-1")
# RealView cannot power off, and qemu ignores 2.6.26's reset: the guest
# restarts the board and the harness ends the emulator. No sound device of
# the host's for the board's sound chip.
foreach(machine IN ITEMS realview-eb realview-eb-mpcore)
  set(_machine_${machine}_qemu -audiodev none,id=none -global pl041.audiodev=none)
  set(_machine_${machine}_append "console=ttyAMA0 panic=-1 guest_end=restart")
  set(_machine_${machine}_restarts ON)
endforeach()
list(APPEND _machine_realview-eb-mpcore_qemu -smp 2)

# TEVRASHOLDANE_BOARDS: SUITE.BOARD for each line of the matrix, and for each
# TEVRASHOLDANE_BOARD_<SUITE.BOARD>_<COLUMN> its columns ("" for -), _KERNEL_DIR
# the kernel's folder and _RESTARTS whether it ends by restarting.
set(_matrix "${CMAKE_CURRENT_LIST_DIR}/matrix")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_matrix}")
set(_columns SUITE BOARD KERNEL ARCH MACHINE CPU DTB PLATFORM)
list(LENGTH _columns _width)
file(STRINGS "${_matrix}" _rows REGEX "^[^#]")
set(TEVRASHOLDANE_BOARDS "")
foreach(row IN LISTS _rows)
  string(STRIP "${row}" row)
  if(row STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]+" ";" fields "${row}")
  list(LENGTH fields width)
  if(NOT width EQUAL _width)
    message(FATAL_ERROR "boards/matrix: \"${row}\" has ${width} columns, not ${_width}")
  endif()
  list(GET fields 0 suite)
  list(GET fields 1 board)
  set(name "${suite}.${board}")
  foreach(column value IN ZIP_LISTS _columns fields)
    if(value STREQUAL "-")
      set(value "")
    endif()
    set(TEVRASHOLDANE_BOARD_${name}_${column} "${value}")
  endforeach()
  list(GET fields 2 kernel)
  list(GET fields 4 machine)
  if(NOT DEFINED _machine_${machine}_append)
    message(FATAL_ERROR "boards/matrix: no machine ${machine} in boards/boards.cmake")
  endif()
  # A Debian kernel in the folder scripts/board-systems unpacked it to, else one built here.
  if(TEVRASHOLDANE_BOARD_${name}_ARCH)
    set(TEVRASHOLDANE_BOARD_${name}_KERNEL_DIR "${TEVRASHOLDANE_KERNELS_DIR}/${suite}-${kernel}")
  else()
    set(TEVRASHOLDANE_BOARD_${name}_KERNEL_DIR "${TEVRASHOLDANE_LINUX_2_6_26_DIR}/${kernel}")
  endif()
  set(TEVRASHOLDANE_BOARD_${name}_RESTARTS "${_machine_${machine}_restarts}")
  list(APPEND TEVRASHOLDANE_BOARDS "${name}")
endforeach()

# tevrasholdane_board_qemu(VAR BOARD [WORD...]): qemu's command line for
# BOARD (SUITE.BOARD) with its kernel, WORDs added to the kernel's command
# line. Looked up when a test runs, so that installing qemu after configure
# is enough.
function(tevrasholdane_board_qemu var name)
  if(NOT name IN_LIST TEVRASHOLDANE_BOARDS)
    message(FATAL_ERROR "no board ${name} in boards/matrix")
  endif()
  set(prefix TEVRASHOLDANE_BOARD_${name})
  set(machine "${${prefix}_MACHINE}")
  set(dir "${${prefix}_KERNEL_DIR}")
  if(${prefix}_ARCH STREQUAL "arm64")
    set(qemu qemu-system-aarch64)
  else()
    set(qemu qemu-system-arm)
  endif()
  list(APPEND qemu ${_machine_${machine}_qemu} -M ${machine})
  if(${prefix}_CPU)
    list(APPEND qemu -cpu ${${prefix}_CPU})
  endif()
  if(${prefix}_DTB)
    list(APPEND qemu -dtb "${dir}/${${prefix}_DTB}")
  endif()
  # Debian's packages name the image vmlinuz; a kernel built here is a zImage.
  if(${prefix}_ARCH)
    list(APPEND qemu -kernel "${dir}/vmlinuz")
  else()
    list(APPEND qemu -kernel "${dir}/zImage")
  endif()
  list(JOIN ARGN " " words)
  string(STRIP "${_machine_${machine}_append} ${words}" append)
  set(${var} ${qemu} -append "${append}" PARENT_SCOPE)
endfunction()

# tevrasholdane_board_program(TARGET SOURCE...): a program a board runs,
# outside the default build, with the stamp and board.hpp.
function(tevrasholdane_board_program target)
  add_executable(${target} EXCLUDE_FROM_ALL ${ARGN})
  target_compile_definitions(${target} PRIVATE "TEVRASHOLDANE_STAMP=\"${TEVRASHOLDANE_STAMP}\"")
  target_include_directories(${target} PRIVATE "${TEVRASHOLDANE_BOARDS_DIR}")
  target_compile_features(${target} PRIVATE cxx_std_17)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# tevrasholdane_initramfs(NAME INIT TARGET|FILE [DEPENDS TARGET...] [COMMAND
# ARG...]): a newc archive NAME.cpio in the caller's binary folder, holding
# INIT (a program target, stripped, or a file) as /init and what COMMAND puts
# in the tree the archive is made of, written <tree>.
function(tevrasholdane_initramfs name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "INIT" "DEPENDS;COMMAND")
  set(tree "${CMAKE_CURRENT_BINARY_DIR}/${name}-tree")
  set(archive "${CMAKE_CURRENT_BINARY_DIR}/${name}.cpio")
  list(TRANSFORM arg_COMMAND REPLACE "<tree>" "${tree}")
  if(TARGET ${arg_INIT})
    set(init "${CMAKE_COMMAND}" -E make_directory "${tree}/usr/bin"
      COMMAND "${CMAKE_STRIP}" -o "${tree}/init" $<TARGET_FILE:${arg_INIT}>)
  else()
    set(init "${CMAKE_COMMAND}" -E copy "${arg_INIT}" "${tree}/init")
  endif()
  if(arg_COMMAND)
    set(arg_COMMAND COMMAND ${arg_COMMAND})
  endif()
  add_custom_command(OUTPUT "${archive}"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${tree}"
    COMMAND ${init}
    ${arg_COMMAND}
    COMMAND "${TEVRASHOLDANE_BOARDS_DIR}/pack" "${tree}" "${archive}"
    DEPENDS "${TEVRASHOLDANE_BOARDS_DIR}/pack" ${arg_INIT} ${arg_DEPENDS}
    VERBATIM)
  add_custom_target(${name} DEPENDS "${archive}")
endfunction()
