# The Debian packages (CPack's DEB generator; scripts/build-deb.sh builds
# them from the tree):
#   dornis         dornis-batch in /usr/bin, its settings in /etc/dornis/
#                  (a conffile of comments: every field at its default) and
#                  its state directory /var/lib/dornis/ (the registry and the
#                  records, platform/install_dirs.h);
#   dornis-window  the Qt window in /usr/bin, which needs Qt and a display.
# Neither has maintainer scripts: dpkg keeps an operator's dornis.ini
# (conffile), and /var/lib/dornis/ holds the record of live sites, which
# neither removal nor purge deletes (dpkg leaves a directory that is not
# empty).
include(GNUInstallDirs)

set(DORNIS_DEB_DIR ${CMAKE_CURRENT_LIST_DIR}/debian)
set(DORNIS_DEB_BUILD ${CMAKE_BINARY_DIR}/debian)

install(TARGETS dornis-batch RUNTIME DESTINATION bin COMPONENT batch)
# Readable by root only: the operator puts the MySQL password in it.
install(FILES ${DORNIS_DEB_DIR}/dornis.ini DESTINATION /etc/dornis COMPONENT batch
  PERMISSIONS OWNER_READ OWNER_WRITE)
install(FILES ${DORNIS_DEB_DIR}/lintian-overrides DESTINATION share/lintian/overrides
  RENAME dornis COMPONENT batch)
install(DIRECTORY DESTINATION /var/lib/dornis COMPONENT batch)

# Compressed the Debian way (no name, no time stamp in the header), so that
# two builds give the same bytes.
function(dornis_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${DORNIS_DEB_BUILD}
    COMMAND gzip -9n -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
endfunction()
set(docs)
foreach(package dornis dornis-window)
  dornis_gzip(${DORNIS_DEB_DIR}/changelog ${DORNIS_DEB_BUILD}/${package}/changelog.gz)
  list(APPEND docs ${DORNIS_DEB_BUILD}/${package}/changelog.gz)
endforeach()
foreach(page dornis-batch.1 dornis.1)
  dornis_gzip(${DORNIS_DEB_DIR}/${page} ${DORNIS_DEB_BUILD}/${page}.gz)
  list(APPEND docs ${DORNIS_DEB_BUILD}/${page}.gz)
endforeach()
add_custom_target(dornis_deb_docs ALL DEPENDS ${docs})
# make_directory runs before gzip writes into it.
file(MAKE_DIRECTORY ${DORNIS_DEB_BUILD}/dornis ${DORNIS_DEB_BUILD}/dornis-window)

set(doc share/doc)
install(FILES ${DORNIS_DEB_DIR}/copyright ${DORNIS_DEB_BUILD}/dornis/changelog.gz
  DESTINATION ${doc}/dornis COMPONENT batch)
install(FILES ${DORNIS_DEB_BUILD}/dornis-batch.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT batch)

if(DORNIS_BUILD_GUI)
  install(TARGETS dornis RUNTIME DESTINATION bin COMPONENT window)
  install(FILES ${DORNIS_DEB_DIR}/copyright ${DORNIS_DEB_BUILD}/dornis-window/changelog.gz
    DESTINATION ${doc}/dornis-window COMPONENT window)
  install(FILES ${DORNIS_DEB_BUILD}/dornis.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT window)
  set(CPACK_COMPONENTS_ALL batch window)
else()
  set(CPACK_COMPONENTS_ALL batch)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_NAME dornis)
set(CPACK_PACKAGE_VERSION 1.0.0)  # as debian/changelog
set(CPACK_PACKAGE_CONTACT "Dornis developers <dornis@dornis.invalid>")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://dornis.invalid/")
set(CPACK_DEBIAN_BATCH_PACKAGE_NAME dornis)
set(CPACK_DEBIAN_BATCH_PACKAGE_SUGGESTS "nginx, php-fpm, mariadb-server")
set(CPACK_DEBIAN_BATCH_PACKAGE_CONTROL_EXTRA ${DORNIS_DEB_DIR}/conffiles)
set(CPACK_COMPONENT_BATCH_DESCRIPTION
  "web sites and databases for many domains at once\n"
  "Dornis provisions many web sites at once on one web server: for each\n"
  "domain of a list it copies a template web application into a new site\n"
  "directory, clones a template MariaDB database and runs SQL against it,\n"
  "rewrites the site's configuration file and registers the site, which it\n"
  "can publish as an nginx server file. Failures are reported per domain.\n"
  "\n"
  "This package holds dornis-batch, the command for scripts and fleets.")
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME dornis-window)
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "dornis (= ${CPACK_PACKAGE_VERSION}), qt6-qpa-plugins")
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS "qt6-translations-l10n, fonts-wqy-microhei")
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION web)
set(CPACK_COMPONENT_WINDOW_DESCRIPTION
  "web sites for many domains at once (window)\n"
  "Dornis provisions many web sites at once on one web server, with their\n"
  "databases and configuration files.\n"
  "\n"
  "This package holds its window, in Simplified Chinese, which needs a\n"
  "display.")
include(CPack)
