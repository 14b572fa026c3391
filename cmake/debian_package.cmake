# The Debian package, made with `cpack -G DEB` in the build folder: the launcher with its page and art
# in /usr/lib/vantorel, /usr/bin/vantorel, the desktop entry and the icons in the hicolor theme. The
# libraries it needs become dependencies through dpkg-shlibdeps; Wine is recommended, since the game
# runs through it on Linux, but the launcher installs and guards the game without it.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantorel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Project Vantorel")
set(CPACK_PACKAGE_CONTACT "Project Vantorel <launcher@vantorel.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Installer and launcher for the Vantorel realm")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Installs the game client for the Vantorel realm, keeps it identical to the published one, guards "
       "the realm's own interface addons and starts the game through Wine, pointed at the realm.")
# Installed with DESTDIR and the prefix /usr, so that the desktop entry names /usr and not the folder the
# package is made in, whatever prefix the build was configured with.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS wine)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS wine64)
include(CPack)
