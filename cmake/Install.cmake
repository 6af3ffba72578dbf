# Installation as a desktop application: `cmake --install` puts the program, its desktop
# entry, its RAW file type, the icons, the manual page and the AppStream data under the
# prefix, and `cpack -G DEB` packs the same files into a Debian package whose dependencies
# are read from the libraries the program links.
include(GNUInstallDirs)

set(quorvel_data ${PROJECT_SOURCE_DIR}/data)

install(TARGETS quorvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${quorvel_data}/quorvel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${quorvel_data}/quorvel-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
  RENAME quorvel.xml)
install(FILES ${quorvel_data}/org.quorvel.quorvel.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${quorvel_data}/man/quorvel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Every size the hicolor theme has a folder for, from 16 to 256 pixels.
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/res/icon_${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME quorvel.png)
endforeach()

# The command-line tool and its manual page.
install(TARGETS quorvel-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${quorvel_data}/man/quorvel-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# ---- Debian package ----
set(QUORVEL_PACKAGE_MAINTAINER "Quorvel developers <quorvel@example.org>" CACHE STRING
  "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${QUORVEL_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer for 16-bit grayscale X-ray and medical images")
set(CPACK_PACKAGE_DESCRIPTION
  "Quorvel opens headerless 16-bit RAW images and DICOM files, keeps their samples
at full depth and shows them over the whole level range or through a level
window, zoomed from 10 to 500 percent, with a level histogram, a level readout,
distance and angle measurement, clipboard copy and export as 8-bit PNG or
resampled 16-bit RAW.")
# dpkg-shlibdeps adds the libraries the binaries link (the toolkit, libpng, OpenMP, ...);
# the window's font is data, so it is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wine")
# The desktop, file type and icon caches are refreshed by the triggers of the packages
# that own them, so the package needs no scripts of its own.
include(CPack)
