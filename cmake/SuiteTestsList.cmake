cmake_minimum_required(VERSION 3.25)
# Called after a test program is linked: writes the add_test lines of its suites.
#   SPLIT    suite=N pairs (';' as ',' on the command line): the suite runs as N processes,
#            each a GoogleTest shard of its cases
#   RELEASE  suites that test scale rather than memory safety: labelled `release`, which the
#            sanitizer lane leaves out and the Release lane runs
#   FIRST    the longest suites: a high cost, so that CTest starts them first
#   ESTIMATE suites registered again as SUITE/rsqrt-low, -high and -mixed, with PRELOAD (the
#            estimate library) preloaded and ZORVA_TEST_RSQRT naming the estimate
# A program whose run skipped cases and failed none exits with 77 (testkit/src/skip_status.cpp),
# which the tests take as "skipped".
string(REPLACE "," ";" split "${SPLIT}")
string(REPLACE "," ";" release "${RELEASE}")
string(REPLACE "," ";" first "${FIRST}")
string(REPLACE "," ";" estimate "${ESTIMATE}")
execute_process(COMMAND ${EXE} --gtest_list_tests OUTPUT_VARIABLE listing ERROR_VARIABLE listing_err
                RESULT_VARIABLE rc TIMEOUT 120)
set(script "")
if(NOT rc EQUAL 0)
  # A program that cannot list its tests fails a test of its own rather than the build, so
  # the rest of the run still reports.
  message(WARNING "${EXE} --gtest_list_tests failed (${rc}):\n${listing}${listing_err}")
  string(APPEND script
    "add_test([=[${LABEL}/list-tests]=] [==[${EXE}]==] --gtest_list_tests)\n"
    "set_tests_properties([=[${LABEL}/list-tests]=] PROPERTIES LABELS ${LABEL} WORKING_DIRECTORY [==[${DIR}]==])\n")
  file(WRITE ${OUT} "${script}")
  return()
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(listed "")
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end with a dot (before any comment).
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite ${CMAKE_MATCH_1})
    list(APPEND listed ${suite})
    set(labels ${LABEL})
    if(suite IN_LIST release)
      set(labels "${LABEL};release")
    endif()
    set(cost "")
    if(suite IN_LIST first)
      set(cost " COST 1000")
    endif()
    set(shards 1)
    foreach(pair IN LISTS split)
      if(pair MATCHES "^${suite}=([0-9]+)$")
        set(shards ${CMAKE_MATCH_1})
      endif()
    endforeach()
    if(suite IN_LIST estimate AND PRELOAD)
      foreach(mode low high mixed)
        set(name "${LABEL}/${suite}/rsqrt-${mode}")
        string(APPEND script
          "add_test([=[${name}]=] [==[${EXE}]==] [=[--gtest_filter=${suite}.*]=])\n"
          "set_tests_properties([=[${name}]=] PROPERTIES LABELS [=[${labels}]=] WORKING_DIRECTORY [==[${DIR}]==] SKIP_RETURN_CODE 77 "
          "ENVIRONMENT [==[LD_PRELOAD=${PRELOAD};ZORVA_TEST_RSQRT=${mode}]==])\n")
      endforeach()
    endif()
    if(shards EQUAL 1)
      string(APPEND script
        "add_test([=[${LABEL}/${suite}]=] [==[${EXE}]==] [=[--gtest_filter=${suite}.*]=])\n"
        "set_tests_properties([=[${LABEL}/${suite}]=] PROPERTIES LABELS [=[${labels}]=] WORKING_DIRECTORY [==[${DIR}]==]${cost} SKIP_RETURN_CODE 77)\n")
    else()
      math(EXPR last "${shards} - 1")
      foreach(i RANGE ${last})
        set(name "${LABEL}/${suite}/${i}")
        string(APPEND script
          "add_test([=[${name}]=] [==[${EXE}]==] [=[--gtest_filter=${suite}.*]=])\n"
          "set_tests_properties([=[${name}]=] PROPERTIES LABELS [=[${labels}]=] WORKING_DIRECTORY [==[${DIR}]==]${cost} SKIP_RETURN_CODE 77 "
          "ENVIRONMENT [=[GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}]=])\n")
      endforeach()
    endif()
  endif()
endforeach()
# A suite named for the estimate lane that the program does not have would leave it unseen.
if(PRELOAD)
  foreach(suite IN LISTS estimate)
    if(NOT suite IN_LIST listed)
      message(FATAL_ERROR "cmake/TestLanes.cmake names ${suite} for the estimate lane, which ${EXE} does not define")
    endif()
  endforeach()
endif()
file(WRITE ${OUT} "${script}")
