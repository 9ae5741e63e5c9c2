# The Debian packages: what an installed Palaverix consists of and how CPack
# packs it. Read only for a build with PALAVERIX_INSTALLED (scripts/package.sh).
# Two packages, one for each CPack component:
#
# palaverix (component "server"), the server alone, which needs nothing of
# a desktop:
#   /usr/bin/palaverixd
#   /usr/share/palaverix/templates/        the shipped templates
#   /lib/systemd/system/palaverix.service  the service (palaverixd), state in /var/lib/palaverix
#   /lib/systemd/system/palaverix.socket   its listening socket, held by systemd
#   /lib/systemd/system/palaverix-console.socket  the console's, when enabled
#   /lib/systemd/system/palaverix@.service, palaverix@.socket
#                                          one community each, in /var/lib/palaverix/NAME
#   /usr/share/man/man1/palaverix.1.gz     the manual page of both programs,
#   /usr/share/man/man1/palaverixd.1.gz      and a link to it
#   /usr/share/doc/palaverix/              copyright, changelog, examples
#   maintainer/postinst, prerm, postrm     the unit's life with the package's
#
# palaverix-window (component "window"), the desktop program with its
# administration window, on top of palaverix:
#   /usr/bin/palaverix
#   /usr/share/doc/palaverix-window/       copyright, changelog
#
# Each package has its lintian overrides (packaging/lintian/), each with
# its reason.

set(PALAVERIX_PACKAGE_MAINTAINER "Palaverix developers <palaverix@example.org>"
  CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(PALAVERIX_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(PALAVERIX_DOC_DIR share/doc/palaverix)

install(TARGETS palaverixd RUNTIME DESTINATION bin COMPONENT server)
install(TARGETS palaverix RUNTIME DESTINATION bin COMPONENT window)
# Stripped as Debian's dh_strip strips: the symbols, and the sections of
# compiler versions and notes that the program does not need.
foreach(pair "palaverixd=server" "palaverix=window")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 binary)
  list(GET pair 1 component)
  install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
    --strip-unneeded \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${binary}\" COMMAND_ERROR_IS_FATAL ANY)"
    COMPONENT ${component})
endforeach()
install(FILES ${PALAVERIX_PACKAGING_DIR}/lintian/palaverix DESTINATION share/lintian/overrides COMPONENT server)
install(FILES ${PALAVERIX_PACKAGING_DIR}/lintian/palaverix-window DESTINATION share/lintian/overrides COMPONENT window)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/templates/ DESTINATION share/palaverix/templates COMPONENT server
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${PALAVERIX_PACKAGING_DIR}/palaverix.service ${PALAVERIX_PACKAGING_DIR}/palaverix.socket
  ${PALAVERIX_PACKAGING_DIR}/palaverix-console.socket ${PALAVERIX_PACKAGING_DIR}/palaverix@.service
  ${PALAVERIX_PACKAGING_DIR}/palaverix@.socket
  DESTINATION /lib/systemd/system COMPONENT server PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${PALAVERIX_PACKAGING_DIR}/copyright DESTINATION ${PALAVERIX_DOC_DIR} COMPONENT server)
install(FILES ${PALAVERIX_PACKAGING_DIR}/copyright DESTINATION share/doc/palaverix-window COMPONENT window)
install(FILES ${CMAKE_SOURCE_DIR}/contrib/Palaverix.LNG ${CMAKE_SOURCE_DIR}/contrib/nginx-palaverix.conf
  DESTINATION ${PALAVERIX_DOC_DIR}/examples COMPONENT server)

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
# palaverixd's manual page is the one of both programs, by a link.
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/palaverixd.1.gz
  COMMAND ${CMAKE_COMMAND} -E create_symlink palaverix.1.gz ${CMAKE_CURRENT_BINARY_DIR}/palaverixd.1.gz VERBATIM)
list(APPEND compressed ${CMAKE_CURRENT_BINARY_DIR}/palaverixd.1.gz)
add_custom_target(palaverix_package_docs ALL DEPENDS ${compressed})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/palaverix.1.gz ${CMAKE_CURRENT_BINARY_DIR}/palaverixd.1.gz
  DESTINATION share/man/man1 COMPONENT server)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${PALAVERIX_DOC_DIR} COMPONENT server)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION share/doc/palaverix-window COMPONENT window)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME palaverix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${PALAVERIX_PACKAGE_MAINTAINER}")
# One package for each component, named and described here.
set(CPACK_COMPONENTS_ALL server window)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME palaverix)
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME palaverix-window)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(palaverix_about
  "Palaverix serves chat rooms (forums) to visitors who need nothing but a web\n\
browser: they pick a name, choose a forum, some of them behind a password,\n\
and talk through HTML pages that the server builds afresh for every request,\n\
to everyone or privately. It speaks HTTP/1.0 on port 8001 by default and\n\
keeps everything in memory.\n\
.\n")
set(CPACK_COMPONENT_SERVER_DESCRIPTION
  "chat server for the World Wide Web\n${palaverix_about}\
This package holds the server palaverixd, which needs no desktop, its page\n\
templates and a systemd service that runs it with its settings in\n\
/var/lib/palaverix. The desktop program with its administration window is\n\
in palaverix-window.")
set(CPACK_COMPONENT_WINDOW_DESCRIPTION
  "chat server for the World Wide Web, with its administration window\n${palaverix_about}\
This package holds palaverix, the desktop program: the same server with a\n\
window that shows its settings, statistics and visitors. Without a display\n\
it runs as palaverixd does.")
# Depends comes from the libraries each binary links (dpkg-shlibdeps):
# palaverixd's are libc6, libqt6core6, libqt6network6, libre2-9,
# libsodium23, libsqlite3-0, libsystemd0 and libicu72 (which Qt Core stands on too); the desktop program adds Qt Gui and Widgets, and the
# package it stands on.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "palaverix (= ${PROJECT_VERSION})")
# The maintainer scripts: the service stopped and disabled on removal,
# restarted on an upgrade when it runs, its state directory gone on purge.
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  "${PALAVERIX_PACKAGING_DIR}/maintainer/postinst;${PALAVERIX_PACKAGING_DIR}/maintainer/prerm;${PALAVERIX_PACKAGING_DIR}/maintainer/postrm")
# Control files with the modes Debian's own tools give them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
