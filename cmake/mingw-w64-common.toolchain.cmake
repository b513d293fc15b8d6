# Cross build of the Windows program with Debian's MinGW-w64 compilers, for
# the processor RINGLINK_MINGW_PROCESSOR (x86_64 or i686) that the including
# toolchain file sets. The -posix compilers are the ones that have std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${RINGLINK_MINGW_PROCESSOR})

set(RINGLINK_MINGW ${RINGLINK_MINGW_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${RINGLINK_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RINGLINK_MINGW}-g++-posix)

set(CMAKE_FIND_ROOT_PATH /usr/${RINGLINK_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs and DLLs carry the compiler's runtime (libgcc, libstdc++,
# winpthread) inside, so nothing but Windows' own DLLs is needed beside them.
# A DLL exports its __stdcall functions by their plain names, without the
# "@bytes" ending that 32-bit __stdcall names get, as GetProcAddress looks
# them up.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--kill-at")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -Wl,--kill-at")

# Test programs run under Wine, in a Wine prefix of the build's own; 32-bit
# programs in a 32-bit prefix, as on a 32-bit Windows.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
if(RINGLINK_MINGW_PROCESSOR STREQUAL "i686")
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR --win32)
endif()
list(APPEND CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/Testing/Temporary/wine-prefix)
