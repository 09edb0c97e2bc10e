# The catalogue requests and the request dispatcher against the stand-in course service.
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Widgets Concurrent)
kx_add_gtest(net_catalogue_test SOURCES catalogue_test.cpp LIBS kxclient kx_test_support)
kx_add_gtest(net_netmgr_test SOURCES netmgr_test.cpp LIBS kxclient kx_test_support)
# The test receiver is a QObject with reply slots called by name.
set_target_properties(net_netmgr_test PROPERTIES AUTOMOC ON)
