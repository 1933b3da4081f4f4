# GLSL shaders compiled to SPIR-V at build time and embedded in a library.
#
#   zorva_embed_shaders(TARGET zorva-gpu NAMESPACE zorva::gpu::shaders HEADER shaders.h
#                       SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/shaders
#                       [OPTIONS <glslc options>]
#                       ENTRIES <entry point>:<module label>:<source file>[:<define>] ...)
#
# OPTIONS default to -O. Programs whose stages must keep every declared input and output
# (so that a vertex stage's outputs always meet the fragment stage's inputs) pass none.
# Each entry compiles one source (its stage from the file's extension) with the define, if
# any, and becomes one table row under its entry-point name (still "main" in the SPIR-V).
# HEADER, generated beside the table, declares NAMESPACE::all() and NAMESPACE::find(entry);
# the target's own sources include it by that name. Every *.glsl in SOURCE_DIR counts as a
# dependency of every entry.

function(zorva_embed_shaders)
  cmake_parse_arguments(S "" "TARGET;NAMESPACE;HEADER;SOURCE_DIR" "ENTRIES;OPTIONS" ${ARGN})
  if(NOT DEFINED S_OPTIONS AND NOT "OPTIONS" IN_LIST S_KEYWORDS_MISSING_VALUES)
    set(S_OPTIONS -O)
  endif()
  set(gen_dir ${CMAKE_CURRENT_BINARY_DIR}/shaders)
  file(MAKE_DIRECTORY ${gen_dir})
  file(GLOB shader_headers CONFIGURE_DEPENDS ${S_SOURCE_DIR}/*.glsl)
  set(incs)
  set(table "")
  foreach(k ${S_ENTRIES})
    string(REPLACE ":" ";" parts ${k})
    list(GET parts 0 entry)
    list(GET parts 1 label)
    list(GET parts 2 src)
    set(defs)
    list(LENGTH parts nparts)
    if(nparts GREATER 3)
      list(GET parts 3 def)
      set(defs -D${def})
    endif()
    set(out ${gen_dir}/${entry}.inc)
    add_custom_command(OUTPUT ${out}
      COMMAND ${GLSLC} --target-env=vulkan1.2 ${S_OPTIONS} -mfmt=num ${defs} -o ${out} ${S_SOURCE_DIR}/${src}
      DEPENDS ${S_SOURCE_DIR}/${src} ${shader_headers}
      COMMENT "glslc ${entry}"
      VERBATIM)
    list(APPEND incs ${out})
    string(APPEND table "  {\"${label}\", \"${entry}\", words_of({\n#include \"${entry}.inc\"\n  })},\n")
  endforeach()
  set(NAMESPACE ${S_NAMESPACE})
  set(HEADER ${S_HEADER})
  get_filename_component(stem ${S_HEADER} NAME_WE)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embedded_shaders.h.in ${gen_dir}/${S_HEADER} @ONLY)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embedded_shaders.cpp.in ${gen_dir}/${stem}.cpp @ONLY)
  zorva_carried(${S_TARGET} ${gen_dir}/${stem}.cpp ${incs})
  target_include_directories(${S_TARGET} PRIVATE ${gen_dir})
  target_include_directories(${S_TARGET}-carried PRIVATE ${gen_dir})
endfunction()
