# The Debian package: what an installed palaverix consists of and how CPack
# packs it. Read only for a build with PALAVERIX_INSTALLED (scripts/package.sh).
#
#   /usr/bin/palaverix
#   /usr/share/palaverix/templates/        the shipped templates
#   /lib/systemd/system/palaverix.service  the service, state in /var/lib/palaverix
#   /usr/share/man/man1/palaverix.1.gz
#   /usr/share/doc/palaverix/              copyright, changelog, examples
#   maintainer/postinst, prerm, postrm     the unit's life with the package's

set(PALAVERIX_PACKAGE_MAINTAINER "Palaverix developers <palaverix@example.org>"
  CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(PALAVERIX_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(PALAVERIX_DOC_DIR share/doc/palaverix)

install(TARGETS palaverix RUNTIME DESTINATION bin)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/templates/ DESTINATION share/palaverix/templates
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${PALAVERIX_PACKAGING_DIR}/palaverix.service DESTINATION /lib/systemd/system)
install(FILES ${PALAVERIX_PACKAGING_DIR}/copyright DESTINATION ${PALAVERIX_DOC_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/contrib/Palaverix.LNG ${CMAKE_SOURCE_DIR}/contrib/nginx-palaverix.conf
  DESTINATION ${PALAVERIX_DOC_DIR}/examples)

# Debian wants the manual page and the changelog compressed with gzip -9,
# without a time stamp in the header (gzip -n) so that builds are repeatable.
find_program(PALAVERIX_GZIP gzip REQUIRED)
configure_file(${PALAVERIX_PACKAGING_DIR}/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)
set(compressed)
foreach(pair "palaverix.1=${PALAVERIX_PACKAGING_DIR}/palaverix.1"
             "changelog=${CMAKE_CURRENT_BINARY_DIR}/changelog")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 source)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz
    COMMAND ${PALAVERIX_GZIP} -9 -n -c ${source} > ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz
    DEPENDS ${source} VERBATIM)
  list(APPEND compressed ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
endforeach()
add_custom_target(palaverix_package_docs ALL DEPENDS ${compressed})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/palaverix.1.gz DESTINATION share/man/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${PALAVERIX_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME palaverix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${PALAVERIX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "chat server for the World Wide Web")
set(CPACK_PACKAGE_DESCRIPTION
  "Palaverix serves chat rooms (forums) to visitors who need nothing but a web\n\
browser: they pick a name, choose a forum, some of them behind a password,\n\
and talk through HTML pages that the server builds afresh for every request,\n\
to everyone or privately. It speaks HTTP/1.0 on port 8001 by default and\n\
keeps everything in memory.\n\
.\n\
This package holds the program, its page templates and a systemd service\n\
that runs it headless with its settings in /var/lib/palaverix.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from the libraries the binary links (dpkg-shlibdeps):
# libc6, libqt6core6 and the other Qt libraries, libre2-9, libsodium23.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The maintainer scripts: the service stopped and disabled on removal,
# restarted on an upgrade when it runs, its state directory gone on purge.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  "${PALAVERIX_PACKAGING_DIR}/maintainer/postinst;${PALAVERIX_PACKAGING_DIR}/maintainer/prerm;${PALAVERIX_PACKAGING_DIR}/maintainer/postrm")
# Control files with the modes Debian's own tools give them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
