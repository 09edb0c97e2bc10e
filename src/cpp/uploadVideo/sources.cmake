# The media tools of the upload pipeline: child processes, the ffmpeg runner of a media item,
# HLS slicing and the HLS segment cipher.
list(APPEND KX_CLIENT_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/uploadVideo/ffmpegrunner.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/uploadVideo/videosolution.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/uploadVideo/hlsslice.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/uploadVideo/hlsencoder.cpp
)
list(APPEND KX_CLIENT_LIBS kxos)
