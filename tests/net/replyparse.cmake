# Reply parsing against damaged and hostile texts; the texts live in data/ beside this file.
kx_add_gtest(net_replyparse_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/replyparse_test.cpp LIBS kxclient)
