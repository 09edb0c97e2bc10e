# Shared helpers for the project's targets.

# Warnings every target of ours builds with.
function(kx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

# kx_sanitized_copy(<new-target> <library-target>): a static copy of a library built with
# AddressSanitizer and UndefinedBehaviorSanitizer, so that tests of code that parses outside
# input (container readers, reply parsers) also run under the sanitizers in CI.
set(KX_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

# KX_SANITIZE=ON builds every target of ours under the same two sanitizers: libraries, plug-ins
# opened with dlopen, the C hosts and the programs the tests start, so every process the suite
# runs carries the sanitizer runtime from its start (Qt, ffmpeg's and the other system libraries
# stay as Debian ships them). scripts/sanitize.sh configures, builds and runs such a tree.
option(KX_SANITIZE "Build every target under AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(KX_SANITIZE)
  add_compile_options(${KX_SANITIZE_FLAGS})
  add_link_options(${KX_SANITIZE_FLAGS})
  # What each test excluded from the sanitized run says about why, for scripts/sanitize.sh.
  set(KX_NOT_SANITIZED_LIST ${CMAKE_BINARY_DIR}/not-sanitized.txt)
  file(WRITE ${KX_NOT_SANITIZED_LIST} "")
  # The programs of the tests labelled "sanitize_ci" (see kx_sanitized_in_ci).
  add_custom_target(sanitize_ci)
endif()

# kx_sanitized_in_ci(TESTS <test>... [TARGETS <target>...]): in a KX_SANITIZE tree, the tests of
# the code that reads outside input (files, replies, reports) carry the label "sanitize_ci", and
# their programs plus the given targets (programs and plug-ins they start or open) are built by
# the target sanitize_ci, so that scripts/sanitize.sh --ci builds and runs that share alone.
# Each test's program is the target of the same name. Outside such a tree it does nothing.
function(kx_sanitized_in_ci)
  cmake_parse_arguments(C "" "" "TESTS;TARGETS" ${ARGN})
  if(NOT KX_SANITIZE)
    return()
  endif()
  foreach(t IN LISTS C_TESTS)
    set_property(TEST ${t} APPEND PROPERTY LABELS sanitize_ci)
    add_dependencies(sanitize_ci ${t})
  endforeach()
  if(C_TARGETS)
    add_dependencies(sanitize_ci ${C_TARGETS})
  endif()
endfunction()

# kx_not_under_sanitizers(TESTS <test>... [TARGETS <target>...] REASON <text>): in a KX_SANITIZE
# tree, tests that cannot run under AddressSanitizer by their nature carry the label
# "not_sanitized" (scripts/sanitize.sh leaves them out and prints the reason), and the targets
# only they use are left out of the default build. Outside such a tree it does nothing.
function(kx_not_under_sanitizers)
  cmake_parse_arguments(N "" "REASON" "TESTS;TARGETS" ${ARGN})
  if(NOT KX_SANITIZE)
    return()
  endif()
  if(NOT N_REASON)
    message(FATAL_ERROR "kx_not_under_sanitizers: a REASON is required")
  endif()
  foreach(t IN LISTS N_TESTS)
    set_property(TEST ${t} APPEND PROPERTY LABELS not_sanitized)
    file(APPEND ${KX_NOT_SANITIZED_LIST} "${t}: ${N_REASON}\n")
  endforeach()
  foreach(t IN LISTS N_TARGETS)
    set_target_properties(${t} PROPERTIES EXCLUDE_FROM_ALL ON)
  endforeach()
endfunction()
# In a KX_SANITIZE tree the library itself is already sanitized: a static one stands in for its
# copy, an object library's objects are archived once more, and only a shared library (whose
# internals its tests reach past the exports) is compiled again.
function(kx_sanitized_copy new lib)
  get_target_property(type ${lib} TYPE)
  if(KX_SANITIZE AND type STREQUAL "STATIC_LIBRARY")
    add_library(${new} INTERFACE)
    target_link_libraries(${new} INTERFACE ${lib})
    return()
  endif()
  if(KX_SANITIZE AND type STREQUAL "OBJECT_LIBRARY")
    add_library(${new} STATIC $<TARGET_OBJECTS:${lib}>)
  else()
    get_target_property(srcs ${lib} SOURCES)
    get_target_property(dir ${lib} SOURCE_DIR)
    set(abs)
    foreach(s IN LISTS srcs)
      if(IS_ABSOLUTE ${s})
        list(APPEND abs ${s})
      else()
        list(APPEND abs ${dir}/${s})
      endif()
    endforeach()
    add_library(${new} STATIC ${abs})
  endif()
  get_target_property(inc ${lib} INCLUDE_DIRECTORIES)
  get_target_property(iinc ${lib} INTERFACE_INCLUDE_DIRECTORIES)
  get_target_property(libs ${lib} LINK_LIBRARIES)
  get_target_property(ilibs ${lib} INTERFACE_LINK_LIBRARIES)
  if(inc)
    target_include_directories(${new} PRIVATE ${inc})
  endif()
  if(iinc)
    target_include_directories(${new} PUBLIC ${iinc})
  endif()
  if(libs)
    target_link_libraries(${new} PRIVATE ${libs})
  endif()
  if(ilibs)
    target_link_libraries(${new} PUBLIC ${ilibs})
  endif()
  target_compile_options(${new} PRIVATE ${KX_SANITIZE_FLAGS})
  target_link_options(${new} PUBLIC ${KX_SANITIZE_FLAGS})
endfunction()

# kx_add_gtest(<name> SOURCES ... LIBS ... [SANITIZE]): one GoogleTest program registered with
# ctest; tests find their generated files under the build tree's test-data folder.
function(kx_add_gtest name)
  cmake_parse_arguments(T "SANITIZE" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  kx_warnings(${name})
  if(T_SANITIZE)
    target_compile_options(${name} PRIVATE ${KX_SANITIZE_FLAGS})
    target_link_options(${name} PRIVATE ${KX_SANITIZE_FLAGS})
  endif()
  add_test(NAME ${name} COMMAND ${name})
  # The limit only catches a hung program. Under the sanitizers our code runs several times
  # slower (the repair tests take about five times as long), so a sanitized tree allows more.
  set(timeout 600)
  if(KX_SANITIZE)
    set(timeout 1800)
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FONT_DPI=96;ASAN_OPTIONS=detect_leaks=1;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1"
    TIMEOUT ${timeout})
endfunction()

# kx_add_gui_test(<name> SOURCES ... LIBS ... [XVFB]): a GoogleTest program of windows, run under
# the offscreen platform at 96 dpi like kx_add_gtest. With XVFB a second entry <name>_xvfb runs
# its screenshot cases (test names containing "Screenshot") on a real X server, saving the
# pictures into <build>/screenshots and checking what is drawn in them. Each entry has an X
# server of its own that picks a free display number itself (tests/support/with_xvfb.sh); the
# entries still take turns (RESOURCE_LOCK) so that their screenshots do not compete for the
# machine with each other.
function(kx_add_gui_test name)
  cmake_parse_arguments(T "XVFB" "" "SOURCES;LIBS" ${ARGN})
  kx_add_gtest(${name} SOURCES ${T_SOURCES} LIBS ${T_LIBS})
  if(T_XVFB)
    add_test(NAME ${name}_xvfb
      COMMAND ${PROJECT_SOURCE_DIR}/tests/support/with_xvfb.sh --screen 1920x1080x24 --
              $<TARGET_FILE:${name}> --gtest_filter=*Screenshot*)
    set_tests_properties(${name}_xvfb PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=xcb;QT_FONT_DPI=96;KX_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots"
      RESOURCE_LOCK xvfb
      TIMEOUT 600)
  endif()
endfunction()

# The boundary of every shipped shared library: hidden by default, a list of exported names, an
# export test (kx_export_boundary, kx_add_export_test).
include(${CMAKE_CURRENT_LIST_DIR}/KxExports.cmake)
