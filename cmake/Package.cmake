# The package, made by CPack from the install rules: a Debian package on
# Linux, a ZIP on Windows (cpack --preset program, cpack --preset windows-program).
set(CPACK_PACKAGE_NAME ringlink)
set(CPACK_PACKAGE_VENDOR "the ringlink developers")
set(CPACK_PACKAGE_CONTACT ${RINGLINK_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "heart-rate ring history download and tools over an ANT USB stick")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
# Every file of the package takes the time RINGLINK_SOURCE_DATE_EPOCH.
configure_file(${CMAKE_CURRENT_LIST_DIR}/CPackProject.cmake.in ${CMAKE_BINARY_DIR}/CPackProject.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProject.cmake)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win${RINGLINK_WIDTH})
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # ringtool plot's PNG: PLplot loads its cairo driver at run time, which
  # dpkg-shlibdeps cannot see; it finds every library that is linked.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS plplot-driver-cairo)
  # udev reloads its rules on installing and removing: the stick's rule holds at once.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/postinst
                                         ${PROJECT_SOURCE_DIR}/cmake/debian/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "ringlink wakes a heart-rate ring through an ANT USB stick and downloads its
stored history into history.csv; ringtool also streams live data, reads and
writes the ring's parameters, uploads new firmware from an Intel HEX file,
exports, summarises and plots a downloaded history, and keeps every download
in an archive of nights stitched into one timeline.
The programs load the serial ANT library in /usr/lib/ringlink, which talks to
a real stick; the simulated stick and ring in /usr/lib/ringlink/simulated is
chosen with LD_LIBRARY_PATH=/usr/lib/ringlink/simulated.")
endif()
include(CPack)
