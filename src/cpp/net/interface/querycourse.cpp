#include "net/interface/querycourse.h"

#include "data/accountinfo.h"
#include "wire/cataloguenames.h"
#include "net/interface/cataloguerequest.h"
#include "data/datamgr.h"
#include "wire/jsonhelpers.h"

namespace cat = kx::proto::catalogue;

bool QueryCourse::request(int accountId, std::string *reply)
{
    Json::Value body(Json::objectValue);
    body[kx::proto::kAccountId] = accountId;
    body[cat::kQuerySource] = cat::kQuerySourceValue;
    Json::Value root;
    if (!ensureServerConfig() || !postParsed(cat::kPathQueryCourse, body, reply, &root))
        return false;
    // A reply without the list still replaces the tree: the account then has none.
    kx2::DataMgr::instance()->account()->buildCourseTree(jsonGetObject(root, cat::kCourseList));
    return true;
}
