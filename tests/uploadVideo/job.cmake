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
# The container helpers shared with the encryption tests name that suite's fixture folder.
target_compile_definitions(uploadvideo_job_fixture PUBLIC
  KX_ENCRYPT_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/encrypt/data")
kx_warnings(uploadvideo_job_fixture)

kx_add_gtest(uploadvideo_job_harness_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/job_harness_test.cpp
  LIBS uploadvideo_job_fixture)

# The batch of the process-wide manager over every mode and way, its stops, resumption and
# failures.
kx_add_gtest(uploadvideo_job_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/job_pipeline_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/job_stop_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/job_failure_test.cpp
  LIBS uploadvideo_job_fixture)

# The client library's start-up wiring, in a program that never makes the job manager (the
# manager used to install it, which would hide a missing start-up call).
kx_add_gtest(uploadvideo_job_clientinit_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/job_clientinit_test.cpp
  LIBS uploadvideo_job_fixture)

