# Cross build for ARMv6 (ARM11) boards: ARM instruction set, VFPv2, hard-float
# calling convention, Linux 2.6.26 or later, linked statically.
#
# The compiler is Debian's arm-linux-gnueabihf-g++, but none of that
# toolchain's ARMv7 glibc, start files or libgcc is used: headers, start files,
# libc and libgcc all come from the sysroot that scripts/bootstrap makes.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_VERSION 2.6.26)
set(CMAKE_SYSTEM_PROCESSOR arm)
# What only this build is: the ARMv6 manual page, the armhf and armel
# packages, the SBOM and the ARMv6 tests. Another cross toolchain (an
# integrator's) builds the plain program.
set(TEVRASHOLDANE_ARMV6 ON)

include("${CMAKE_CURRENT_LIST_DIR}/DefaultPath.cmake")
tevrasholdane_default_path(TEVRASHOLDANE_SYSROOT "${TEVRASHOLDANE_DEFAULT_TOOLCHAIN_DIR}/sysroot"
  "ARMv6 musl sysroot made by scripts/bootstrap")
# The projects of CMake's compiler checks read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TEVRASHOLDANE_SYSROOT)
cmake_path(NORMAL_PATH TEVRASHOLDANE_SYSROOT OUTPUT_VARIABLE _sysroot)
if(NOT EXISTS "${_sysroot}/lib/libc.a" OR NOT EXISTS "${_sysroot}/lib/libgcc.a")
  message(FATAL_ERROR "No ARMv6 sysroot at ${_sysroot}: run scripts/bootstrap first")
endif()

set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_AR arm-linux-gnueabihf-ar)
set(CMAKE_RANLIB arm-linux-gnueabihf-ranlib)
set(CMAKE_STRIP arm-linux-gnueabihf-strip)
set(CMAKE_OBJCOPY arm-linux-gnueabihf-objcopy)
set(CMAKE_OBJDUMP arm-linux-gnueabihf-objdump)
set(CMAKE_READELF arm-linux-gnueabihf-readelf)

# The flags musl was built with too (scripts/bootstrap reads the same file).
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/armv6-target-flags" _target LIMIT_COUNT 1)
# C++ uses the C library's headers only; no exceptions or RTTI to pull in an
# unwinder, and no unwind tables to carry.
set(CMAKE_CXX_FLAGS_INIT "${_target} -nostdinc -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables")
# Not in the cached flags, so that a build tree follows a sysroot that moves.
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES "${_sysroot}/include")
# The bare-metal libgcc carries no .note.GNU-stack, hence -z noexecstack; it is
# built with short enums, which none of its functions pass across, hence
# --no-enum-size-warning. A static musl program has no use for RELRO, and
# without it the data segment needs no page of padding in the file.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -nostdlib -z noexecstack -Wl,-z,norelro -Wl,--gc-sections -Wl,--build-id=none -Wl,--no-enum-size-warning")
# The rule is shell text, and a sysroot's path may hold a blank.
set(_lib "${_sysroot}/lib")
set(CMAKE_CXX_LINK_EXECUTABLE
  "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> \"${_lib}/crt1.o\" \"${_lib}/crti.o\" <OBJECTS> -o <TARGET> <LINK_LIBRARIES> \"${_lib}/libc.a\" \"${_lib}/libgcc.a\" \"${_lib}/crtn.o\"")
# Checks during configure compile only; linking needs the rule above.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Under emulation the program runs on the reference core.
find_program(TEVRASHOLDANE_QEMU_ARM qemu-arm)
if(TEVRASHOLDANE_QEMU_ARM)
  include("${CMAKE_CURRENT_LIST_DIR}/Facts.cmake")
  tevrasholdane_fact_column(_cores cores Core)
  list(GET _cores 0 _reference_core)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${TEVRASHOLDANE_QEMU_ARM};-cpu;${_reference_core}")
endif()

set(CMAKE_FIND_ROOT_PATH "${_sysroot}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
