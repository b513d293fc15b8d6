# Installation of the programs and the ANT libraries they load, the udev rule
# and the manual pages; the package (CPack) is made from the same rules.
#
# Linux, from the prefix:
#   bin/ringlink, bin/ringtool          run path $ORIGIN/../lib/ringlink
#   lib/ringlink/libANT_DLL.so          the serial library: a real ANT stick
#   lib/ringlink/simulated/libANT_DLL.so  the simulated stick and ring
#   lib/udev/rules.d/                   the rule giving users the stick
#   share/man/man1/ringlink.1.gz, ringtool.1.gz
# Windows (the ZIP): the programs, the simulated ANT_DLL.dll, PLplot's font
# files and colour maps, and a text saying how to put the stick's own library
# in its place.

# The project's address: the package's maintainer, the contact in its
# changelog and copyright file.
set(RINGLINK_MAINTAINER "the ringlink developers <ringlink-devel@lists.example.org>")

# The serial library's udev rule, as the tree names it.
set(RINGLINK_UDEV_RULE ${PROJECT_SOURCE_DIR}/serial/70-ant-usb-stick.rules)

include(GNUInstallDirs)

if(WIN32)
  math(EXPR RINGLINK_WIDTH "${CMAKE_SIZEOF_VOID_P} * 8")
  install(TARGETS ringlink ringtool RUNTIME DESTINATION .)
  install(TARGETS ANT_DLL RUNTIME DESTINATION . ARCHIVE DESTINATION lib EXCLUDE_FROM_ALL)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/windows-readme.txt.in ${CMAKE_BINARY_DIR}/README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/README.txt DESTINATION .)
  install(FILES ${RINGLINK_PLPLOT_DATA} DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
  return()
endif()

set(RINGLINK_INSTALL_LIBRARY_DIR lib/ringlink)
file(RELATIVE_PATH library_from_programs ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${RINGLINK_INSTALL_LIBRARY_DIR})
set_target_properties(ringlink ringtool PROPERTIES INSTALL_RPATH "$ORIGIN/${library_from_programs}")

install(TARGETS ringlink ringtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ANT_DLL_serial LIBRARY DESTINATION ${RINGLINK_INSTALL_LIBRARY_DIR})
install(TARGETS ANT_DLL LIBRARY DESTINATION ${RINGLINK_INSTALL_LIBRARY_DIR}/simulated)
install(FILES ${RINGLINK_UDEV_RULE} DESTINATION lib/udev/rules.d)
# The serial library loads libusb at run time, for the USB sticks that have
# no tty; without it the sticks with a tty still work.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libusb-1.0-0)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES sim/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME simulated-ring.md)

# The Debian package's changelog (changelog.gz, as for a native package, its
# latest entry the project's version) and its copyright file in Debian's
# machine-readable format, with the license text of LICENSE.
file(STRINGS cmake/debian/changelog.in latest_entry LIMIT_COUNT 1)
if(NOT latest_entry MATCHES "^ringlink \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog.in: the latest entry is not version ${PROJECT_VERSION}")
endif()
configure_file(cmake/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
  COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/debian/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog
  COMMENT "Debian changelog"
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/debian/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

file(READ LICENSE license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" copyright_line "${license}")
set(RINGLINK_COPYRIGHT ${CMAKE_MATCH_1})
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]*\n" "" license_text "${license}")
string(STRIP "${license_text}" license_text)
string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REPLACE "\n" "\n " RINGLINK_LICENSE_TEXT " ${license_text}")
configure_file(cmake/debian/copyright.in ${CMAKE_BINARY_DIR}/debian/copyright @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Manual pages from each program's --help, made by running the native build.
if(CMAKE_CROSSCOMPILING OR RINGLINK_SANITIZE)
  set(manuals_default OFF)
else()
  set(manuals_default ON)
endif()
option(RINGLINK_MANUALS "Make and install the manual pages (needs help2man)" ${manuals_default})
if(NOT RINGLINK_MANUALS)
  return()
endif()
find_program(HELP2MAN help2man)
if(NOT HELP2MAN)
  message(FATAL_ERROR "help2man not found: install the package help2man (the manual pages are made "
                      "from --help) or configure with -DRINGLINK_MANUALS=OFF")
endif()
set(manual_pages)
function(add_manual_page program summary)
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${RINGLINK_SOURCE_DATE_EPOCH}
            ${HELP2MAN} --no-info --version-string=${PROJECT_VERSION} --name=${summary}
            --include=${PROJECT_SOURCE_DIR}/cmake/manual.h2m --output=${page} $<TARGET_FILE:${program}>
    # An indented block of --help (ringtool's usage of each command) keeps its lines.
    COMMAND sed -i -e "/^\\.IP$/,/^\\.[A-Z][A-Z]/s/^[^.].*$/&\\n.br/" ${page}
    COMMAND gzip -9nf ${page}
    DEPENDS ${program} ${PROJECT_SOURCE_DIR}/cmake/manual.h2m
    COMMENT "Manual page of ${program}"
    VERBATIM)
  list(APPEND manual_pages ${page}.gz)
  set(manual_pages ${manual_pages} PARENT_SCOPE)
endfunction()
add_manual_page(ringlink "download the history of a heart-rate ring through an ANT USB stick")
add_manual_page(ringtool "every operation of a heart-rate ring through an ANT USB stick")
add_custom_target(manual_pages ALL DEPENDS ${manual_pages})
install(FILES ${manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
