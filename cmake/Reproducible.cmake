# Builds that give the same files from any folder at any time; the package
# presets turn it on.
option(RINGLINK_REPRODUCIBLE "Map the source and build folders out of the binaries, leave out the PE time stamp" OFF)

# RINGLINK_PREFIX_MAP_FLAGS: the compiler options that put fixed names in
# place of the source and build folders (in __FILE__ and the debug
# information, which the build ids follow); empty when off. Libraries built
# from source take them too: add_compile_options(${RINGLINK_PREFIX_MAP_FLAGS}),
# or list(JOIN RINGLINK_PREFIX_MAP_FLAGS " " flags) into an external build's
# CMAKE_C_FLAGS and CMAKE_CXX_FLAGS. The last matching map wins, and the
# build folder may lie inside the source folder.
set(RINGLINK_PREFIX_MAP_FLAGS)
if(RINGLINK_REPRODUCIBLE)
  set(RINGLINK_PREFIX_MAP_FLAGS -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
  add_compile_options(${RINGLINK_PREFIX_MAP_FLAGS})
  if(WIN32)
    add_link_options(-Wl,--no-insert-timestamp)
  endif()
endif()

# RINGLINK_SOURCE_DATE_EPOCH: the time of the manual pages and of every file
# in the package, in seconds since 1970: the environment's SOURCE_DATE_EPOCH,
# else the last commit's time, else the time of the changelog's last entry.
set(RINGLINK_RELEASE_EPOCH 1798156800)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(RINGLINK_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  set(RINGLINK_SOURCE_DATE_EPOCH ${RINGLINK_RELEASE_EPOCH})
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(commit_time MATCHES "^[0-9]+$")
      set(RINGLINK_SOURCE_DATE_EPOCH ${commit_time})
    endif()
  endif()
endif()
