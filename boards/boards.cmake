# What a board boots, for the system tests (tests/system) and
# scripts/benchmark (benchmark/): the boards of boards/matrix with their
# kernels, the test userlands, the programs that run first on a board and the
# archives they are packed in. The ARMv6 build's top directory includes it.
set(TEVRASHOLDANE_BOARDS_DIR "${CMAKE_CURRENT_LIST_DIR}")

include("${PROJECT_SOURCE_DIR}/cmake/DefaultPath.cmake")
# What scripts/board-systems made, each in the toolchain dir unless its
# environment variable says otherwise: the variable, the subfolder
# (facts/toolchain), what it is.
set(_names KERNELS USERLAND)
tevrasholdane_facts(_kernels toolchain Kernels)
tevrasholdane_facts(_userland toolchain Userland)
set(_subfolders "${_kernels}" "${_userland}")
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

# What a machine needs beyond the matrix (boards/machines): qemu's options,
# the kernel's command line, and whether the guest ends by restarting.
foreach(i RANGE 1 ${TEVRASHOLDANE_DECL_machines_COUNT})
  set(machine "${TEVRASHOLDANE_DECL_machines_${i}_Machine}")
  set(_machine_${machine}_qemu ${TEVRASHOLDANE_DECL_machines_${i}_Qemu})
  string(REPLACE ";" " " _machine_${machine}_append "${TEVRASHOLDANE_DECL_machines_${i}_Append}")
  if(TEVRASHOLDANE_DECL_machines_${i}_Restarts STREQUAL "yes")
    set(_machine_${machine}_restarts ON)
  endif()
  set(_machine_${machine}_uimage_load "${TEVRASHOLDANE_DECL_machines_${i}_Uimage-Load}")
endforeach()

# TEVRASHOLDANE_BOARDS: SUITE.BOARD for each board of the matrix (SUITE
# linux-LINUX for a kernel built here), and for each
# TEVRASHOLDANE_BOARD_<SUITE.BOARD>_<FIELD> its fields (FIELD in capitals, ""
# where it has none), _KERNEL_DIR the kernel's folder and _RESTARTS whether it
# ends by restarting.
set(TEVRASHOLDANE_BOARDS "")
foreach(i RANGE 1 ${TEVRASHOLDANE_DECL_matrix_COUNT})
  set(row TEVRASHOLDANE_DECL_matrix_${i})
  set(kernel "${${row}_Kernel}")
  set(machine "${${row}_Machine}")
  # A Debian kernel in the folder scripts/board-systems unpacked it to, else one built here.
  if(${row}_Kernel-From STREQUAL "debian")
    set(suite "${${row}_Suite}")
    set(kernel_dir "${TEVRASHOLDANE_KERNELS_DIR}/${suite}-${kernel}")
  elseif(${row}_Kernel-From STREQUAL "source")
    set(suite "linux-${${row}_Linux}")
    set(kernel_dir "${TEVRASHOLDANE_LINUX_2_6_26_DIR}/${kernel}")
  else()
    message(FATAL_ERROR "boards/matrix: ${${row}_Board}'s Kernel-From is debian or source, not ${${row}_Kernel-From}")
  endif()
  set(name "${suite}.${${row}_Board}")
  foreach(field IN LISTS TEVRASHOLDANE_DECL_matrix_FIELDS)
    string(TOUPPER "${field}" column)
    string(REPLACE "-" "_" column "${column}")
    set(TEVRASHOLDANE_BOARD_${name}_${column} "${${row}_${field}}")
  endforeach()
  if(NOT DEFINED _machine_${machine}_append)
    message(FATAL_ERROR "boards/matrix: no machine ${machine} in boards/machines")
  endif()
  set(TEVRASHOLDANE_BOARD_${name}_KERNEL_DIR "${kernel_dir}")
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
  # Debian's packages name the image vmlinuz, which scripts/board-systems
  # writes uncompressed for a machine with Uimage-Load; a kernel built here
  # is a zImage.
  if(${prefix}_KERNEL_FROM STREQUAL "debian" AND _machine_${machine}_uimage_load)
    list(APPEND qemu -kernel "${dir}/uImage-${_machine_${machine}_uimage_load}")
  elseif(${prefix}_KERNEL_FROM STREQUAL "debian")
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
