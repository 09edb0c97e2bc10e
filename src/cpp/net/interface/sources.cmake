# Files of src/cpp/net/interface (the request classes) for the kxclient library: a plain list,
# add new files below.
list(APPEND KX_CLIENT_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/net/interface/checklogin.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/interface/checkloginen2back.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/interface/versioncheck.cpp
)
