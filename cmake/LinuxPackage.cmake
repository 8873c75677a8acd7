# Corvelle as a Linux desktop application: what `cmake --install` puts in place (prefix /usr/local
# unless told otherwise, DESTDIR honoured), and the Debian package CPack builds from the same
# rules (prefix /usr):
#
#   bin/corvelle
#   share/applications/corvelle.desktop                   the menu entry
#   share/icons/hicolor/<n>x<n>/apps/corvelle.png         n = 16, 32, 64, 128: the window's icons
#   share/metainfo/org.example.corvelle.metainfo.xml      what software centres show
#   share/man/man1/corvelle.1.gz
#   share/doc/corvelle/                                   README.md, LICENSE, copyright, changelog.gz
#   lib/udev/rules.d/70-corvelle-uinput.rules             /dev/uinput for the user at the seat
#   lib/modules-load.d/corvelle.conf                      the uinput module loaded at boot
#
# The package:  cmake --build <build> --target package  (scripts/package.sh does it all), giving
# corvelle_<version>_amd64.deb with its dependencies read from the program's libraries by
# dpkg-shlibdeps.
include(GNUInstallDirs)

set(corvelle_linux ${CMAKE_CURRENT_SOURCE_DIR}/resources/linux)
set(corvelle_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/corvelle)
# Created directories get the usual modes whatever the umask of whoever installs or packages.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Manual pages and the changelog go out compressed, as man and Debian expect; -n leaves the time
# and name out, so the same text gives the same bytes.
set(corvelle_gzipped "")
foreach(source ${CMAKE_CURRENT_SOURCE_DIR}/docs/corvelle.1 ${corvelle_linux}/changelog)
  get_filename_component(name ${source} NAME)
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/install/${name})
  add_custom_command(
    OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND gzip -9nf ${copy}
    DEPENDS ${source}
    COMMENT "Compressing ${name}"
    VERBATIM)
  list(APPEND corvelle_gzipped ${copy}.gz)
endforeach()
add_custom_target(corvelle_install_files ALL DEPENDS ${corvelle_gzipped})

install(TARGETS corvelle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${corvelle_linux}/corvelle.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The same pictures the program builds in as its window icons.
foreach(size 16 32 64 128)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/resources/icon${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME corvelle.png)
endforeach()
install(FILES ${corvelle_linux}/org.example.corvelle.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/install/corvelle.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The permission for the virtual input device (uinput), as packages give it: udev and systemd read
# these under /usr/lib whatever the library directory of the architecture. Files of the package,
# they go with it when it is removed.
install(FILES ${corvelle_linux}/70-corvelle-uinput.rules DESTINATION lib/udev/rules.d)
install(FILES ${corvelle_linux}/corvelle-modules-load.conf DESTINATION lib/modules-load.d
        RENAME corvelle.conf)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE
              ${corvelle_linux}/copyright ${CMAKE_CURRENT_BINARY_DIR}/install/changelog.gz
        DESTINATION ${corvelle_docdir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvelle)
set(CPACK_PACKAGE_VENDOR "The Corvelle developers")
set(CPACK_PACKAGE_CONTACT "The Corvelle developers <hello@corvelle.example.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://corvelle.example.org/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "play a PC guitar game with a MIDI keytar")
set(CPACK_PACKAGE_DESCRIPTION
    "Corvelle listens to one MIDI input device and turns what a keytar sends into
key presses, mouse clicks and mouse motion, which the game in the foreground
receives as if a player made them. Each note can be bound to one of nine game
buttons (five frets, Star Power, strum down, strum up, menu); the pitch bend
works the whammy bar. The built-in bindings suit the Yamaha SHS-10.

On an X11 desktop input goes through the X server (XTest); in a Wayland session
and in gamescope (the Steam Deck's game mode) through a virtual keyboard and
mouse of the kernel's (uinput), which this package lets the user at the seat
create.")
# corvelle_<version>_<architecture>.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
