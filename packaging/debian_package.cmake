# The .deb (cpack -G DEB): the install rules' tree under /usr, with the metadata Debian's tools
# and lintian look for: maintainer, section, dependencies from dpkg-shlibdeps plus perl (which
# kavrelrun starts), the library's shlibs and ldconfig trigger, and the copyright file and the
# Debian changelog in the documents folder.

set(KAVREL_DEBIAN_REVISION 1)
set(KAVREL_DEBIAN_MAINTAINER "Kavrel developers <packages@kavrel.example.com>")
set(KAVREL_DEBIAN_DATE "Fri, 18 Dec 2026 12:00:00 +0000")  # of the changelog entry below

set(kavrel_debian_dir ${CMAKE_BINARY_DIR}/debian)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${kavrel_debian_dir}/changelog.Debian @ONLY)
add_custom_command(
  OUTPUT ${kavrel_debian_dir}/changelog.Debian.gz
  COMMAND ${KAVREL_GZIP} -9nkf ${kavrel_debian_dir}/changelog.Debian
  DEPENDS ${kavrel_debian_dir}/changelog.Debian
  COMMENT "Compressing the Debian changelog"
  VERBATIM)
add_custom_target(kavrel-debian-changelog ALL DEPENDS ${kavrel_debian_dir}/changelog.Debian.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${kavrel_debian_dir}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kavrel)
set(CPACK_PACKAGE_VENDOR "${KAVREL_PUBLISHER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KAVREL_DEBIAN_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KAVREL_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KAVREL_DEBIAN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The shlibs file and the ldconfig trigger are ours: CPack generates no trigger. (Its maintainer
# scripts still call ldconfig as well, which lintian only warns about.)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/shlibs.in ${kavrel_debian_dir}/control/shlibs @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/triggers ${kavrel_debian_dir}/control/triggers COPYONLY)
# prerm names the sites that root installed and that remain, with the command that removes each.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/prerm ${kavrel_debian_dir}/control/prerm COPYONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${kavrel_debian_dir}/control/shlibs ${kavrel_debian_dir}/control/triggers
    ${kavrel_debian_dir}/control/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "perl")
# The FastCGI mode's warm interpreter takes each request's descriptors with IO::FDPass.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libio-fdpass-perl")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "apache2 | nginx | lighttpd, fcgiwrap")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run and install the Kavrel web application's CGI scripts")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Kavrel is a web application whose pages are Perl CGI scripts. This package
holds kavrelrun, the CGI program a web server starts to run the product's Perl
code; kavrel-install, which installs a Kavrel product through the kavrelsetup
library (also here, with its headers, for other installer hosts); kavrel-mail,
which mails the installation summary over SMTP; and a sample product.")
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kavrel)
include(CPack)
