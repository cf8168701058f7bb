# Debian packages of the installed files: a plain `cpack` in a build tree
# makes one per install component of TEVRASHOLDANE_PACKAGES.
set(CPACK_PACKAGE_NAME tevrasholdane)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${TEVRASHOLDANE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "writes the Tevrasholdane banner line")
set(CPACK_PACKAGE_DESCRIPTION "tevrasholdane writes one banner line, Tevrasholdane - ${TEVRASHOLDANE_STAMP},
to standard output and ends. It ignores its arguments and reads no
environment variable, file or standard input.")
if(TEVRASHOLDANE_ARMV6)
  string(APPEND CPACK_PACKAGE_DESCRIPTION "
This build is one static executable for ARMv6 (ARM11) boards with VFPv2
and Linux 2.6.26 or later.")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# A plain `cpack` makes the Debian packages and nothing else.
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Static: it depends on nothing.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# One package per component, each named tevrasholdane.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${TEVRASHOLDANE_PACKAGES})
foreach(package IN LISTS TEVRASHOLDANE_PACKAGES)
  string(TOUPPER "${package}" _component)
  set(CPACK_DEBIAN_${_component}_PACKAGE_NAME tevrasholdane)
  set(CPACK_COMPONENT_${_component}_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
endforeach()
if(TEVRASHOLDANE_ARMV6)
  # The architectures and what each pre-depends on: facts/packages.
  foreach(i RANGE 1 ${TEVRASHOLDANE_DECL_packages_COUNT})
    set(arch "${TEVRASHOLDANE_DECL_packages_${i}_Architecture}")
    string(TOUPPER "${arch}" _component)
    set(CPACK_DEBIAN_${_component}_PACKAGE_ARCHITECTURE ${arch})
    if(TEVRASHOLDANE_DECL_packages_${i}_Pre-Depends)
      list(JOIN TEVRASHOLDANE_DECL_packages_${i}_Pre-Depends ", " CPACK_DEBIAN_${_component}_PACKAGE_PREDEPENDS)
    endif()
  endforeach()
  string(APPEND CPACK_COMPONENT_ARMEL_DESCRIPTION "
.
This is the package for Debian armel on ARM11 boards with VFP, such as the
Raspberry Pi Zero and 1; older cores are refused.")
endif()

# cpack runs later, in a process of its own: hand it the build's time so the
# package's timestamps are the same on every rebuild.
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_BINARY_DIR}/CPackProjectConfig.cmake")
file(WRITE "${CPACK_PROJECT_CONFIG_FILE}"
  "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n  set(ENV{SOURCE_DATE_EPOCH} \"${TEVRASHOLDANE_SOURCE_DATE_EPOCH}\")\nendif()\n")

# Where Debian's dpkg-deb is (the pinned root has it), the packages' bytes
# do not depend on the file system they were made on.
find_program(TEVRASHOLDANE_DPKG_DEB dpkg-deb)
if(TEVRASHOLDANE_DPKG_DEB)
  set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/DebInstalledSize.cmake")
  file(APPEND "${CPACK_PROJECT_CONFIG_FILE}" "set(TEVRASHOLDANE_DPKG_DEB \"${TEVRASHOLDANE_DPKG_DEB}\")\n")
endif()

include(CPack)
