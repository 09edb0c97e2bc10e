#include "querycourse.h"

#include "accountinfo.h"
#include "cataloguenames.h"
#include "cataloguerequest.h"
#include "datamgr.h"
#include "jsonfields.h"

namespace cat = kx::proto::catalogue;

bool QueryCourse::request(int accountId, std::string *reply)
{
    Json::Value body(Json::objectValue);
    body[kx::proto::kAccountId] = accountId;
    body[cat::kQuerySource] = cat::kQuerySourceValue;
    Json::Value root;
    if (!kx::catalogue::post(*this, cat::kPathQueryCourse, body, reply, &root))
        return false;
    // A reply without the list still replaces the tree: the account then has none.
    kx2::DataMgr::instance()->account()->buildCourseTree(kx2::jsonfields::objectOrNull(root, cat::kCourseList));
    return true;
}
