/*
 * Posts the account id and one course uuid to the course-detail path; here the reply is only
 * checked to be JSON.
 */
#include "net/interface/querycoursedetaildata.h"

#include "wire/cataloguenames.h"
#include "net/interface/cataloguerequest.h"
#include "wire/jsonhelpers.h"

namespace cat = kx::proto::catalogue;

bool QueryCourseDetailData::request(const QString &courseUuid, std::string *reply)
{
    Json::Value body(Json::objectValue);
    body[kx::proto::kAccountId] = kx::catalogue::accountId();
    body[cat::kNodeUuidRef] = utf8FromQString(courseUuid);
    // The body is built first, but nothing is posted unless ensureServerConfig succeeds.
    return ensureServerConfig() && postParsed(cat::kPathQueryCourseDetail, body, reply);
}
