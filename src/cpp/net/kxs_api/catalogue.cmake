# Sliced-course file requests (structure, files, per-student copies).
list(APPEND KX_CLIENT_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/net/kxs_api/kxs_deletefile.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/kxs_api/kxs_deletestudentkxsfile.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/kxs_api/kxs_getstudenthlsfile.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/kxs_api/kxs_orderfile.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/kxs_api/kxs_querycoursedetaildata.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/kxs_api/kxs_querycoursefiles.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/kxs_api/kxs_updatefile.cpp
)
