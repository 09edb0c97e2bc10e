# The boundary of a shipped shared library: one rule for all of them.
#
#  - Everything compiles with hidden visibility; the library marks its interface with its own API
#    macro, defined from KX_EXPORT/KX_IMPORT of cmake/include/kx-export.h and keyed on a define
#    that only the library's build sets.
#  - A list of the exported names (an allow-list: the names as `nm -DC` prints them, one a line,
#    and/or the functions a public header declares with the API macro) is the boundary. The linker
#    gets a version script written from that list, so what the compiler lets through (template
#    code of the C++ library, symbols of static libraries linked in) stays inside.
#  - An export test compares the built library's dynamic symbols with the list: an extra name and
#    a missing one both fail it.
#
# Included by KxCommon.cmake to define the functions; run with -P it is the export test itself:
#   cmake -DLIB=<library> -DALLOWLIST=<file> [-DHEADER=<header> -DMACRO=<name>] -P KxExports.cmake
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.20)
endif()

# kx_export_names(<out> [ALLOWLIST <file>] [HEADER <file> MACRO <name>]): the names of a boundary.
# In the header, a declaration counts when its line begins with the macro, as in
#   FK_API void fk_log(int level, const char* format, ...)
function(kx_export_names out)
  cmake_parse_arguments(N "" "ALLOWLIST;HEADER;MACRO" "" ${ARGN})
  set(names)
  if(N_ALLOWLIST)
    file(STRINGS ${N_ALLOWLIST} lines)
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      if(line STREQUAL "" OR line MATCHES "^#")
        continue()
      endif()
      list(APPEND names "${line}")
    endforeach()
  endif()
  if(N_HEADER)
    if(NOT N_MACRO)
      message(FATAL_ERROR "kx_export_names: HEADER needs MACRO")
    endif()
    file(STRINGS ${N_HEADER} lines REGEX "^${N_MACRO} ")
    foreach(line IN LISTS lines)
      if(line MATCHES "^${N_MACRO} [^;(]*[ *]([A-Za-z_][A-Za-z_0-9]*)\\(")
        list(APPEND names "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endif()
  list(REMOVE_DUPLICATES names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND nm -D -C --defined-only ${LIB} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIB}")
  endif()
  kx_export_names(allowed ALLOWLIST "${ALLOWLIST}" HEADER "${HEADER}" MACRO "${MACRO}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(exported)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]+ [A-Za-z] (.+)$")
      list(APPEND exported "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  # Constructors and destructors come in several variants that print alike.
  list(REMOVE_DUPLICATES exported)
  set(bad 0)
  foreach(name IN LISTS exported)
    if(NOT name IN_LIST allowed)
      message("exported but not on the list: ${name}")
      math(EXPR bad "${bad} + 1")
    endif()
  endforeach()
  foreach(name IN LISTS allowed)
    if(NOT name IN_LIST exported)
      message("on the list but not exported: ${name}")
      math(EXPR bad "${bad} + 1")
    endif()
  endforeach()
  if(bad GREATER 0)
    message(FATAL_ERROR "${bad} export problem(s) in ${LIB}")
  endif()
  list(LENGTH exported count)
  message("${LIB} exports exactly its ${count} listed names")
  return()
endif()

add_library(kx_export INTERFACE)
target_include_directories(kx_export INTERFACE ${CMAKE_CURRENT_LIST_DIR}/include)
set(KX_EXPORTS_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

# kx_export_boundary(<target> [BUILDING <define>] [OBJECTS <object-library>...]
#                    [ALLOWLIST <file>] [HEADER <file> MACRO <name>] [VERSION_SCRIPT <file>])
# Puts a shared library (or a module) under the rule above. OBJECTS are the object libraries its
# code is compiled in, when it is linked from them; they get the hidden visibility and the
# define. Without VERSION_SCRIPT the script is written from the list into the build tree.
function(kx_export_boundary target)
  cmake_parse_arguments(E "" "BUILDING;ALLOWLIST;HEADER;MACRO;VERSION_SCRIPT" "OBJECTS" ${ARGN})
  foreach(t IN ITEMS ${target} ${E_OBJECTS})
    target_compile_options(${t} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
    target_link_libraries(${t} PUBLIC kx_export)
    if(E_BUILDING)
      target_compile_definitions(${t} PRIVATE ${E_BUILDING})
    endif()
  endforeach()

  set(script ${E_VERSION_SCRIPT})
  if(NOT script)
    kx_export_names(names ALLOWLIST "${E_ALLOWLIST}" HEADER "${E_HEADER}" MACRO "${E_MACRO}")
    set(c_names)
    set(cxx_names)
    foreach(name IN LISTS names)
      if(name MATCHES "[(:]" OR name MATCHES "^(vtable|typeinfo|VTT) ")
        string(APPEND cxx_names "      \"${name}\";\n")
      else()
        string(APPEND c_names "    ${name};\n")
      endif()
    endforeach()
    set(body "/* Written by the build from the library's list of exported names. */\n{\n  global:\n${c_names}")
    if(cxx_names)
      string(APPEND body "    extern \"C++\" {\n${cxx_names}    };\n")
    endif()
    string(APPEND body "  local:\n    *;\n};\n")
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
    # Rewritten only when the text changes, so that a configure run does not relink the library.
    file(CONFIGURE OUTPUT ${script} CONTENT "${body}" @ONLY)
    foreach(input IN ITEMS ${E_ALLOWLIST} ${E_HEADER})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${input})
    endforeach()
  endif()
  target_link_options(${target} PRIVATE -Wl,--version-script=${script} -Wl,--no-undefined)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})

  # What the export test compares the built library with.
  set_target_properties(${target} PROPERTIES
    KX_EXPORT_ALLOWLIST "${E_ALLOWLIST}" KX_EXPORT_HEADER "${E_HEADER}" KX_EXPORT_MACRO "${E_MACRO}")
endfunction()

# kx_add_export_test(<target>): the test <target>_exports that holds the built library to the
# list given to kx_export_boundary.
function(kx_add_export_test target)
  get_target_property(allowlist ${target} KX_EXPORT_ALLOWLIST)
  get_target_property(header ${target} KX_EXPORT_HEADER)
  get_target_property(macro ${target} KX_EXPORT_MACRO)
  string(REPLACE "-" "_" name "${target}_exports")
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:${target}> "-DALLOWLIST=${allowlist}" "-DHEADER=${header}"
            "-DMACRO=${macro}" -P ${KX_EXPORTS_SCRIPT})
endfunction()
