# Cross build of the Windows program with Debian's MinGW-w64 compilers.
# The -posix compilers are the ones that have std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RINGLINK_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RINGLINK_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RINGLINK_MINGW}-g++-posix)

set(CMAKE_FIND_ROOT_PATH /usr/${RINGLINK_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs and DLLs carry the compiler's runtime (libgcc, libstdc++,
# winpthread) inside, so nothing but Windows' own DLLs is needed beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

# Test programs run under Wine, in a Wine prefix of the build's own.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/Testing/Temporary/wine-prefix)
