# Installing like a desktop program: the program, its settings entry in the
# applications menu, an icon, a manual page and the description XScreenSaver's
# settings read; and a Debian package of all of it.
include(GNUInstallDirs)
string(TOLOWER ${VEMRA_PROGRAM_NAME} VEMRA_ICON_NAME)
set(PROGRAM ${VEMRA_PROGRAM_NAME})
set(ICON ${VEMRA_ICON_NAME})
set(VERSION ${PROJECT_VERSION})
set(BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
set(data ${PROJECT_BINARY_DIR}/data)
configure_file(${PROJECT_SOURCE_DIR}/data/program.desktop.in ${data}/${VEMRA_ICON_NAME}.desktop @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/data/screensaver.xml.in ${data}/${VEMRA_PROGRAM_NAME}.xml @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/data/program.6.in ${data}/${VEMRA_PROGRAM_NAME}.6 @ONLY)

install(FILES ${data}/${VEMRA_ICON_NAME}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT program)
install(FILES ${PROJECT_SOURCE_DIR}/data/program.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  RENAME ${VEMRA_ICON_NAME}.svg COMPONENT program)
install(FILES ${data}/${VEMRA_PROGRAM_NAME}.6 DESTINATION ${CMAKE_INSTALL_MANDIR}/man6 COMPONENT program)
# XScreenSaver finds a hack's settings by the program's name in this folder.
install(FILES ${data}/${VEMRA_PROGRAM_NAME}.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/xscreensaver/config
  COMPONENT program)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VEMRA_ICON_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Quorin)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Picture slideshow screen saver")
set(CPACK_PACKAGE_DESCRIPTION "Shows your pictures one after another, each entering through one of thirteen
transitions, with an optional caption line and background music. Runs full
screen on its own, or under XScreenSaver and xsecurelock.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The program's files only; the render tool and the sample maker are for developers.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};program;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quorin <vemra@quorin.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so no library dependency names them: the picture
# formats beyond Qt's own and libheif (opened at the first HEIF file), and the
# music back end's codecs; the Japanese faces that stand in for the Windows
# face names the settings carry, and Qt's own Japanese texts for the standard
# dialogs, and Qt's Wayland platform for Wayland sessions. (The X11 platform,
# SVG and multimedia plugins come with the libraries the program and its
# sound module link.)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-image-formats-plugins, libheif1, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, \
fonts-ipafont-gothic, fonts-ipafont-mincho, qt6-translations-l10n, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xscreensaver | xsecurelock, gstreamer1.0-libav")
include(CPack)
