# What the release's SBOM is made from (scripts/sbom): the linker's map of
# each final link, and build-record, which names the map, the sysroot, the
# licences and the flaw table, with this build's version and time. The
# scripts read what they need of a build from that file (scripts/release
# the version, scripts/benchmark the sysroot), never from CMake's cache.
function(tevrasholdane_link_map target)
  set(map "${CMAKE_CURRENT_BINARY_DIR}/${target}.map")
  target_link_options(${target} PRIVATE "LINKER:-Map=${map}")
  # ld translates the map's headings, which scripts/sbom reads.
  set_property(TARGET ${target} PROPERTY RULE_LAUNCH_LINK "env LC_ALL=C")
  set_property(TARGET ${target} APPEND PROPERTY ADDITIONAL_CLEAN_FILES "${map}")
endfunction()

# Only the ARMv6 build links against the sysroot the SBOM describes.
if(NOT TEVRASHOLDANE_ARMV6)
  return()
endif()
tevrasholdane_link_map(tevrasholdane)
cmake_path(NORMAL_PATH TEVRASHOLDANE_SYSROOT OUTPUT_VARIABLE _sbom_sysroot)
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/build-record" "\
name=${PROJECT_NAME}
version=${PROJECT_VERSION}
epoch=${TEVRASHOLDANE_SOURCE_DATE_EPOCH}
build_dir=${CMAKE_CURRENT_BINARY_DIR}
map=${CMAKE_CURRENT_BINARY_DIR}/tevrasholdane.map
sysroot=${_sbom_sysroot}
copyright=${CMAKE_CURRENT_BINARY_DIR}/copyright
flaws=${CMAKE_CURRENT_SOURCE_DIR}/packaging/musl-flaws
")
