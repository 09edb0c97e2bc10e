# Start-up of the client library: the wiring between the upload engine and the account.
list(APPEND KX_CLIENT_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/data/clientinit.cpp
)
list(APPEND KX_CLIENT_LIBS kxupload)
