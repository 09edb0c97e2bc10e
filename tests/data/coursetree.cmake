# The course tree model and the media item's record, from recorded replies.
kx_add_gtest(data_coursetree_test SOURCES coursetree_test.cpp LIBS kxclient)

# The same tests against a sanitizer build of the client library, since the parsers read what
# the service sends.
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Network Concurrent)
if(NOT TARGET kxclient_coursetree_asan)
  kx_sanitized_copy(kxclient_coursetree_asan kxclient)
  set_target_properties(kxclient_coursetree_asan PROPERTIES AUTOMOC ON)
endif()
kx_add_gtest(data_coursetree_asan_test SOURCES coursetree_test.cpp LIBS kxclient_coursetree_asan SANITIZE)
# fontconfig keeps a cache block for the process (the row-state test makes labels).
set_tests_properties(data_coursetree_asan_test PROPERTIES ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen;QT_FONT_DPI=96;ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/coursetree_lsan.supp")
