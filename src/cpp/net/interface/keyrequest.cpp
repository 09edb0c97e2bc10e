/*
 * Builds the pieces the key requests share from the account record and the protocol names.
 * kx6KeyBody reads the account id at call time. logReplyUuid logs one member of a parsed reply.
 * loggableReply hands a reply text to redactedReplyText with the key and credential member names.
 */
#include "net/interface/keyrequest.h"

#include "data/accountinfo.h"
#include "bridge/bridge.h"
#include "data/datamgr.h"
#include "wire/jsonhelpers.h"
#include "wire/keynames.h"
#include "net/interface/requestlog.h"

namespace proto = kx::proto;

namespace kx::keyrequest {

Json::Value kx6KeyBody(const QString &itemUuid, int nodeId)
{
    Json::Value body(Json::objectValue);
    body[proto::kKeyItemKX6] = utf8FromQString(itemUuid);
    body[proto::kKeyNode] = nodeId;
    body[proto::kKeyKind] = proto::kKeyKindKX6Value;
    // Read from the account record each time a body is built.
    body[proto::kKeyAccountKX6] = kx2::DataMgr::instance()->account()->accountId();
    return body;
}

void logReplyUuid(const Json::Value &root)
{
    // A reply without the uuid member logs an empty text.
    BG_LOGE("接口UUid: %s", jsonGetString(root, proto::kReplyUuid).c_str());
}

std::string loggableReply(const std::string &reply)
{
    // Only the members named in this list are masked; any other member of a key reply shows in the
    // log as it stands.
    return kx::redactedReplyText(reply, {proto::kReplyCryptKey, proto::kReplyKeyText, proto::kReplySecretKey,
                                         proto::kReplySessionToken, proto::kReplyAccessKey});
}

} // namespace kx::keyrequest
