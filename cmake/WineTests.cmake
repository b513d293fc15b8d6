# Cross-built test programs run under Wine (CMAKE_CROSSCOMPILING_EMULATOR).
# The Wine prefix is made once, by the test wine_prefix, before the tests that
# require the fixture wine_prefix; the launcher makes it for any other first.
add_test(NAME wine_prefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --init)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix)

# Every test of the folder DIR and of the folders below it, into OUT.
function(ringlink_tests_below dir out)
  get_property(tests DIRECTORY ${dir} PROPERTY TESTS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    ringlink_tests_below(${subdir} subdir_tests)
    list(APPEND tests ${subdir_tests})
  endforeach()
  set(${out} ${tests} PARENT_SCOPE)
endfunction()

# The prefix's Wine server ends a few seconds after the last program. The
# test wine_server_end, the fixture's clean-up, waits for that after every
# other test: CTest runs it after the tests that require the fixture, and it
# depends on the others, which the folders below add without the fixture.
# So no Wine process outlives the run. Called at the end of this folder,
# when every test is known.
function(ringlink_add_wine_server_end)
  ringlink_tests_below(${CMAKE_CURRENT_SOURCE_DIR} tests)
  add_test(NAME wine_server_end COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --wait)
  set_tests_properties(wine_server_end PROPERTIES FIXTURES_CLEANUP wine_prefix DEPENDS "${tests}")
endfunction()
cmake_language(DEFER CALL ringlink_add_wine_server_end)
