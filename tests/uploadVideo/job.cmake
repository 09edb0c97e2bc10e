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

# ffmpeg cannot be missing on a machine that has it installed, so the missing-tool case runs
# again in a private mount namespace whose /usr/bin holds links to everything but ffmpeg; the
# clips are made with the real one, named through KX_JOB_TEST_FFMPEG. Where user namespaces
# are not allowed the case runs as is and skips.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/job_no_ffmpeg.sh [=[
#!/bin/sh
bin="$1"
filter='--gtest_filter=*MissingFfmpeg*'
if ! unshare -rm true 2>/dev/null; then
  exec "$bin" "$filter"
fi
real=$(mktemp -d)
unshare -rm sh -c '
  real="$1"; bin="$2"; filter="$3"
  mount --bind /usr/bin "$real" || exit 1
  mount -t tmpfs tmpfs /usr/bin || exit 1
  "$real/ln" -s "$real"/* /usr/bin/ || exit 1
  "$real/rm" -f /usr/bin/ffmpeg
  KX_JOB_TEST_FFMPEG="$real/ffmpeg" exec "$bin" "$filter"
' sh "$real" "$bin" "$filter"
rc=$?
rmdir "$real" 2>/dev/null
exit $rc
]=])
add_test(NAME uploadvideo_job_no_ffmpeg_test
  COMMAND sh ${CMAKE_CURRENT_BINARY_DIR}/job_no_ffmpeg.sh $<TARGET_FILE:uploadvideo_job_test>)
set_tests_properties(uploadvideo_job_no_ffmpeg_test PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FONT_DPI=96"
  TIMEOUT 120)
