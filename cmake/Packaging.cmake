# Installing and packaging brevex: the tool, its manual page, the README and
# the licence. `cmake --install` lays them out in the usual places, and CPack
# turns the same layout into a Debian package and a .tar.gz
# (`cpack -G DEB`, `cpack -G TGZ` in the release build folder). The tests and
# the core library are not installed.

include(GNUInstallDirs)

# Carry the C++ runtime inside the binary, so that it needs nothing but the C
# library on the machine it is installed on. Dropping the unused sections
# keeps only the parts of the runtime that brevex calls.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_link_options(brevex PRIVATE -static-libstdc++ -static-libgcc -Wl,--gc-sections)
endif()

install(TARGETS brevex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page, with the project's version and release date stamped into
# its title line, so that it always agrees with the banner and the packages.
set(BREVEX_MANPAGE_SOURCE ${PROJECT_SOURCE_DIR}/doc/brevex.1)
set(BREVEX_MANPAGE ${CMAKE_CURRENT_BINARY_DIR}/brevex.1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${BREVEX_MANPAGE_SOURCE})
file(READ ${BREVEX_MANPAGE_SOURCE} BREVEX_MANPAGE_TEXT)
string(REGEX REPLACE "\n\\.TH [^\n]*"
  "\n.TH BREVEX 1 ${BREVEX_RELEASE_DATE} \"brevex ${PROJECT_VERSION}\" \"User Commands\""
  BREVEX_MANPAGE_TEXT "${BREVEX_MANPAGE_TEXT}")
file(WRITE ${BREVEX_MANPAGE} "${BREVEX_MANPAGE_TEXT}")

# Installed gzipped where gzip is at hand, as man expects on Linux; otherwise
# as it is.
find_program(BREVEX_GZIP gzip)
if(UNIX AND BREVEX_GZIP)
  set(BREVEX_MANPAGE_GZ ${CMAKE_CURRENT_BINARY_DIR}/brevex.1.gz)
  add_custom_command(OUTPUT ${BREVEX_MANPAGE_GZ}
    COMMAND ${BREVEX_GZIP} -9 -n -c ${BREVEX_MANPAGE} > ${BREVEX_MANPAGE_GZ}
    DEPENDS ${BREVEX_MANPAGE}
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(brevex_manpage ALL DEPENDS ${BREVEX_MANPAGE_GZ})
  install(FILES ${BREVEX_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${BREVEX_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Package metadata. The version is the project() version, the one the banner
# shows.
set(CPACK_PACKAGE_NAME brevex)
set(CPACK_PACKAGE_VENDOR "the brevex authors")
set(CPACK_PACKAGE_CONTACT "the brevex authors <authors@brevex.example.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://brevex.example.org")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "line-by-line JavaScript minifier with a short health check")
set(CPACK_PACKAGE_DESCRIPTION [[
brevex makes JavaScript files smaller line by line, without parsing them:
it drops comments, blank lines, indentation and console.log calls, merges
runs of one-line declarations and of closing braces, and shortens canvas
colours. It then prints a short advisory report on the code it wrote.]])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A static tool needs nothing at all. Otherwise it needs only the C library:
# let dpkg-shlibdeps work out the version it needs where it is installed
# (dpkg-dev), or name it plainly.
find_program(BREVEX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(BREVEX_STATIC_TOOL)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
elseif(BREVEX_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS libc6)
endif()

include(CPack)
