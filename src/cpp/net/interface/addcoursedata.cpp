/*
 * Builds a catalogue add-node body from the account id and the node's uuid, name, parent uuid,
 * kind, description, order and course type. It posts the body only after the server configuration
 * is ensured, and the reply text is left in *reply.
 */
#include "net/interface/addcoursedata.h"

#include "bridge/bridge.h"
#include "wire/cataloguenames.h"
#include "net/interface/cataloguerequest.h"
#include "wire/jsonhelpers.h"

namespace cat = kx::proto::catalogue;

bool AddCourseData::request(const QString &uuid, const QString &parentUuid, int kind, int courseType,
                            const QString &description, int order, const QString &name, std::string *reply)
{
    Json::Value body(Json::objectValue);
    body[kx::proto::kAccountId] = kx::catalogue::accountId();
    body[cat::kNodeUuid] = utf8FromQString(uuid);
    body[cat::kNodeName] = utf8FromQString(name);
    body[cat::kNodeParentUuid] = utf8FromQString(parentUuid);
    body[cat::kNodeKind] = kind;
    body[cat::kNodeDescription] = utf8FromQString(description);
    // Only kinds above kKindCourse (chapters and parts, by the header) turn the shown order into
    // the service's value through serviceOrder. Categories and courses send order unchanged.
    body[cat::kNodeOrder] = kind > cat::kKindCourse ? kx::catalogue::serviceOrder(order) : order;
    body[cat::kNodeCourseType] = courseType;
    Json::Value root;
    // Short-circuit: when the server configuration cannot be ensured, nothing is posted and false
    // is returned.
    if (!ensureServerConfig() || !postParsed(cat::kPathAddCourse, body, reply, &root))
        return false;
    BG_LOGE("接口UUid: %s", jsonGetString(root, kx::proto::kReplyUuid).c_str());
    return true;
}
