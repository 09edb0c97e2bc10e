/*
 * Helpers shared by the catalogue requests, each reading the signed-in account through DataMgr's
 * account record. They cover the account's numbers, the shown/service order conversion, the
 * sliced-course query body, and the free-space correction from a reply.
 */
#include "net/interface/cataloguerequest.h"

#include "data/accountinfo.h"
#include "wire/cataloguenames.h"
#include "data/datamgr.h"
#include "wire/jsonhelpers.h"

namespace cat = kx::proto::catalogue;

namespace kx::catalogue {

int accountId()
{
    return kx2::DataMgr::instance()->account()->accountId();
}

int secondAccountNumber()
{
    return kx2::DataMgr::instance()->account()->secondAccountNumber();
}

int serviceOrder(int shown)
{
    // Subtracting from the same base in both directions makes the function its own inverse:
    // serviceOrder(serviceOrder(n)) is n.
    return cat::kOrderBase - shown;
}

Json::Value slicedCourseBody(int courseId)
{
    Json::Value body(Json::objectValue);
    body[kx::proto::kAccountId] = accountId();
    body[cat::kKxsType] = cat::kCourseTypeSliced;
    body[cat::kCourseId] = courseId;
    return body;
}

bool applyUsedSpace(const Json::Value &reply, bool zeroIsUnknown)
{
    const Json::Value *used = kx2::jsonfields::find(reply, cat::kUsedSpace);
    // A missing member, or one jsoncpp does not report as Int64, leaves the free space as it was.
    if (!used || !used->isInt64())
        return false;
    const qint64 value = used->asInt64();
    if (value == 0 && zeroIsUnknown)
        return false;
    AccountInfo *info = kx2::DataMgr::instance()->account();
    // Example: a total of 100, a reserved amount of 10 and a used space of 30 give a free space of
    // 60.
    info->setFreeSpace(info->totalSpace() - info->quota(AccountInfo::QuotaStorage).reserved - value);
    return true;
}

} // namespace kx::catalogue
