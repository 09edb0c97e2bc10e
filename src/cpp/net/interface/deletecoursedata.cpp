#include "net/interface/deletecoursedata.h"

#include "wire/cataloguenames.h"
#include "net/interface/cataloguerequest.h"
#include "wire/jsonhelpers.h"
#include "data/jobevents.h"

namespace cat = kx::proto::catalogue;

bool DeleteCourseData::request(const QString &nodeUuid, std::string *reply)
{
    Json::Value body(Json::objectValue);
    body[cat::kNodeUuidRef] = utf8FromQString(nodeUuid);
    body[kx::proto::kAccountId] = kx::catalogue::accountId();
    body[kx::proto::kAccountBusiId] = kx::catalogue::secondAccountNumber();
    Json::Value root;
    if (!ensureServerConfig() || !postParsed(cat::kPathDeleteCourse, body, reply, &root))
        return false;
    // A used space of 0 is what a reply without figures says: the free space is kept.
    kx::catalogue::applyUsedSpace(root, true);
    // The title bar shows the space figures: a delete frees space whether or not the reply
    // told how much, so it reloads them after every delete the service accepted. Emitted from
    // this pool thread; the title bar hears it queued.
    kx2::JobEvents::instance()->titleDataChanged();
    return true;
}
