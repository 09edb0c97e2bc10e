# Files of src/cpp/net for the kxclient library: a plain list, add new files below.
list(APPEND KX_CLIENT_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/net/jsonhelpers.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/valueqt.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/protocolnames.h
  ${CMAKE_CURRENT_SOURCE_DIR}/net/netbase.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/networkstate.cpp
)
list(APPEND KX_CLIENT_LIBS bridge kxnet kxos PkgConfig::JSONCPP)
