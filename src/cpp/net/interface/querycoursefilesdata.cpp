/*
 * Posts the account id and one node uuid to the course-files path; here the reply is only checked
 * to be JSON.
 */
#include "net/interface/querycoursefilesdata.h"

#include "wire/cataloguenames.h"
#include "net/interface/cataloguerequest.h"
#include "wire/jsonhelpers.h"

namespace cat = kx::proto::catalogue;

bool QueryCourseFilesData::request(const QString &nodeUuid, std::string *reply)
{
    Json::Value body(Json::objectValue);
    body[kx::proto::kAccountId] = kx::catalogue::accountId();
    body[cat::kNodeUuidRef] = utf8FromQString(nodeUuid);
    // The body is built first, but nothing is posted unless ensureServerConfig succeeds.
    return ensureServerConfig() && postParsed(cat::kPathQueryCourseFiles, body, reply);
}
