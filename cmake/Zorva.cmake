include(${CMAKE_CURRENT_LIST_DIR}/SuiteTests.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Unity.cmake)

# ZORVA_TEST_OPTIMIZE (for example -O0) compiles the test and benchmark programs' own sources
# at that level, while the libraries they call keep the build type's. Most of a build's compile
# time is test code (assertion macros, fixtures), whose speed matters little; CI compiles the
# benchmarks without running them. Leave it empty in a build whose benchmarks are to be run.
set(ZORVA_TEST_OPTIMIZE "" CACHE STRING "Optimisation flag for test and benchmark sources (empty: the build type's)")
function(zorva_test_optimisation target)
  if(ZORVA_TEST_OPTIMIZE)
    target_compile_options(${target} PRIVATE ${ZORVA_TEST_OPTIMIZE})
  endif()
endfunction()
# Test sources whose own code does the heavy work (large inputs built or checked case by case,
# brute-force oracles): at -O0 their suites ran 3 to 10 times longer, so they keep the build
# type's level (and, having options of their own, compile outside batches). The rest of that
# cost is inline code the linker takes from the program's other -O0 units.
set(ZORVA_TEST_HOT_SOURCES
  zorva-analysis/tests/leiden_engine_test.cpp
  zorva-analysis/tests/motifs_test.cpp
  zorva-analysis/tests/temporal_kernels_test.cpp
  zorva-gen/tests/bundle_test.cpp
  zorva-gen/tests/files_test.cpp
  zorva-gen/tests/topology_test.cpp
  zorva-import/tests/edgelist/edgelist_parse_test.cpp
  zorva-import/tests/records/nodelink_reader_test.cpp
  zorva-import/tests/records/record_sink_test.cpp
  zorva-render/tests/spatial_query_test.cpp
  zorva-workbench/tests/big_bundle_test.cpp)
foreach(f IN LISTS ZORVA_TEST_HOT_SOURCES)
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${f})
    message(FATAL_ERROR "ZORVA_TEST_HOT_SOURCES names ${f}, which does not exist")
  endif()
endforeach()
# The build type's level: the last -O flag of its compile flags.
string(TOUPPER "${CMAKE_BUILD_TYPE}" _zorva_type)
string(REGEX MATCHALL "-O[0-9gsz]?" _zorva_levels "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${_zorva_type}}")
set(_zorva_build_level "")
if(_zorva_levels)
  list(GET _zorva_levels -1 _zorva_build_level)
endif()
function(zorva_test_hot_sources srcs)
  if(NOT ZORVA_TEST_OPTIMIZE OR NOT _zorva_build_level)
    return()
  endif()
  foreach(src IN LISTS ${srcs})
    file(RELATIVE_PATH from_top ${CMAKE_SOURCE_DIR} ${src})
    if(from_top IN_LIST ZORVA_TEST_HOT_SOURCES)
      set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS ${_zorva_build_level})
    endif()
  endforeach()
endfunction()

# Components whose own code their suites spend little time in (glue around the analyses, records,
# the GPU layer's set-up, the script engine, programs run as processes): in a sanitizer build they
# compile at -O0, which takes a fifth off their compile time and little from their suites'.
set(ZORVA_SANITIZE_O0_COMPONENTS zorva-cli zorva-compose zorva-control zorva-control-api zorva-core zorva-gpu zorva-headless
    zorva-mcp zorva-script)

# A build for the Release lane alone (CI's second build) compiles, of each test program, only the
# sources that define a suite of that lane; the sanitizer build compiles and runs the rest.
option(ZORVA_RELEASE_LANE_ONLY "Build only the test sources with suites in the Release lane" OFF)
function(zorva_release_lane_sources srcs target)
  get_property(suites GLOBAL PROPERTY ZORVA_LANE_RELEASE_${target})
  set(kept "")
  if(suites)
    list(JOIN suites "|" alternatives)
    set(found "")
    foreach(src IN LISTS ${srcs})
      file(STRINGS ${src} defines REGEX "^TEST(_F|_P)?\\((${alternatives}),")
      if(defines)
        list(APPEND kept ${src})
        foreach(line IN LISTS defines)
          string(REGEX REPLACE "^TEST(_F|_P)?\\(([^,]*),.*" "\\2" suite "${line}")
          list(APPEND found ${suite})
        endforeach()
      endif()
    endforeach()
    # A suite defined some other way would silently leave the lane.
    foreach(suite IN LISTS suites)
      if(NOT suite IN_LIST found)
        message(FATAL_ERROR "${target}: no TEST, TEST_F or TEST_P line defines the Release-lane suite ${suite}")
      endif()
    endforeach()
  endif()
  set(${srcs} ${kept} PARENT_SCOPE)
endfunction()

# Data a library carries, generated at build time (compiled shaders, faces, page assets), goes
# to a library of its own, TARGET-carried, which links nothing: the build runs a target's
# generators only after every library it links, and every source of the target and of its
# dependents waits for them, which held whole layers of the build back.
#   zorva_carried(TARGET SOURCE...)
function(zorva_carried target)
  set(lib ${target}-carried)
  if(NOT TARGET ${lib})
    add_library(${lib} STATIC)
    target_link_libraries(${target} PRIVATE ${lib})
  endif()
  target_sources(${lib} PRIVATE ${ARGN})
endfunction()

# A test program that runs other programs needs them built before it runs, not before its
# sources compile: a target-level dependency would hold every one of its sources back until the
# programs, and so every library, were linked, which left the build's last minutes to a few cores.
#   zorva_test_runs(TARGET PROGRAM...)
function(zorva_test_runs target)
  foreach(program IN LISTS ARGN)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${program}>)
  endforeach()
endfunction()

# One call per component: a static library from src/, public headers in include/,
# a test program from tests/*.cpp, a benchmark program per bench/*.cpp (tests and
# benchmarks link the testkit target for their shared support) and a
# fuzz target per fuzz/*.cpp. Sources are globbed so that adding a module needs no
# edit here or in the component's CMakeLists.
#
#   zorva_component(NAME zorva-store DEPS zorva-core [PRIVATE_DEPS ...]
#                   [TEST_DEPS ...] [SUPPORT_DEPS ...] [PROGRAM zorva-graph] [FUZZ_REACH ...])
# PROGRAM builds an executable of that name from main/*.cpp (the library is then
# NAME-core when the two names are the same). Fixtures in tests/support/ are the
# component's test support for other components' tests too: the target NAME-testsupport
# puts that folder on the include path and brings the library and SUPPORT_DEPS (what the
# fixtures themselves need); the component's own tests link it as well.
# DEPS are the Zorva components (and libraries) a public header includes, and reach every
# dependent's compile lines; everything else the component's own code includes goes under
# PRIVATE_DEPS, which the component's program, tests, benchmarks and fuzz targets take too, as
# they see its src/. A component named under DEPS brings what its own DEPS bring, so a
# component need not name again what a named one's public headers already include. The
# configuration stops when a public header includes a component DEPS does not bring, when
# src/ or main/ includes one neither list brings, or when a DEPS component is included by no
# public header (it then belongs under PRIVATE_DEPS), and when the component names or includes one
# configured after it in the top CMakeLists.txt, which is the order of the README.

# The Zorva components whose headers `files` include ("zorva/<prefix>/..."), other than
# `self`: sets `out` to their names and `out`_<name> to the first file including each.
function(zorva_included_components out self)
  set(found "")
  foreach(file IN LISTS ARGN)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]zorva/[^/]+/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]zorva/([^/]+)/.*" "\\1" prefix "${line}")
      get_property(owner GLOBAL PROPERTY ZORVA_PREFIX_OWNER_${prefix})
      if(NOT owner)
        # A component configured later: no list could bring it, so the include is refused
        # here rather than left unchecked.
        file(GLOB later LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/zorva-*/include/zorva/${prefix})
        if(later)
          list(GET later 0 later)
          string(REGEX REPLACE "^.*/(zorva-[^/]+)/include/zorva/[^/]+$" "\\1" later "${later}")
          set(owner ${later})
        endif()
      endif()
      if(owner AND NOT owner STREQUAL self AND NOT owner IN_LIST found)
        list(APPEND found ${owner})
        file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${file})
        set(${out}_${owner} ${shown} PARENT_SCOPE)
      endif()
    endforeach()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The components reachable through `deps`: each Zorva one with what its DEPS bring.
function(zorva_brought out)
  set(all "")
  foreach(dep IN LISTS ARGN)
    get_property(carried GLOBAL PROPERTY ZORVA_BRINGS_${dep})
    list(APPEND all ${carried})
  endforeach()
  list(REMOVE_DUPLICATES all)
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# Records what the component in `dir` brings its dependents and checks its DEPS and
# PRIVATE_DEPS against what its files include (see above), and its folders against each
# other (zorva_folder_loops below).
function(zorva_check_deps name dir)
  cmake_parse_arguments(C "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB prefixes RELATIVE ${dir}/include/zorva ${dir}/include/zorva/*)
  foreach(prefix IN LISTS prefixes)
    set_property(GLOBAL PROPERTY ZORVA_PREFIX_OWNER_${prefix} ${name})
  endforeach()
  zorva_brought(public ${C_DEPS})
  set_property(GLOBAL PROPERTY ZORVA_BRINGS_${name} ${name} ${public})
  zorva_brought(named ${C_DEPS} ${C_PRIVATE_DEPS})

  set(problems "")
  file(GLOB_RECURSE public_headers ${dir}/include/*.h)
  zorva_included_components(pub ${name} ${public_headers})
  # A component configured after this one is above it in the order: nothing may use it.
  foreach(dep IN LISTS C_DEPS C_PRIVATE_DEPS)
    get_property(known GLOBAL PROPERTY ZORVA_BRINGS_${dep})
    if(NOT known AND IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${dep}/include/zorva)
      string(APPEND problems "\n  ${dep} comes after ${name} in the order of the top CMakeLists.txt, so ${name} cannot use it: move what both need below ${name}")
    endif()
  endforeach()
  foreach(dep IN LISTS pub)
    get_property(known GLOBAL PROPERTY ZORVA_BRINGS_${dep})
    if(NOT known)
      string(APPEND problems "\n  the public header ${pub_${dep}} includes ${dep}, which comes after ${name} in the order of the top CMakeLists.txt: move what both need below ${name}")
    elseif(NOT dep IN_LIST public)
      if(dep IN_LIST C_PRIVATE_DEPS)
        string(APPEND problems "\n  the public header ${pub_${dep}} includes ${dep}, a PRIVATE_DEPS entry: list it under DEPS")
      else()
        string(APPEND problems "\n  the public header ${pub_${dep}} includes ${dep}, which DEPS does not bring: list it under DEPS")
      endif()
    endif()
  endforeach()
  foreach(dep IN LISTS C_DEPS)
    get_property(is_component GLOBAL PROPERTY ZORVA_BRINGS_${dep})
    if(is_component AND NOT dep IN_LIST pub)
      string(APPEND problems "\n  ${dep} is under DEPS but no public header includes it: list it under PRIVATE_DEPS")
    endif()
  endforeach()
  file(GLOB_RECURSE own_srcs ${dir}/src/*.h ${dir}/src/*.cpp ${dir}/src/*.c ${dir}/main/*.h ${dir}/main/*.cpp)
  zorva_included_components(own ${name} ${own_srcs})
  foreach(dep IN LISTS own)
    get_property(known GLOBAL PROPERTY ZORVA_BRINGS_${dep})
    if(NOT known)
      string(APPEND problems "\n  ${own_${dep}} includes ${dep}, which comes after ${name} in the order of the top CMakeLists.txt: move what both need below ${name}")
    elseif(NOT dep IN_LIST named)
      string(APPEND problems "\n  ${own_${dep}} includes ${dep}, which neither DEPS nor PRIVATE_DEPS brings: list it under PRIVATE_DEPS")
    endif()
  endforeach()
  zorva_folder_loops(loops ${name} ${dir})
  string(APPEND problems "${loops}")
  if(problems)
    message(FATAL_ERROR "${name}:${problems}")
  endif()
endfunction()

# The folder a file of the component in `dir` belongs to: its first folder under src/ or under
# include/zorva/<prefix>/; none for a file straight under either, the component's root.
function(zorva_folder_of out dir file)
  file(RELATIVE_PATH rel ${dir} ${file})
  set(folder "")
  if(rel MATCHES "^src/([^/]+)/")
    set(folder ${CMAKE_MATCH_1})
  elseif(rel MATCHES "^include/zorva/[^/]+/([^/]+)/")
    set(folder ${CMAKE_MATCH_1})
  endif()
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()

# Sets `out` to the problems of the component `name` in `dir` whose folders include each
# other: a file of each includes a header of the other (by its "zorva/<prefix>/..." path, or
# by its path from the including file's folder or from src/). What both need then belongs
# below one of them, so that a component reads from top to bottom.
function(zorva_folder_loops out name dir)
  file(GLOB_RECURSE files ${dir}/src/*.h ${dir}/src/*.cpp ${dir}/src/*.c ${dir}/include/*.h)
  set(edges "")
  foreach(file IN LISTS files)
    zorva_folder_of(from ${dir} ${file})
    if(from STREQUAL "")
      continue()
    endif()
    get_filename_component(here ${file} DIRECTORY)
    file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" inc "${line}")
      if(inc MATCHES "^zorva/")
        set(header ${dir}/include/${inc})
      elseif(EXISTS ${here}/${inc})
        set(header ${here}/${inc})
      else()
        set(header ${dir}/src/${inc})
      endif()
      if(NOT EXISTS ${header})
        continue()
      endif()
      zorva_folder_of(to ${dir} ${header})
      if(to STREQUAL "" OR to STREQUAL from OR "${from}>${to}" IN_LIST edges)
        continue()
      endif()
      list(APPEND edges "${from}>${to}")
      file(RELATIVE_PATH shown ${CMAKE_SOURCE_DIR} ${file})
      set(by_${from}_${to} "${shown} includes ${inc}")
    endforeach()
  endforeach()

  set(problems "")
  foreach(edge IN LISTS edges)
    string(REPLACE ">" ";" ends ${edge})
    list(GET ends 0 a)
    list(GET ends 1 b)
    if(a STRLESS b AND "${b}>${a}" IN_LIST edges)
      string(APPEND problems "\n  the folders ${a}/ and ${b}/ include each other (${by_${a}_${b}}, and ${by_${b}_${a}}): move what both use below one of them")
    endif()
  endforeach()
  set(${out} "${problems}" PARENT_SCOPE)
endfunction()

function(zorva_component)
  cmake_parse_arguments(Z "" "NAME;PROGRAM" "DEPS;PRIVATE_DEPS;TEST_DEPS;SUPPORT_DEPS;FUZZ_REACH" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  # With ZORVA_WERROR every target of the component treats warnings as errors (the folder's
  # compile options, which the targets below take).
  if(ZORVA_WERROR)
    add_compile_options(-Werror)
  endif()
  set(level "")
  if(ZORVA_SANITIZE AND Z_NAME IN_LIST ZORVA_SANITIZE_O0_COMPONENTS)
    set(level -O0)
  endif()
  if(Z_PROGRAM STREQUAL Z_NAME)
    set(Z_NAME ${Z_NAME}-core)
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/src/*.cpp ${dir}/src/*.c)
  set(fuzz_srcs "")
  if(ZORVA_FUZZ)
    file(GLOB fuzz_srcs CONFIGURE_DEPENDS ${dir}/fuzz/*.cpp)
  endif()
  # The code a fuzz target reaches is mostly its own component's: that is where the fuzzer's
  # coverage feedback comes from. A component whose fuzz targets read through a few of its
  # sources names them (FUZZ_REACH, paths under src/) and only those carry the feedback, which
  # otherwise adds a fifth to the compile time of the whole library.
  set(reach "")
  if(fuzz_srcs AND Z_FUZZ_REACH)
    foreach(f IN LISTS Z_FUZZ_REACH)
      if(NOT EXISTS ${dir}/src/${f})
        message(FATAL_ERROR "${Z_NAME}: FUZZ_REACH names src/${f}, which does not exist")
      endif()
      list(APPEND reach ${dir}/src/${f})
    endforeach()
    set_source_files_properties(${reach} PROPERTIES COMPILE_OPTIONS -fsanitize=fuzzer-no-link)
  endif()
  zorva_check_deps(${Z_NAME} ${dir} DEPS ${Z_DEPS} PRIVATE_DEPS ${Z_PRIVATE_DEPS})
  zorva_unity(srcs ${Z_NAME})
  if(srcs)
    add_library(${Z_NAME} STATIC ${srcs})
    target_include_directories(${Z_NAME} PUBLIC ${dir}/include PRIVATE ${dir}/src)
    target_link_libraries(${Z_NAME} PUBLIC ${Z_DEPS} PRIVATE ${Z_PRIVATE_DEPS})
    if(fuzz_srcs AND NOT reach)
      target_compile_options(${Z_NAME} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
    target_compile_options(${Z_NAME} PRIVATE ${level})
  else()
    add_library(${Z_NAME} INTERFACE)
    target_include_directories(${Z_NAME} INTERFACE ${dir}/include)
    target_link_libraries(${Z_NAME} INTERFACE ${Z_DEPS})
  endif()

  if(Z_PROGRAM)
    file(GLOB_RECURSE main_srcs CONFIGURE_DEPENDS ${dir}/main/*.cpp)
    zorva_unity(main_srcs ${Z_PROGRAM})
    add_executable(${Z_PROGRAM} ${main_srcs})
    target_link_libraries(${Z_PROGRAM} PRIVATE ${Z_NAME} ${Z_PRIVATE_DEPS})
    target_compile_options(${Z_PROGRAM} PRIVATE ${level})
    # A program's headers are private to it: main/ sees src/ as the tests do.
    target_include_directories(${Z_PROGRAM} PRIVATE ${dir}/src)
    set_target_properties(${Z_PROGRAM} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  endif()

  if(ZORVA_TESTS AND IS_DIRECTORY ${dir}/tests/support)
    add_library(${Z_NAME}-testsupport INTERFACE)
    target_include_directories(${Z_NAME}-testsupport INTERFACE ${dir}/tests/support)
    target_link_libraries(${Z_NAME}-testsupport INTERFACE ${Z_NAME} ${Z_SUPPORT_DEPS})
    list(APPEND Z_TEST_DEPS ${Z_NAME}-testsupport)
  endif()

  if(ZORVA_TESTS)
    file(GLOB_RECURSE test_srcs CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
    set(t ${Z_NAME}-tests)
    if(ZORVA_RELEASE_LANE_ONLY)
      zorva_release_lane_sources(test_srcs ${t})
    endif()
    if(test_srcs)
      zorva_test_hot_sources(test_srcs)
      zorva_unity(test_srcs ${t})
      add_executable(${t} ${test_srcs})
      target_include_directories(${t} PRIVATE ${dir}/src ${dir}/tests)
      zorva_test_optimisation(${t})
      target_link_libraries(${t} PRIVATE ${Z_NAME} ${Z_PRIVATE_DEPS} ${Z_TEST_DEPS} zorva-testkit zorva-testkit-skips GTest::gtest GTest::gmock GTest::gtest_main)
      target_compile_definitions(${t} PRIVATE
        ZORVA_TEST_DATA="${dir}/tests/data" ZORVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        ZORVA_BINARY_DIR="${CMAKE_BINARY_DIR}")
      if(Z_PROGRAM)
        zorva_test_runs(${t} ${Z_PROGRAM})
        target_compile_definitions(${t} PRIVATE ZORVA_PROGRAM="$<TARGET_FILE:${Z_PROGRAM}>")
      endif()
      zorva_suite_tests(${t} ${Z_NAME})
    endif()
  endif()

  # Benchmarks and fuzz targets may share the component's header-only fixtures.
  set(support "")
  if(IS_DIRECTORY ${dir}/tests/support)
    set(support ${dir}/tests/support)
  endif()

  if(ZORVA_BENCH AND NOT ZORVA_FUZZ AND NOT ZORVA_SANITIZE)
    file(GLOB bench_srcs CONFIGURE_DEPENDS ${dir}/bench/*.cpp)
    foreach(b ${bench_srcs})
      get_filename_component(bn ${b} NAME_WE)
      add_executable(bench-${bn} ${b})
      target_include_directories(bench-${bn} PRIVATE ${dir}/src ${support})
      target_link_libraries(bench-${bn} PRIVATE ${Z_NAME} ${Z_PRIVATE_DEPS} zorva-testkit benchmark::benchmark)
      zorva_test_optimisation(bench-${bn})
      set_target_properties(bench-${bn} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    endforeach()
  endif()

  if(ZORVA_FUZZ)
    foreach(f ${fuzz_srcs})
      get_filename_component(fn ${f} NAME_WE)
      add_executable(fuzz-${fn} ${f})
      target_include_directories(fuzz-${fn} PRIVATE ${dir}/src ${support})
      target_link_libraries(fuzz-${fn} PRIVATE ${Z_NAME} ${Z_PRIVATE_DEPS} zorva-testkit)
      target_compile_options(fuzz-${fn} PRIVATE -fsanitize=fuzzer-no-link)
      target_link_options(fuzz-${fn} PRIVATE -fsanitize=fuzzer)
      set_target_properties(fuzz-${fn} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    endforeach()
  endif()
endfunction()
