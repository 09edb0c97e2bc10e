# The ffprobe probe and the HLS command runner, against the real ffprobe and ffmpeg on clips
# made per run and against fake scripts that record their arguments.
kx_add_gtest(uploadvideo_hlscmd_test
  SOURCES mp4cmdctx_test.cpp hlscmdctx_test.cpp
  LIBS kxclient)
# The watermark passes read their picture and font beside the test program.
add_dependencies(uploadvideo_hlscmd_test kx_watermark_data)
