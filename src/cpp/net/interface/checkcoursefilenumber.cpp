/*
 * Posts the course id to the check-course-file path once the server configuration is ensured,
 * leaving the reply text in *reply.
 */
#include "net/interface/checkcoursefilenumber.h"

#include "wire/cataloguenames.h"
#include "net/interface/cataloguerequest.h"

namespace cat = kx::proto::catalogue;

bool CheckCourseFileNumber::request(int courseId, std::string *reply)
{
    Json::Value body(Json::objectValue);
    body[cat::kCourseId] = courseId;
    return ensureServerConfig() && postParsed(cat::kPathCheckCourseFile, body, reply);
}
