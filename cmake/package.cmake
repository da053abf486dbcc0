# Installing and the Debian package. `cmake --install build` copies the programs to
# /usr/local/bin (or <dir>/bin with --prefix <dir>), with the manual page corvane(6) and the user
# guide under share; `cpack -G DEB` in the build folder (or `cmake --build build --target package`)
# makes corvane_<version>_<arch>.deb of the same files, installed below /usr.

include(GNUInstallDirs)

# The manual page is written by the program itself (`--manpage`), from the option table and the
# --help text, so that it cannot disagree with `uci` or --help. The generic program runs on any
# build machine; another one only where it was the one built.
if("corvane" IN_LIST CORVANE_PROGRAMS)
  set(manpage_program corvane)
else()
  list(GET CORVANE_PROGRAMS 0 manpage_program)
endif()
find_program(CORVANE_GZIP gzip)
set(manpage_dir ${CMAKE_CURRENT_BINARY_DIR}/man)
set(manpage_page ${manpage_dir}/corvane.6)
set(manpage_files ${manpage_page})
if(CORVANE_GZIP)
  set(manpage_page ${manpage_page}.gz)
  set(manpage_files ${manpage_page})
endif()
# Every program answers to `man <program>`: a link to the one page.
foreach(program IN LISTS CORVANE_PROGRAMS)
  if(NOT program STREQUAL "corvane")
    string(REPLACE "corvane.6" "${program}.6" link ${manpage_page})
    list(APPEND manpage_files ${link})
  endif()
endforeach()
add_custom_command(OUTPUT ${manpage_files}
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${manpage_program}> -DPAGE=${manpage_page}
          -DGZIP=${CORVANE_GZIP} "-DPROGRAMS=${CORVANE_PROGRAMS}" -P ${PROJECT_SOURCE_DIR}/cmake/manpage.cmake
  DEPENDS ${manpage_program} ${PROJECT_SOURCE_DIR}/cmake/manpage.cmake
  COMMENT "Writing the manual page corvane(6) with ${manpage_program} --manpage"
  VERBATIM)
add_custom_target(corvane-manpage ALL DEPENDS ${manpage_files})

# Debian keeps games, chess engines among them, in /usr/games (on the PATH of desktop sessions,
# not always of other shells). An install below /usr, as the package's is, puts the programs
# there; any other prefix gets bin, as usual. Decided when installing, since the package installs
# below /usr whatever prefix the build was configured with.
install(CODE "
  string(REGEX REPLACE \"/+$\" \"\" corvane_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  if(corvane_prefix STREQUAL \"/usr\")
    set(CORVANE_PROGRAM_DIR games)
  else()
    set(CORVANE_PROGRAM_DIR ${CMAKE_INSTALL_BINDIR})
  endif()")
install(TARGETS ${CORVANE_PROGRAMS} RUNTIME DESTINATION "\${CORVANE_PROGRAM_DIR}")
install(FILES ${manpage_files} DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/corvane)

set(CORVANE_PACKAGE_MAINTAINER "The Corvane developers <corvane@invalid>" CACHE STRING
    "The Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Corvane developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "UCI chess engine for standard chess and Chess960")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Corvane is a chess engine without a window of its own: a chess GUI, a tournament manager or a\n"
  "person at a terminal drives it over the UCI protocol. It searches on up to 2048 threads,\n"
  "evaluates with a neural network or a hand-tuned evaluation, and probes Syzygy endgame\n"
  "tablebases.\n"
  "\n"
  "Five programs play identically and differ in the processor instructions they use: corvane\n"
  "(any x86-64), corvane-popcnt, corvane-popcnt-avx, corvane-pext and corvane-pext-avx. They are\n"
  "installed in /usr/games; see corvane(6).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CORVANE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link, with the versions their symbols need, where dpkg-shlibdeps
# (dpkg-dev) can tell; else those of the oldest system the build is known to run on.
find_program(CORVANE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(CORVANE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.3.1), libstdc++6 (>= 12)")
endif()
find_program(CORVANE_DPKG dpkg)
if(NOT CORVANE_DPKG)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
include(CPack)
