#include "querycoursefilesdata.h"

#include "cataloguenames.h"
#include "cataloguerequest.h"
#include "jsonhelpers.h"

namespace cat = kx::proto::catalogue;

bool QueryCourseFilesData::request(const QString &nodeUuid, std::string *reply)
{
    Json::Value body(Json::objectValue);
    body[kx::proto::kAccountId] = kx::catalogue::accountId();
    body[cat::kNodeUuidRef] = utf8FromQString(nodeUuid);
    return kx::catalogue::post(*this, cat::kPathQueryCourseFiles, body, reply);
}
