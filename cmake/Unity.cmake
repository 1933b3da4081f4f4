# Unity builds: a target's sources compiled in batches, one translation unit per batch, so
# the headers every source includes (the standard library, fmt, the store) are parsed and
# their templates instantiated once a batch instead of once a source.
#
# CMake's own UNITY_BUILD writes absolute paths into its batch files, so a clone in another
# folder would miss the compiler cache; these batches include their sources by paths
# relative to the batch file, which are the same in every clone.
#
#   zorva_unity(VAR NAME): replaces the source list VAR by the batches of target NAME (and
#   the sources that are not C++).
#
# In a batch a source also sees what the sources before it declared and included; the test
# command compiles each batched source on its own too (scripts/compile-alone.py).
option(ZORVA_UNITY "Compile each target's sources in batches (unity build)" OFF)
set(ZORVA_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")
# GCC warns of a class with a member of a type from an anonymous namespace when the class is
# defined in an included file, as it is in a header; in a batch every source is included.
if(ZORVA_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-subobject-linkage)
endif()

# Sources of one target that define the same name at file scope (a helper in an anonymous
# namespace, say) go to different batches: "path from the top folder|name".
set(ZORVA_UNITY_APART
  zorva-analysis/tests/distances_test.cpp|col
  zorva-analysis/tests/distances_test.cpp|stat
  zorva-analysis/tests/kernels_test.cpp|kNaN
  zorva-analysis/tests/leiden_engine_test.cpp|X
  zorva-analysis/tests/leiden_test.cpp|X
  zorva-analysis/tests/roles_test.cpp|kNaN
  zorva-analysis/tests/temporal_kernels_test.cpp|kDay
  zorva-analysis/tests/temporal_test.cpp|kDay
  zorva-analysis/tests/triangles_test.cpp|col
  zorva-analysis/tests/triangles_test.cpp|stat
  zorva-app/src/app.cpp|kTarget
  zorva-app/src/painter/ui_painter.cpp|kTarget
  zorva-app/src/views/charts_window.cpp|wc
  zorva-app/src/views/communities_window.cpp|wc
  zorva-app/src/views/layers.cpp|wc
  zorva-cli/src/commands/compose.cpp|print
  zorva-cli/src/commands/layout.cpp|write_err
  zorva-cli/src/commands/render.cpp|print
  zorva-cli/src/commands/similarity.cpp|write_err
  zorva-cli/tests/diff_e2e_test.cpp|ProgramRun
  zorva-cli/tests/e2e_test.cpp|ProgramRun
  zorva-cli/tests/program_test.cpp|ProgramRun
  zorva-cli/tests/report_analysis_test.cpp|kInf
  zorva-cli/tests/report_analysis_test.cpp|kNaN
  zorva-cli/tests/report_preview_test.cpp|keys
  zorva-cli/tests/report_quality_test.cpp|kNaN
  zorva-cli/tests/report_quality_test.cpp|keys
  zorva-cli/tests/report_test.cpp|kInf
  zorva-cli/tests/report_test.cpp|kNaN
  zorva-cli/tests/safety_e2e_test.cpp|Clock
  zorva-cli/tests/safety_e2e_test.cpp|ProgramRun
  zorva-cli/tests/safety_e2e_test.cpp|ring
  zorva-cli/tests/stored_results_e2e_test.cpp|Clock
  zorva-cli/tests/stored_results_e2e_test.cpp|ring
  zorva-compose/src/offline_renderer.cpp|gpu_error
  zorva-compose/src/render.cpp|gpu_error
  zorva-control-api/tests/agent_response_test.cpp|j
  zorva-control-api/tests/agent_schema_peer_test.cpp|j
  zorva-control/src/server/connection.cpp|kLog
  zorva-control/src/server/listener.cpp|kLog
  zorva-gen/tests/bundle_test.cpp|small
  zorva-gen/tests/files_test.cpp|small
  zorva-headless/src/png_render.cpp|Canvas
  zorva-headless/src/raster_legend.cpp|kDark
  zorva-headless/src/raster_legend.cpp|kLight
  zorva-headless/src/svg_render.cpp|Canvas
  zorva-headless/src/svg_render.cpp|kDark
  zorva-headless/src/svg_render.cpp|kLight
  zorva-import/src/graphfile/load_sink.cpp|kCancelEvery
  zorva-import/src/graphfile/scan.cpp|kCancelEvery
  zorva-import/tests/edgelist/edgelist_import_test.cpp|Case
  zorva-import/tests/export/export_reimport_test.cpp|Case
  zorva-import/tests/graphfile/gexf_test.cpp|Case
  zorva-import/tests/graphfile/gexf_test.cpp|kDecls
  zorva-import/tests/graphfile/gml_test.cpp|Case
  zorva-import/tests/graphfile/graphfile_import_test.cpp|K
  zorva-import/tests/graphfile/graphfile_import_test.cpp|fixture
  zorva-import/tests/graphfile/graphfile_test.cpp|K
  zorva-import/tests/graphfile/graphfile_test.cpp|fixture
  zorva-import/tests/graphfile/graphml_test.cpp|Case
  zorva-import/tests/graphfile/load_sink_test.cpp|K
  zorva-import/tests/graphfile/pajek_test.cpp|Case
  zorva-import/tests/graphfile/pajek_test.cpp|kDecls
  zorva-import/tests/graphfile/scan_test.cpp|K
  zorva-import/tests/records/external_join_test.cpp|import_manifest
  zorva-import/tests/records/tableset_plan_test.cpp|import_manifest
  zorva-layout/tests/community_first_test.cpp|bytes_of
  zorva-layout/tests/community_first_test.cpp|dist
  zorva-layout/tests/community_test.cpp|dist
  zorva-layout/tests/driver_test.cpp|bytes_of
  zorva-layout/tests/driver_test.cpp|dist
  zorva-layout/tests/multilevel_test.cpp|path
  zorva-layout/tests/pmds_test.cpp|path
  zorva-layout/tests/stored_columns_test.cpp|dist
  zorva-mcp/src/server/handler.cpp|member
  zorva-mcp/src/server/preview.cpp|member
  zorva-mcp/tests/handler_test.cpp|j
  zorva-mcp/tests/handler_test.cpp|text
  zorva-mcp/tests/routing_test.cpp|j
  zorva-mcp/tests/routing_test.cpp|text
  zorva-render/src/canvas/draw.cpp|gpu_failure
  zorva-render/src/canvas/renderer.cpp|gpu_failure
  zorva-render/tests/packet_build_test.cpp|kNaN
  zorva-render/tests/scene_visuals_test.cpp|kNaN
  zorva-render/tests/spatial_index_test.cpp|kNaN
  zorva-render/tests/spatial_query_test.cpp|kNaN
  zorva-render/tests/spatial_scene_index_test.cpp|kNaN
  zorva-store/src/dataset/dataset.cpp|kGrain
  zorva-store/src/dataset/verify.cpp|kGrain
  zorva-store/tests/dataset_test.cpp|relist
  zorva-store/tests/verify_test.cpp|relist
  zorva-workbench/src/jobs/arrangement.cpp|kNoColor
  zorva-workbench/src/jobs/matrix.cpp|kNoColor
  zorva-workbench/src/jobs/matrix.cpp|kNone
  zorva-workbench/src/jobs/tracks.cpp|kNone
  zorva-workbench/src/render_tab/pane.cpp|compact
  zorva-workbench/src/render_tab/workspace.cpp|compact
  zorva-workbench/src/state/apply.cpp|Overloaded
  zorva-workbench/src/state/apply.cpp|kTarget
  zorva-workbench/src/state/tick.cpp|Overloaded
  zorva-workbench/src/state/window.cpp|kTarget
)
# Targets whose sources all compile on their own.
set(ZORVA_UNITY_TARGETS_OFF "")

# Sources that compile on their own: a namespace of theirs hides another of the same name
# from the sources after them, or their compile is long enough alone to hold a batch back.
set(ZORVA_UNITY_ALONE
  zorva-cli/src/commands/preview.cpp               # cli::headless (reports/preview.h)
  zorva-cli/src/reports/preview.cpp                # cli::headless
  zorva-cli/tests/report_preview_test.cpp          # cli::headless
  zorva-app/src/render/render_tab.cpp              # app::render (render_tab.h)
  zorva-app/src/window/main_layout.cpp             # app::render
  zorva-app/tests/render_tab_test.cpp              # app::render
  zorva-app/src/kit/theme.cpp                      # color, beside kit::color
  zorva-control-api/src/agent/schema.cpp          # the longest library unit of the Release build
  zorva-control-api/tests/agent_roundtrip_test.cpp # minutes of template instantiation
)

# Sources that share batches only among themselves: "path|group". The workbench's job
# fixture declares jobs::testing, which hides workbench::testing from the job tests that
# use the latter.
set(ZORVA_UNITY_GROUPS
  zorva-workbench/tests/community_jobs_test.cpp|job_fixture
  zorva-workbench/tests/dataset_jobs_test.cpp|job_fixture
  zorva-workbench/tests/exports_test.cpp|job_fixture
  zorva-workbench/tests/layout_jobs_test.cpp|job_fixture
  zorva-workbench/tests/likeness_chart_test.cpp|job_fixture
  zorva-workbench/tests/profile_tracks_test.cpp|job_fixture
  zorva-workbench/tests/view_jobs_test.cpp|job_fixture
)

foreach(entry IN LISTS ZORVA_UNITY_APART)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 path)
  list(GET parts 1 name)
  list(APPEND _zorva_unity_names_${path} ${name})
endforeach()
foreach(entry IN LISTS ZORVA_UNITY_GROUPS)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 path)
  list(GET parts 1 name)
  set(_zorva_unity_group_${path} ${name})
endforeach()

function(_zorva_unity_write out_dir name text var)
  set(list ${${var}})
  list(LENGTH list i)
  file(CONFIGURE OUTPUT ${out_dir}/${name}_${i}.cpp CONTENT "${text}")
  list(APPEND list ${out_dir}/${name}_${i}.cpp)
  set(${var} ${list} PARENT_SCOPE)
endfunction()

function(_zorva_own_flags out src)
  set(own FALSE)
  foreach(p COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
    get_source_file_property(v ${src} ${p})
    if(v)
      set(own TRUE)
    endif()
  endforeach()
  set(${out} ${own} PARENT_SCOPE)
endfunction()

function(_zorva_unity_check)
  get_property(batched DIRECTORY PROPERTY ZORVA_UNITY_BATCHED)
  foreach(src IN LISTS batched)
    _zorva_own_flags(own ${src})
    if(own)
      message(FATAL_ERROR "${src} has compile options of its own: set them before zorva_component")
    endif()
  endforeach()
endfunction()

function(zorva_unity var name)
  if(NOT ZORVA_UNITY OR name IN_LIST ZORVA_UNITY_TARGETS_OFF)
    return()
  endif()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/unity)
  set(kept "")
  set(pending "")
  foreach(src IN LISTS ${var})
    file(RELATIVE_PATH from_top ${CMAKE_SOURCE_DIR} ${src})
    _zorva_own_flags(own ${src})
    if(src MATCHES "\\.cpp$" AND NOT own AND NOT from_top IN_LIST ZORVA_UNITY_ALONE)
      list(APPEND pending ${src})
    else()
      list(APPEND kept ${src})
    endif()
  endforeach()
  # A source's own compile options must be set before its target is made, or they would be
  # lost in its batch: checked when the folder's CMakeLists is done.
  set_property(DIRECTORY APPEND PROPERTY ZORVA_UNITY_BATCHED ${pending})
  get_property(checked DIRECTORY PROPERTY ZORVA_UNITY_CHECKED)
  if(NOT checked)
    set_property(DIRECTORY PROPERTY ZORVA_UNITY_CHECKED ON)
    cmake_language(DEFER CALL _zorva_unity_check)
  endif()
  list(SORT pending)
  # Batches in path order (sources of one folder share most headers); a source whose name
  # is taken in the batch being filled, or of another group than its first source, waits for
  # the next one.
  set(batches "")
  while(pending)
    set(text "")
    set(taken "")
    set(n 0)
    set(rest "")
    foreach(src IN LISTS pending)
      file(RELATIVE_PATH from_top ${CMAKE_SOURCE_DIR} ${src})
      set(names ${_zorva_unity_names_${from_top}})
      set(group "${_zorva_unity_group_${from_top}}")
      if(n EQUAL 0)
        set(batch_group "${group}")
      endif()
      set(clash FALSE)
      if(NOT group STREQUAL batch_group)
        set(clash TRUE)
      endif()
      foreach(nm IN LISTS names)
        if(nm IN_LIST taken)
          set(clash TRUE)
        endif()
      endforeach()
      if(clash OR n EQUAL ZORVA_UNITY_BATCH_SIZE)
        list(APPEND rest ${src})
        continue()
      endif()
      file(RELATIVE_PATH rel ${out_dir} ${src})
      string(APPEND text "#include \"${rel}\"\n")
      list(APPEND taken ${names})
      math(EXPR n "${n} + 1")
    endforeach()
    _zorva_unity_write(${out_dir} ${name} "${text}" batches)
    set(pending ${rest})
  endwhile()
  set(${var} ${batches} ${kept} PARENT_SCOPE)
endfunction()
