# The 32-bit Windows program.
set(RINGLINK_MINGW_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.toolchain.cmake)
