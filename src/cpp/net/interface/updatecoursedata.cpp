/*
 * Posts the edited fields of one catalogue node, converting the order number only for kinds above
 * the course kind.
 */
#include "net/interface/updatecoursedata.h"

#include "wire/cataloguenames.h"
#include "net/interface/cataloguerequest.h"
#include "wire/jsonhelpers.h"

namespace cat = kx::proto::catalogue;

bool UpdateCourseData::request(int kind, int nodeId, const QString &parentUuid, const QString &description, int order,
                               const QString &name, std::string *reply)
{
    Json::Value body(Json::objectValue);
    body[kx::proto::kAccountId] = kx::catalogue::accountId();
    body[cat::kNodeId] = nodeId;
    body[cat::kNodeParentUuid] = utf8FromQString(parentUuid);
    body[cat::kNodeDescription] = utf8FromQString(description);
    body[cat::kNodeName] = utf8FromQString(name);
    // For kinds above cat::kKindCourse the shown number goes through serviceOrder (1000 minus it,
    // so 3 is sent as 997); other kinds send the shown number as is.
    body[cat::kNodeOrder] = kind > cat::kKindCourse ? kx::catalogue::serviceOrder(order) : order;
    // Nothing is posted when ensureServerConfig fails.
    return ensureServerConfig() && postParsed(cat::kPathUpdateCourse, body, reply);
}
