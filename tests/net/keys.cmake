# Key, upload-way and upload-session requests against the stand-in course service.
kx_add_gtest(net_upload_requests_test
  SOURCES upload_requests_test.cpp upload_sessions_test.cpp
  LIBS kxclient kx_test_support)
