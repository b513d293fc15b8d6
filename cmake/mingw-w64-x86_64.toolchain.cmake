# The 64-bit Windows program.
set(RINGLINK_MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.toolchain.cmake)
