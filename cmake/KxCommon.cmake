# Shared helpers for the project's targets.

# Warnings every target of ours builds with.
function(kx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

# kx_sanitized_copy(<new-target> <library-target>): a static copy of a library built with
# AddressSanitizer and UndefinedBehaviorSanitizer, so that tests of code that parses outside
# input (container readers, reply parsers) also run under the sanitizers in CI.
set(KX_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
function(kx_sanitized_copy new lib)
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
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FONT_DPI=96;ASAN_OPTIONS=detect_leaks=1;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1"
    TIMEOUT 600)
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
