# Upload-session requests of cover and sliced-course uploads for the kxclient library.
list(APPEND KX_CLIENT_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/net/kxs_api/kxsnames.h
  ${CMAKE_CURRENT_SOURCE_DIR}/net/kxs_api/kxsrequest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/kxs_api/kxs_querycoveruploadargs.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/kxs_api/coveruploadsessionnet.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/kxs_api/kxs_querysplitargs.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/kxs_api/startuploadsessionnet.cpp
)
