# The catalogue requests and the request dispatcher against the stand-in course service.
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Widgets Concurrent)
kx_add_gtest(net_catalogue_test SOURCES catalogue_test.cpp LIBS kxclient kx_test_support)
kx_add_gtest(net_netmgr_test SOURCES netmgr_test.cpp LIBS kxclient kx_test_support)
# The test receiver is a QObject with reply slots called by name.
set_target_properties(net_netmgr_test PROPERTIES AUTOMOC ON)

# The dispatcher's tests again with the client library and the tests under the sanitizers.
if(NOT TARGET kxclient_coursetree_asan)
  find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Network Concurrent)
  kx_sanitized_copy(kxclient_coursetree_asan kxclient)
  set_target_properties(kxclient_coursetree_asan PROPERTIES AUTOMOC ON)
endif()
kx_add_gtest(net_netmgr_asan_test SOURCES netmgr_test.cpp LIBS kxclient_coursetree_asan kx_test_support SANITIZE)
set_target_properties(net_netmgr_asan_test PROPERTIES AUTOMOC ON)
set_tests_properties(net_netmgr_asan_test PROPERTIES ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen;QT_FONT_DPI=96;ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/data/coursetree_lsan.supp")
