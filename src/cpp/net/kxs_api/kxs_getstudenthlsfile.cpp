/*
 * Posts the file's hls_id as the only member of the body to the student-files path and returns the
 * parsed reply text.
 */
#include "net/kxs_api/kxs_getstudenthlsfile.h"

#include "wire/cataloguenames.h"
#include "net/interface/cataloguerequest.h"

namespace cat = kx::proto::catalogue;

bool KXS_GetStudentHlsFile::request(int hlsId, std::string *reply)
{
    Json::Value body(Json::objectValue);
    body[cat::kFileHlsId] = hlsId;
    return postParsed(cat::kPathKxsStudentFiles, body, reply);
}
