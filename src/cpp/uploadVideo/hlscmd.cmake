# The sliced-course media tools: the ffprobe probe and the HLS command runner with its
# watermarked copies.
list(APPEND KX_CLIENT_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/uploadVideo/mp4cmdctx.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/uploadVideo/hlscmdctx.cpp
)
