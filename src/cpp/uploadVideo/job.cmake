# The ordinary-course job: the job manager AddVideoMgr with its per-file steps. The media item
# (data/videodata) is its other half; both need the upload engine, the object-storage client
# and libavformat (play time of an added file).
pkg_check_modules(KX_JOB_AV REQUIRED IMPORTED_TARGET GLOBAL libavformat libavutil)
list(APPEND KX_CLIENT_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/uploadVideo/filejobstate.h
  ${CMAKE_CURRENT_SOURCE_DIR}/uploadVideo/jobnames.h
  ${CMAKE_CURRENT_SOURCE_DIR}/uploadVideo/addvideomgr.cpp
)
list(APPEND KX_CLIENT_LIBS kxupload awslib PkgConfig::KX_JOB_AV)
