# Writes Acknowledgements.html: the notices of everything the programs carry or link.
#   cmake -D PROGRAMS="a;b" -D CARRIED="Title|package or licence file|what it is;…" -D OUT=file -P acknowledgements.cmake
# The linked libraries are read from the built programs (ldd, so the libraries they pull in
# count too) and traced to their Debian packages, whose copyright files hold the notices; the
# carried parts (embedded faces, libraries compiled in) are listed by the build.
cmake_minimum_required(VERSION 3.25)

# The names people know the packages by; a package not listed shows under its own name.
set(known
  "libc6|GNU C Library" "libstdc++6|GNU C++ Library" "libgcc-s1|GCC runtime library"
  "zlib1g|zlib" "libpng16-16|libpng" "libfreetype6|FreeType" "libzstd1|zstd" "liblz4-1|LZ4"
  "libsnappy1v5|Snappy" "libtbb12|oneTBB" "libtbbmalloc2|oneTBB memory allocator" "libxxhash0|xxHash"
  "libfmt9|fmt" "libvulkan1|Vulkan loader" "libglfw3|GLFW" "libstb0|stb" "libbrotli1|Brotli"
  "libx11-6|Xlib" "libxcb1|XCB" "libxau6|X authorisation library" "libxdmcp6|X display manager control library"
  "libbsd0|libbsd" "libmd0|libmd")

function(display_name package out)
  set(${out} ${package} PARENT_SCOPE)
  foreach(entry IN LISTS known)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 p)
    list(GET parts 1 name)
    if(p STREQUAL package)
      set(${out} ${name} PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

function(html_escape text out)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The package that owns a library file: merged /usr means the same file has two names.
function(owning_package path out)
  set(${out} "" PARENT_SCOPE)
  file(REAL_PATH ${path} real)
  set(candidates ${path} ${real})
  foreach(p ${path} ${real})
    if(p MATCHES "^/usr/")
      string(REGEX REPLACE "^/usr" "" bare ${p})
      list(APPEND candidates ${bare})
    else()
      list(APPEND candidates /usr${p})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES candidates)
  foreach(c IN LISTS candidates)
    execute_process(COMMAND dpkg-query -S ${c} OUTPUT_VARIABLE found ERROR_QUIET RESULT_VARIABLE rc)
    if(rc EQUAL 0 AND found MATCHES "^([^:,]+)")
      set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# package -> sonames and programs, from every program's libraries.
set(packages)
foreach(program IN LISTS PROGRAMS)
  get_filename_component(program_name ${program} NAME)
  execute_process(COMMAND ldd ${program} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ldd ${program} failed")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*([^ \t]+) => (/[^ \t]+)")
      set(soname ${CMAKE_MATCH_1})
      set(path ${CMAKE_MATCH_2})
    elseif(line MATCHES "^[ \t]*(/[^ \t]+)")
      set(path ${CMAKE_MATCH_1})
      get_filename_component(soname ${path} NAME)
    else()
      continue()
    endif()
    owning_package(${path} package)
    if(package STREQUAL "")
      set(package "${soname}")  # not from a package: listed by its file name
    endif()
    string(MAKE_C_IDENTIFIER "${package}" key)
    list(APPEND packages ${package})
    list(APPEND sonames_${key} ${soname})
    list(APPEND users_${key} ${program_name})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES packages)

set(sections)  # "sort key|id", each section's HTML in section_<id>
set(n 0)
function(add_section title what source notice)
  math(EXPR id "${n} + 1")
  set(n ${id} PARENT_SCOPE)
  html_escape("${title}" t)
  html_escape("${what}" w)
  html_escape("${source}" s)
  html_escape("${notice}" body)
  string(TOLOWER "${title}" sort)
  set(section_${id} "<section id=\"s${id}\">\n<h2>${t}</h2>\n<p class=\"what\">${w}</p>\n<p class=\"source\">${s}</p>\n<pre>${body}</pre>\n</section>\n" PARENT_SCOPE)
  set(sections ${sections} "${sort}|${id}" PARENT_SCOPE)
endfunction()

function(copyright_of package out)
  set(file /usr/share/doc/${package}/copyright)
  if(EXISTS ${file})
    file(READ ${file} text)
  else()
    set(text "No copyright file is installed for ${package}.")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

foreach(entry IN LISTS CARRIED)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 title)
  list(GET parts 1 origin)
  list(GET parts 2 what)
  if(IS_ABSOLUTE "${origin}")
    file(READ ${origin} notice)
    get_filename_component(base ${origin} NAME)
    set(source "Carried in the programs; licence: ${base}")
  else()
    copyright_of(${origin} notice)
    set(source "Carried in the programs, from the Debian package ${origin}")
  endif()
  add_section("${title}" "${what}" "${source}" "${notice}")
endforeach()

foreach(package IN LISTS packages)
  string(MAKE_C_IDENTIFIER "${package}" key)
  set(so ${sonames_${key}})
  set(by ${users_${key}})
  list(REMOVE_DUPLICATES so)
  list(REMOVE_DUPLICATES by)
  list(SORT so)
  list(SORT by)
  list(JOIN so ", " so_text)
  list(JOIN by ", " by_text)
  display_name(${package} title)
  copyright_of(${package} notice)
  add_section("${title}" "Linked: ${so_text} (by ${by_text})" "From the Debian package ${package}" "${notice}")
endforeach()

list(SORT sections)
set(contents "")
set(bodies "")
foreach(entry IN LISTS sections)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 1 id)
  string(REGEX MATCH "<h2>([^<]*)</h2>" heading "${section_${id}}")
  string(APPEND contents "<li><a href=\"#s${id}\">${CMAKE_MATCH_1}</a></li>\n")
  string(APPEND bodies "${section_${id}}")
endforeach()

file(WRITE ${OUT}.part "<!DOCTYPE html>
<html lang=\"en\">
<head>
<meta charset=\"utf-8\">
<title>Zorva: Acknowledgements</title>
<style>
body { font: 15px/1.5 system-ui, sans-serif; max-width: 56rem; margin: 2rem auto; padding: 0 1rem; color: #1d1d1f; }
h1 { font-weight: 600; } h2 { margin-top: 2.5rem; border-top: 1px solid #ddd; padding-top: 1rem; }
.what, .source { margin: 0.2rem 0; color: #555; }
pre { white-space: pre-wrap; font-size: 12px; background: #f6f6f6; padding: 0.8rem; border-radius: 4px; }
ul.toc { columns: 3; }
</style>
</head>
<body>
<h1>Acknowledgements</h1>
<p>Zorva is built on the work of others. These are the notices and licences of the libraries and typefaces
the programs carry, and of the libraries they link, as their packages state them.</p>
<ul class=\"toc\">
${contents}</ul>
${bodies}</body>
</html>
")
file(RENAME ${OUT}.part ${OUT})
