# Cross-built test programs run under Wine (CMAKE_CROSSCOMPILING_EMULATOR).
# The Wine prefix is made once, by the test wine_prefix, before the tests that
# require the fixture wine_prefix; the launcher makes it for any other first.
add_test(NAME wine_prefix COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --init)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix)
