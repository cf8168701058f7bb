# tevrasholdane_default_path(VAR DEFAULT DOC): a PATH cache entry that follows
# DEFAULT (which may come from the environment) until someone sets a value of
# their own, which then stays.
function(tevrasholdane_default_path var default doc)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "${_${var}_DEFAULT}")
    set(${var} "${default}" CACHE PATH "${doc}" FORCE)
  endif()
  set(_${var}_DEFAULT "${default}" CACHE INTERNAL "")
endfunction()

# Where scripts/bootstrap puts the sysroot, the kernels and its downloads;
# the scripts read the same file.
if(NOT "$ENV{TEVRASHOLDANE_TOOLCHAIN_DIR}" STREQUAL "")
  set(TEVRASHOLDANE_DEFAULT_TOOLCHAIN_DIR "$ENV{TEVRASHOLDANE_TOOLCHAIN_DIR}")
else()
  file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/default-toolchain-dir" _toolchain_dir LIMIT_COUNT 1)
  set(TEVRASHOLDANE_DEFAULT_TOOLCHAIN_DIR "${CMAKE_CURRENT_LIST_DIR}/../${_toolchain_dir}")
endif()
cmake_path(NORMAL_PATH TEVRASHOLDANE_DEFAULT_TOOLCHAIN_DIR)
