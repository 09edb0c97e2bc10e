# The media item's callbacks (row slots queued to the GUI thread, upload-file values, KX8 block
# keys) and the job manager's file admission.
kx_add_gtest(uploadvideo_videodata_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/videodata_item_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/admission_test.cpp
  LIBS kxclient kx_test_support Qt5::Widgets)
target_include_directories(uploadvideo_videodata_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/net)
