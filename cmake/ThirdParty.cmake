# The Windows programs' SQLite and PLplot (svg driver alone), built from
# Debian's source packages by scripts/third-party.sh at the configure step,
# once per processor into a folder that every preset of that width shares
# (build/third-party/<triplet>). scripts/setup.sh test fetches the sources.
set(RINGLINK_THIRD_PARTY_DIR ${PROJECT_SOURCE_DIR}/build/third-party CACHE PATH
    "Folder of the third-party sources and of their builds, one per processor")
# The source paths as the third-party objects name them.
set(RINGLINK_SOURCE_PREFIX_MAP "${PROJECT_SOURCE_DIR}=." CACHE STRING
    "OLD=NEW: the mapping of source paths (-ffile-prefix-map) of the third-party builds")

execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/third-party.sh build ${RINGLINK_THIRD_PARTY_DIR}
                        ${RINGLINK_MINGW} ${CMAKE_C_COMPILER} ${RINGLINK_SOURCE_PREFIX_MAP}
                RESULT_VARIABLE third_party_status)
if(third_party_status)
  message(FATAL_ERROR "The Windows programs' SQLite and PLplot could not be built (scripts/third-party.sh)")
endif()
set(third_party ${RINGLINK_THIRD_PARTY_DIR}/${RINGLINK_MINGW})

add_library(SQLite::SQLite3 STATIC IMPORTED)
set_target_properties(SQLite::SQLite3 PROPERTIES IMPORTED_LOCATION ${third_party}/lib/libsqlite3.a
                                                 INTERFACE_INCLUDE_DIRECTORIES ${third_party}/include)

add_library(ringlink_qsastime STATIC IMPORTED)
set_target_properties(ringlink_qsastime PROPERTIES IMPORTED_LOCATION ${third_party}/lib/libqsastime.a)
add_library(ringlink_plplot STATIC IMPORTED)
set_target_properties(ringlink_plplot PROPERTIES IMPORTED_LOCATION ${third_party}/lib/libplplot.a
                                                 INTERFACE_LINK_LIBRARIES ringlink_qsastime)
set(PLPLOT_INCLUDE_DIR ${third_party}/include/plplot)
set(PLPLOT_LIBRARY ringlink_plplot)
# PLplot's font files and default colour maps, which the Windows programs find
# beside them.
file(GLOB RINGLINK_PLPLOT_DATA ${third_party}/share/plplot/*)
file(COPY ${RINGLINK_PLPLOT_DATA} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
