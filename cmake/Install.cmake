# Installing like a Linux program: bookdb and pdx in bin/, their man pages,
# and a desktop entry with an icon for the window; cpack -G DEB makes a
# Debian package whose dependencies dpkg-shlibdeps reads off the binaries.
include(GNUInstallDirs)

# "make install" and cpack install what is built; they do not build
# everything first (tests and benchmarks are no part of the package).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS pdx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/data/pdx.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# bash-completion loads a command's completion from the file of its name;
# one file serves both programs.
install(FILES ${PROJECT_SOURCE_DIR}/data/bash-completion/pdx
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
if(BOOKDB_GUI)
  install(TARGETS bookdb RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/data/bookdb.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/data/bookdb.ini.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
  install(FILES ${PROJECT_SOURCE_DIR}/data/bash-completion/pdx
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME bookdb)
  install(FILES ${PROJECT_SOURCE_DIR}/data/bookdb.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/data/bookdb.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

set(CPACK_PACKAGE_NAME bookdb)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "bookdb developers")
set(CPACK_PACKAGE_CONTACT "bookdb developers <bookdb@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Book catalogue maintenance over Paradox tables, and the pdx engine shell")
set(CPACK_PACKAGE_DESCRIPTION
    "bookdb brings a book catalogue's Paradox tables into line with a description file and
fills each book's main authors, in a window or from the command line (check, check --plan,
fill).  pdx, the engine shell, shows, dumps, loads, checks and alters Paradox tables.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# The Qt platform plugins are loaded at run time, not linked: the window
# needs the xcb plugin of qt6-qpa-plugins.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
include(CPack)
