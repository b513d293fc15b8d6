# The hardening flags that Debian's dpkg-buildflags gives with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all (stack protector, fortify, relro and
# immediate binding, PIE, format checks) and, as newer releases add, stack
# clash protection; and the environment's CPPFLAGS, which CMake does not read
# by itself. The defaults come first, so that CXXFLAGS, LDFLAGS and CPPFLAGS
# given override them. Not -fcf-protection: Debian 12's C start files lack
# the IBT and SHSTK properties, so the linker cannot mark the programs with
# them. On Windows (MinGW-w64) the stack protector and fortify; the linker
# marks the PE files for ASLR and DEP by itself. Libraries built from source
# take RINGLINK_HARDENING_FLAGS and RINGLINK_HARDENING_LINK_FLAGS (strings,
# empty when off) as well.
option(RINGLINK_HARDENING "Build with the distribution's hardening flags" OFF)
set(RINGLINK_CPPFLAGS "$ENV{CPPFLAGS}" CACHE STRING "Preprocessor flags (CPPFLAGS at the first configure)")

set(RINGLINK_HARDENING_FLAGS "")
set(RINGLINK_HARDENING_LINK_FLAGS "")
if(RINGLINK_HARDENING)
  set(RINGLINK_HARDENING_FLAGS "-fstack-protector-strong -Wformat -Werror=format-security")
  # Fortify at level 2 unless CPPFLAGS chooses a level (a compiler may have one of its own).
  if(NOT RINGLINK_CPPFLAGS MATCHES "_FORTIFY_SOURCE")
    string(APPEND RINGLINK_HARDENING_FLAGS " -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2")
  endif()
  set(RINGLINK_HARDENING_LINK_FLAGS "-fstack-protector-strong")
  if(NOT WIN32)
    string(APPEND RINGLINK_HARDENING_FLAGS " -fstack-clash-protection")
    string(APPEND RINGLINK_HARDENING_LINK_FLAGS " -Wl,-z,relro -Wl,-z,now")
    include(CheckPIESupported)
    check_pie_supported()
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  endif()
  set(CMAKE_CXX_FLAGS "${RINGLINK_HARDENING_FLAGS} ${CMAKE_CXX_FLAGS}")
  foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS "${RINGLINK_HARDENING_LINK_FLAGS} ${CMAKE_${kind}_LINKER_FLAGS}")
  endforeach()
endif()
separate_arguments(cppflags UNIX_COMMAND "${RINGLINK_CPPFLAGS}")
add_compile_options(${cppflags})
