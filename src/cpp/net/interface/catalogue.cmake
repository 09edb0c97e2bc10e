# Catalogue requests: course queries, catalogue editing, file registration and deletion, the
# file-limit check, updates, moves and ordering.
list(APPEND KX_CLIENT_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/net/interface/cataloguenames.h
  ${CMAKE_CURRENT_SOURCE_DIR}/net/interface/cataloguerequest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/interface/querycourse.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/interface/querycoursedetaildata.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/interface/querycoursefilesdata.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/interface/addcoursedata.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/interface/addfiledata.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/interface/deletecoursedata.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/interface/deletefiledata.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/interface/checkcoursefilenumber.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/interface/updatecoursedata.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/interface/updatefiledata.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/interface/updateorderfile.cpp
)
