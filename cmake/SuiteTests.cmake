# Registers one CTest test per GoogleTest suite, so that a suite's shared fixture
# (SetUpTestSuite) is built once per run rather than once per case, while suites
# still run in parallel. The suites are listed from the built program after each
# link, as gtest_discover_tests does for cases.
#
#   zorva_suite_tests(TARGET LABEL)
#
# Three properties of TARGET, from cmake/TestLanes.cmake (a component's CMakeLists may add to them):
#   ZORVA_SPLIT_SUITES    "Suite=N" entries: the suite's cases run as N processes (GoogleTest
#                         shards), for suites whose cases share one large fixture
#   ZORVA_RELEASE_SUITES  suites that test scale rather than memory safety: labelled
#                         `release`; the sanitizer lane leaves them out, the Release lane runs them
#   ZORVA_FIRST_SUITES    the longest suites, which CTest starts first

set(_zorva_suite_script ${CMAKE_CURRENT_LIST_DIR}/SuiteTestsList.cmake)

function(zorva_suite_tests target label)
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  foreach(kind RELEASE SPLIT FIRST)
    get_property(suites GLOBAL PROPERTY ZORVA_LANE_${kind}_${target})
    set_property(TARGET ${target} APPEND PROPERTY ZORVA_${kind}_SUITES ${suites})
  endforeach()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${target}> -D OUT=${ctest_file}
            -D LABEL=${label} -D DIR=${CMAKE_CURRENT_BINARY_DIR}
            "-DSPLIT=$<JOIN:$<TARGET_PROPERTY:${target},ZORVA_SPLIT_SUITES>,$<COMMA>>"
            "-DRELEASE=$<JOIN:$<TARGET_PROPERTY:${target},ZORVA_RELEASE_SUITES>,$<COMMA>>"
            "-DFIRST=$<JOIN:$<TARGET_PROPERTY:${target},ZORVA_FIRST_SUITES>,$<COMMA>>"
            -P ${_zorva_suite_script}
    VERBATIM)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${ctest_file})
endfunction()
