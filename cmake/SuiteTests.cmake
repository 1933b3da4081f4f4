# Registers one CTest test per GoogleTest suite, so that a suite's shared fixture
# (SetUpTestSuite) is built once per run rather than once per case, while suites
# still run in parallel. The suites are listed from the built program after each
# link, as gtest_discover_tests does for cases.
#
#   zorva_suite_tests(TARGET LABEL)
#
# The suites' lanes come from cmake/TestLanes.cmake (zorva_test_lane), read before the components:
#   SPLIT    "Suite=N" entries: the suite's cases run as N processes (GoogleTest shards), for
#            suites whose cases share one large fixture
#   RELEASE  suites that test scale rather than memory safety: labelled `release`; the
#            sanitizer lane leaves them out, the Release lane runs them
#   FIRST    the longest suites, which CTest starts first
#   ESTIMATE suites also run with the toolkit's reciprocal square-root estimate varied

set(_zorva_suite_script ${CMAKE_CURRENT_LIST_DIR}/SuiteTestsList.cmake)

function(zorva_suite_tests target label)
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  foreach(kind RELEASE SPLIT FIRST ESTIMATE)
    get_property(suites GLOBAL PROPERTY ZORVA_LANE_${kind}_${target})
    list(JOIN suites "," ${kind})
  endforeach()
  if(ZORVA_RELEASE_LANE_ONLY)
    set(ESTIMATE "")  # that build compiles none of their sources
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D EXE=$<TARGET_FILE:${target}> -D OUT=${ctest_file}
            -D LABEL=${label} -D DIR=${CMAKE_CURRENT_BINARY_DIR}
            "-DSPLIT=${SPLIT}" "-DRELEASE=${RELEASE}" "-DFIRST=${FIRST}" "-DESTIMATE=${ESTIMATE}"
            -D PRELOAD=$<$<TARGET_EXISTS:zorva-testkit-rsqrt>:$<TARGET_FILE:zorva-testkit-rsqrt>>
            -P ${_zorva_suite_script}
    VERBATIM)
  if(ESTIMATE AND TARGET zorva-testkit-rsqrt)
    add_dependencies(${target} zorva-testkit-rsqrt)
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${ctest_file})
endfunction()
