# The sliced-course media tools: the ffprobe probe and the HLS command runner with its
# watermarked copies.
list(APPEND KX_CLIENT_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/uploadVideo/mp4cmdctx.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/uploadVideo/hlscmdctx.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/uploadVideo/hlswatermark.cpp
)

# The watermark pass reads kx_watermark.png and font.ttf beside the program (ffmpeg finds the
# font in its working folder, the application folder). The font is Debian's DejaVu Sans.
find_file(KX_WATERMARK_FONT DejaVuSans.ttf
  PATHS /usr/share/fonts/truetype/dejavu
  NO_DEFAULT_PATH)
if(NOT KX_WATERMARK_FONT)
  message(WARNING "DejaVuSans.ttf not found (package fonts-dejavu-core): watermark passes will fail")
endif()
set(KX_WATERMARK_DATA
  ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/kx_watermark.png)
add_custom_command(OUTPUT ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/kx_watermark.png
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/resources/kx_watermark.png
          ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/kx_watermark.png
  DEPENDS ${PROJECT_SOURCE_DIR}/resources/kx_watermark.png
  VERBATIM)
if(KX_WATERMARK_FONT)
  list(APPEND KX_WATERMARK_DATA ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/font.ttf)
  add_custom_command(OUTPUT ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/font.ttf
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${KX_WATERMARK_FONT} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/font.ttf
    DEPENDS ${KX_WATERMARK_FONT}
    VERBATIM)
endif()
add_custom_target(kx_watermark_data ALL DEPENDS ${KX_WATERMARK_DATA})
