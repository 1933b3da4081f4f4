# Called after a test program is linked: writes the add_test lines of its suites.
execute_process(COMMAND ${EXE} --gtest_list_tests OUTPUT_VARIABLE listing
                RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}):\n${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end with a dot (before any comment).
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite ${CMAKE_MATCH_1})
    string(APPEND script
      "add_test([=[${LABEL}/${suite}]=] [==[${EXE}]==] [=[--gtest_filter=${suite}.*]=])\n"
      "set_tests_properties([=[${LABEL}/${suite}]=] PROPERTIES LABELS ${LABEL} WORKING_DIRECTORY [==[${DIR}]==])\n")
  endif()
endforeach()
file(WRITE ${OUT} "${script}")
