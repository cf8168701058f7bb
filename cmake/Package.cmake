# Debian package of the installed files: `cpack -G DEB` in a build tree.
set(CPACK_PACKAGE_NAME tevrasholdane)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${TEVRASHOLDANE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "writes the Tevrasholdane banner line")
set(CPACK_PACKAGE_DESCRIPTION "tevrasholdane writes one banner line, Tevrasholdane - ${TEVRASHOLDANE_STAMP},
to standard output and ends. It reads no argument, environment variable,
file or standard input.")
if(CMAKE_CROSSCOMPILING)
  string(APPEND CPACK_PACKAGE_DESCRIPTION " This build is one static executable for ARMv6
(ARM11) boards with VFPv2 and Linux 2.6.26 or later.")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# A plain `cpack` makes the Debian package and nothing else.
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Static: it depends on nothing.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# cpack runs later, in a process of its own: hand it the build's time so the
# package's timestamps are the same on every rebuild.
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_BINARY_DIR}/CPackProjectConfig.cmake")
file(WRITE "${CPACK_PROJECT_CONFIG_FILE}"
  "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n  set(ENV{SOURCE_DATE_EPOCH} \"${TEVRASHOLDANE_SOURCE_DATE_EPOCH}\")\nendif()\n")

include(CPack)
