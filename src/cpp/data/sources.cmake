# Files of src/cpp/data for the kxclient library: a plain list, add new files below.
list(APPEND KX_CLIENT_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/data/accountinfo.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/data/datamgr.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/data/dpiscale.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/data/prompt.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/data/versioninfo.cpp
)
list(APPEND KX_CLIENT_LIBS bridge kxos PkgConfig::JSONCPP)
