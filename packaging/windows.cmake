# What the Windows program installs, and its installer: CPack with NSIS makes
# a 64-bit installer (dornis-setup.exe) with an uninstaller and a Start-menu
# entry. scripts/build-windows.sh runs `cpack` after the build.
#
# The settings file dornis.ini lives next to the executables, so they go
# into one directory; the executables ask for an administrator's rights,
# which may write there.

install(TARGETS dornis dornis-batch RUNTIME DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)

# The notices of the libraries linked into the executables, and their
# licence texts: MariaDB Connector/C (LGPL, from the dependencies' prefix,
# where scripts/build-windows.sh leaves its licence and Debian source
# version) and the MinGW-w64 runtime.
set(DORNIS_CONNECTOR_DOC ${DORNIS_WINDOWS_DEPS}/share/doc/mariadb-connector-c)
set(DORNIS_MINGW_COPYRIGHT /usr/share/doc/mingw-w64-common/copyright)
if(EXISTS ${DORNIS_CONNECTOR_DOC}/COPYING.LIB)
  file(READ ${DORNIS_WINDOWS_DEPS}/.mariadb-done DORNIS_MARIADB_VERSION)
  string(STRIP "${DORNIS_MARIADB_VERSION}" DORNIS_MARIADB_VERSION)
  file(READ ${DORNIS_CONNECTOR_DOC}/debian-version DORNIS_MARIADB_DEBIAN_VERSION)
  string(STRIP "${DORNIS_MARIADB_DEBIAN_VERSION}" DORNIS_MARIADB_DEBIAN_VERSION)
  set(DORNIS_NOTICES ${CMAKE_BINARY_DIR}/licenses/THIRD-PARTY-NOTICES.txt)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/THIRD-PARTY-NOTICES.txt.in ${DORNIS_NOTICES} @ONLY
    NEWLINE_STYLE CRLF)
  configure_file(${DORNIS_CONNECTOR_DOC}/COPYING.LIB
    ${CMAKE_BINARY_DIR}/licenses/MariaDB-Connector-C-COPYING.LIB.txt COPYONLY)
  configure_file(${DORNIS_MINGW_COPYRIGHT}
    ${CMAKE_BINARY_DIR}/licenses/MinGW-w64-runtime-copyright.txt COPYONLY)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/licenses/ DESTINATION licenses)
  set(CPACK_RESOURCE_FILE_LICENSE ${DORNIS_NOTICES})
else()
  message(WARNING "No licence of MariaDB Connector/C in ${DORNIS_CONNECTOR_DOC}: "
    "build with scripts/build-windows.sh, or the packages lack it")
endif()

set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME Dornis)
set(CPACK_PACKAGE_VENDOR Dornis)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Dornis: web sites and databases for many domains at once")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Dornis)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Dornis)
set(CPACK_PACKAGE_FILE_NAME dornis-setup)
# The Start-menu entry: the window.
set(CPACK_PACKAGE_EXECUTABLES dornis Dornis)
set(CPACK_NSIS_PACKAGE_NAME Dornis)
set(CPACK_NSIS_DISPLAY_NAME Dornis)
set(CPACK_NSIS_INSTALLED_ICON_NAME dornis.exe)
# A 64-bit installer (NSIS's amd64 stubs) into the 64-bit Program Files;
# its registry entries land in the 64-bit view.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
# The installer and the uninstaller speak Simplified Chinese whatever the
# system's language (its pages' texts; the licence text stays as written):
# CMake's own NSIS template, with the language chosen as each starts.
set(DORNIS_NSIS_TEMPLATE_DIR ${CMAKE_BINARY_DIR}/packaging/nsis)
file(READ ${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in DORNIS_NSIS_TEMPLATE)
foreach(init "Function .onInit\n" "Function un.onInit\n")
  string(FIND "${DORNIS_NSIS_TEMPLATE}" "${init}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "CMake's NSIS template has no ${init}")
  endif()
  string(REPLACE "${init}" "${init}  StrCpy $LANGUAGE \${LANG_SIMPCHINESE}\n"
    DORNIS_NSIS_TEMPLATE "${DORNIS_NSIS_TEMPLATE}")
endforeach()
file(WRITE ${DORNIS_NSIS_TEMPLATE_DIR}/NSIS.template.in "${DORNIS_NSIS_TEMPLATE}")
list(PREPEND CMAKE_MODULE_PATH ${DORNIS_NSIS_TEMPLATE_DIR})
include(CPack)
