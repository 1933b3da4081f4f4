# Where and how the longest suites run, in one place for the whole tree (see
# cmake/SuiteTests.cmake). Without it a few suites hold the sanitizer run back long after
# the rest have finished.
#   release: cases that test scale rather than memory safety run in the Release lane only.
#   split:   a suite of independent cases (or of cases that each build their own data) runs
#            as several processes.
function(zorva_test_lane target)
  if(NOT TARGET ${target})
    return()
  endif()
  cmake_parse_arguments(L "" "" "RELEASE;SPLIT" ${ARGN})
  set_property(TARGET ${target} APPEND PROPERTY ZORVA_RELEASE_SUITES ${L_RELEASE})
  set_property(TARGET ${target} APPEND PROPERTY ZORVA_SPLIT_SUITES ${L_SPLIT})
endfunction()

# Chunked export of 70,000 nodes and edges with 33 MB texts, compared at 1, 2 and 8 threads.
zorva_test_lane(zorva-import-tests RELEASE ExportChunks
  SPLIT EdgeListImport=5 DelimitedTable=4)
# Runs of knn killed at random moments, each followed by a full run.
zorva_test_lane(zorva-cli-tests RELEASE KnnCommandKilled SPLIT EndToEnd=6 BenchRun=2)
zorva_test_lane(zorva-gen-tests SPLIT Bundle=4 Files=5)
# The built Social Media sample, checked through its stored analyses.
zorva_test_lane(zorva-sample-data-tests RELEASE SampleBundle)
