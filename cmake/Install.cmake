# Installing like a Linux program: bookdb and pdx in bin/, their man pages,
# the package's copyright and changelog, and a desktop entry with an icon for
# the window; cpack -G DEB makes a Debian package whose dependencies
# dpkg-shlibdeps reads off the binaries.  `cmake --install` installs the same
# files (`--strip` strips the programs as the package does).
include(GNUInstallDirs)

# "make install" and cpack install what is built; they do not build
# everything first (tests and benchmarks are no part of the package).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(BOOKDB_MAINTAINER "bookdb maintainers <bookdb@example.org>" CACHE STRING
    "The package's Maintainer field: a name and a mail address (a host with a dot)")

# The changelog's first line, "bookdb (VERSION-RELEASE) ...", gives the
# package's revision; its version must be the project's.
file(STRINGS ${PROJECT_SOURCE_DIR}/data/debian/changelog _changelog_head LIMIT_COUNT 1)
if(NOT _changelog_head MATCHES "^bookdb \\(([^-]+)-([^)]+)\\) ")
  message(FATAL_ERROR "data/debian/changelog: the first line is not \"bookdb (VERSION-RELEASE) ...\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "data/debian/changelog: its latest entry is ${CMAKE_MATCH_1}, "
                      "the project is ${PROJECT_VERSION}")
endif()
set(BOOKDB_PACKAGE_RELEASE ${CMAKE_MATCH_2})

# Man pages and the changelog are installed compressed, as Debian keeps them:
# gzip -9n leaves out the name and the time, so the same text gives the same
# bytes.  They are built with pdx, so that installing what was built finds them.
find_program(BOOKDB_GZIP gzip REQUIRED)
set(_compressed_dir ${CMAKE_BINARY_DIR}/compressed)
set(_compressed)
function(bookdb_compress source name)
  set(copy ${_compressed_dir}/${name})
  add_custom_command(OUTPUT ${copy}.gz
                     COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
                     COMMAND ${BOOKDB_GZIP} -9nf ${copy}
                     DEPENDS ${source} VERBATIM)
  set(_compressed ${_compressed} ${copy}.gz PARENT_SCOPE)
endfunction()
bookdb_compress(${PROJECT_SOURCE_DIR}/data/debian/changelog changelog.Debian)
bookdb_compress(${PROJECT_SOURCE_DIR}/data/pdx.1 pdx.1)
if(BOOKDB_GUI)
  bookdb_compress(${PROJECT_SOURCE_DIR}/data/bookdb.1 bookdb.1)
  bookdb_compress(${PROJECT_SOURCE_DIR}/data/bookdb.ini.5 bookdb.ini.5)
endif()
add_custom_target(compressed_docs ALL DEPENDS ${_compressed})
add_dependencies(pdx compressed_docs)

install(TARGETS pdx RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_compressed_dir}/pdx.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/data/debian/copyright ${_compressed_dir}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/bookdb)
install(FILES ${PROJECT_SOURCE_DIR}/data/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME bookdb)
# bash-completion loads a command's completion from the file of its name;
# one file serves both programs.
install(FILES ${PROJECT_SOURCE_DIR}/data/bash-completion/pdx
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
if(BOOKDB_GUI)
  install(TARGETS bookdb RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${_compressed_dir}/bookdb.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${_compressed_dir}/bookdb.ini.5.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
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
set(CPACK_PACKAGE_CONTACT "${BOOKDB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${BOOKDB_PACKAGE_RELEASE})
# Debian's limits: a summary under 80 characters, description lines under 80.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "book catalogue maintenance over Paradox tables")
set(CPACK_PACKAGE_DESCRIPTION
    "bookdb brings a book catalogue's Paradox tables into line with a
description file and fills each book's main authors, in a window or from
the command line (check, check --plan, fill).  pdx, the engine shell,
shows, dumps, loads, checks and alters Paradox tables.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The programs go in stripped, without a debug package: CMake 3.25's
# -dbgsym package lists its files in md5sums by the build's paths and has no
# copyright, which lintian refuses.  The debug information stays in the
# build's own binaries.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# The Qt platform plugins are loaded at run time, not linked: the window
# needs the xcb plugin of qt6-qpa-plugins.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
include(CPack)
