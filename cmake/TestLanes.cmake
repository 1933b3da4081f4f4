# Where and how the longest suites run, in one place for the whole tree (see
# cmake/SuiteTests.cmake). Without it a few suites hold the sanitizer run back long after
# the rest have finished.
#   release: cases that test scale rather than memory safety run in the Release lane only.
#   split:   a suite of independent cases (or of cases that each build their own data) runs
#            as several processes.
#   first:   the longest suites start first: a fresh clone has no record of how long each took,
#            and CTest would otherwise start them last, in their order, and wait on them.
function(zorva_test_lane target)
  if(NOT TARGET ${target})
    return()
  endif()
  cmake_parse_arguments(L "" "" "RELEASE;SPLIT;FIRST" ${ARGN})
  set_property(TARGET ${target} APPEND PROPERTY ZORVA_RELEASE_SUITES ${L_RELEASE})
  set_property(TARGET ${target} APPEND PROPERTY ZORVA_SPLIT_SUITES ${L_SPLIT})
  set_property(TARGET ${target} APPEND PROPERTY ZORVA_FIRST_SUITES ${L_FIRST})
endfunction()

# Chunked export of 70,000 nodes and edges with 33 MB texts, compared at 1, 2 and 8 threads.
zorva_test_lane(zorva-import-tests RELEASE ExportChunks
  SPLIT EdgeListImport=5 DelimitedTable=4 FIRST ReadAttempts)
# Runs of knn and of the stored-result writers killed at random moments, each followed by a
# full run.
zorva_test_lane(zorva-cli-tests RELEASE KnnCommandKilled StoredResultsKilled SPLIT EndToEnd=6 BenchRun=2)
# Output past one chunk of edge slots, compared at 1 and 8 threads.
zorva_test_lane(zorva-gen-tests RELEASE FilesAtScale BundleAtScale FIRST Topology)
# Every score analysis at 150,000 edges and Leiden at 20,000 nodes on 1 to 8 threads, sixty
# tail fits of 10,000 values, and strong components of a 10-million-node chain.
zorva_test_lane(zorva-analysis-tests RELEASE ScoresAtScale DriverAtScale TailFitAtScale TarjanAtScale
  FIRST TemporalKernels LocalMoving)
# A bundle of 240,000 edges built at 1 and 8 threads.
zorva_test_lane(zorva-store-tests RELEASE BuilderAtScale)
# The built Social Media sample, checked through its stored analyses.
zorva_test_lane(zorva-sample-data-tests RELEASE SampleBundle)
# Windows on a virtual display driven step by step, and the largest fixtures (FIRST above too).
zorva_test_lane(zorva-app-core-tests FIRST RenderWindow ViewWindowsScreen PanelsWindow Window ScrollWindow EditWindow)
zorva_test_lane(zorva-workbench-tests FIRST BigBundle)
zorva_test_lane(zorva-render-tests FIRST SpatialQueries)
zorva_test_lane(zorva-layout-tests FIRST LayoutRun)

# A build for the Release lane alone (CI's second build) compiles only the test programs that
# have suites in that lane; the sanitizer build compiles and runs the others. An empty list
# of suites stands for each program left out, so CTest still reads every folder's tests.
option(ZORVA_RELEASE_LANE_ONLY "Build only the test programs with suites in the Release lane" OFF)
if(ZORVA_RELEASE_LANE_ONLY)
  get_property(programs GLOBAL PROPERTY ZORVA_TEST_PROGRAMS)
  foreach(t IN LISTS programs)
    get_target_property(release ${t} ZORVA_RELEASE_SUITES)
    if(NOT release)
      set_property(TARGET ${t} PROPERTY EXCLUDE_FROM_ALL ON)
      get_target_property(suites ${t} ZORVA_SUITES_FILE)
      if(NOT EXISTS ${suites})
        file(WRITE ${suites} "")
      endif()
    endif()
  endforeach()
endif()
