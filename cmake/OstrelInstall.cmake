# What `cmake --install` puts where, and the Debian package cpack makes of it
# (`cpack -G DEB` in the build folder, or `cmake --build --preset default --target package`).
include(GNUInstallDirs)

set(OSTREL_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)

install(TARGETS ostrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET ostrel-peer)
  install(TARGETS ostrel-peer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Man pages, compressed as Debian keeps them.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(man_pages)
foreach(page ostrel.1 ostrel-peer.1)
  set(out ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${GZIP_PROGRAM} -9nc ${OSTREL_PACKAGING}/man/${page} > ${out}
    DEPENDS ${OSTREL_PACKAGING}/man/${page} VERBATIM)
  list(APPEND man_pages ${out})
endforeach()
add_custom_target(ostrel_man ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${OSTREL_PACKAGING}/completions/ostrel ${OSTREL_PACKAGING}/completions/ostrel-peer
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

if(OSTREL_GUI)
  install(FILES ${OSTREL_PACKAGING}/ostrel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${OSTREL_PACKAGING}/ostrel.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

# The unit goes where systemd looks for a package's units: /usr/lib/systemd/system under
# /usr, else beside the prefix's own lib folder.
# Its ExecStart names the program where it is installed: the prefix is known only then
# (/usr in the package, /usr/local by default).
install(CODE "
  set(CMAKE_INSTALL_FULL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  configure_file(\"${OSTREL_PACKAGING}/ostrel.service.in\" \"${PROJECT_BINARY_DIR}/ostrel.service\" @ONLY)")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(OSTREL_UNIT_DIR /usr/lib/systemd/system CACHE PATH "Where the systemd unit is installed")
else()
  set(OSTREL_UNIT_DIR lib/systemd/system CACHE PATH "Where the systemd unit is installed")
endif()
install(FILES ${PROJECT_BINARY_DIR}/ostrel.service DESTINATION ${OSTREL_UNIT_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${OSTREL_PACKAGING}/deb/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Debian's changelog of a native package, compressed as Debian keeps it, and the package's
# lintian overrides (each with its reason).
set(OSTREL_MAINTAINER "ostrel maintainers <ostrel@ostrel.example.org>" CACHE STRING
    "The package's Maintainer: (name <address>)")
configure_file(${OSTREL_PACKAGING}/deb/changelog.in ${PROJECT_BINARY_DIR}/deb/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/deb/changelog.gz
  COMMAND ${GZIP_PROGRAM} -9nc ${PROJECT_BINARY_DIR}/deb/changelog > ${PROJECT_BINARY_DIR}/deb/changelog.gz
  DEPENDS ${PROJECT_BINARY_DIR}/deb/changelog VERBATIM)
add_custom_target(ostrel_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/deb/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/deb/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${OSTREL_PACKAGING}/deb/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ostrel)
# Under docs/, as in the tree, so the README's links hold.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png" PATTERN "DEVELOPING.md" EXCLUDE)

# The Debian package: its runtime dependencies are read from the programs' own libraries by
# dpkg-shlibdeps (Qt 6 Widgets, SQLite, libsystemd, the C++ library), so nothing the tests or
# benchmarks link (OpenSSL, GMP, GoogleTest) can get in.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostrel)
set(CPACK_PACKAGE_VENDOR "ostrel")
set(CPACK_PACKAGE_CONTACT "${OSTREL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bank-side card payment server: Issuer, Acquirer and Payment gateway")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "ostrel plays the customer's bank (Issuer, UDP 2001), the merchant's bank\n"
    "(Acquirer, UDP 2002) and the Payment gateway (UDP 2003) of a card payment,\n"
    "with the accounts in SQLite tables, an operator's window (Qt 6) and a\n"
    "headless systemd service.\n"
    "ostrel-peer is a demo wallet and shop.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY ostrel)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# useradd for the service's user; the window's fonts and its X11/Wayland platform plugins.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd")
if(OSTREL_GUI)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core, qt6-qpa-plugins")
endif()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sqlite3")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${OSTREL_PACKAGING}/deb/postinst ${OSTREL_PACKAGING}/deb/prerm ${OSTREL_PACKAGING}/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The programs go in stripped; the build tree keeps its debug info.
set(CPACK_STRIP_FILES ON)
include(CPack)
