# Key and upload-way requests (and their shared helpers) for the kxclient library.
list(APPEND KX_CLIENT_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/net/interface/keynames.h
  ${CMAKE_CURRENT_SOURCE_DIR}/net/interface/requestlog.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/interface/keyrequest.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/interface/getencryptkey.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/interface/getencryptkeyv6.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/interface/getencryptkeyv8A.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/interface/getencryptkeyv8b.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/interface/getencrypttimekeyv8list.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/interface/getuploadtype.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/net/interface/getuploadtoken.cpp
)
