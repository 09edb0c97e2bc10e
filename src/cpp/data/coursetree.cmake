# The course tree model and the media item's service record.
list(APPEND KX_CLIENT_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/data/basedata.h
  ${CMAKE_CURRENT_SOURCE_DIR}/data/coursetree.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/data/videodata.cpp
)
