# Cross-built tests run under Wine, where every process start costs seconds:
# each GoogleTest program is one CTest test instead of one test per case.
# All of them need the Wine prefix, created once by the test wine_prefix.
add_test(NAME wine_prefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --init)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix)

function(ringlink_add_wine_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "WORKING_DIRECTORY;TEST_PREFIX;TEST_SUFFIX"
                        "EXTRA_ARGS;PROPERTIES")
  set(name ${arg_TEST_PREFIX}${target}${arg_TEST_SUFFIX})
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  add_test(NAME ${name} COMMAND ${target} ${arg_EXTRA_ARGS} WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
  if(arg_PROPERTIES)
    set_tests_properties(${name} PROPERTIES ${arg_PROPERTIES})
  endif()
  set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED wine_prefix)
endfunction()

# The test areas register their programs with GoogleTest's own commands.
function(gtest_discover_tests)
  ringlink_add_wine_gtest(${ARGV})
endfunction()
function(gtest_add_tests)
  cmake_parse_arguments(PARSE_ARGV 0 arg "SKIP_DEPENDENCY" "TARGET;WORKING_DIRECTORY" "SOURCES;EXTRA_ARGS")
  ringlink_add_wine_gtest(${arg_TARGET} WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}" EXTRA_ARGS ${arg_EXTRA_ARGS})
endfunction()
