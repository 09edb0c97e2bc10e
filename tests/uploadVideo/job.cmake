# The ordinary-course job end to end: the real ffmpeg on clips made per run, the stand-in
# course service over HTTPS, the stand-in upload servers and s3rver, all on loopback.
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Widgets Concurrent)

add_library(uploadvideo_job_fixture STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/job_fixture.cpp
  ${PROJECT_SOURCE_DIR}/tests/aws/s3proxy.cpp)
target_include_directories(uploadvideo_job_fixture PUBLIC
  ${CMAKE_CURRENT_SOURCE_DIR}
  ${PROJECT_SOURCE_DIR}/tests/net
  ${PROJECT_SOURCE_DIR}/tests/encrypt
  ${PROJECT_SOURCE_DIR}/tests/aws)
target_link_libraries(uploadvideo_job_fixture PUBLIC
  kxclient kxupload awslib kx_test_support kx_upload_servers kx_s3rver
  OpenSSL::Crypto GTest::gtest Qt5::Widgets)
kx_warnings(uploadvideo_job_fixture)

kx_add_gtest(uploadvideo_job_harness_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/job_harness_test.cpp
  LIBS uploadvideo_job_fixture)
