#include "net/interface/keyrequest.h"

#include "data/accountinfo.h"
#include "bridge.h"
#include "data/datamgr.h"
#include "data/jsonfields.h"
#include "net/jsonhelpers.h"
#include "net/interface/keynames.h"
#include "net/interface/requestlog.h"

namespace proto = kx::proto;

namespace kx::keyrequest {

Json::Value kx6KeyBody(const QString &itemUuid, int nodeId)
{
    Json::Value body(Json::objectValue);
    body[proto::kKeyItemKX6] = utf8FromQString(itemUuid);
    body[proto::kKeyNode] = nodeId;
    body[proto::kKeyKind] = proto::kKeyKindKX6Value;
    body[proto::kKeyAccountKX6] = kx2::DataMgr::instance()->account()->accountId();
    return body;
}

bool post(NetBase &request, const char *path, const Json::Value &body, std::string *reply, Json::Value *root)
{
    if (!request.postRequest(path, body, reply))
        return false;

    Json::Value parsed;
    if (!kx2::jsonfields::parseJson(*reply, &parsed))
        return false;
    BG_LOGE("接口UUid: %s", jsonGetString(parsed, proto::kReplyUuid).c_str());
    if (root)
        *root = parsed;
    return true;
}

std::string loggableReply(const std::string &reply)
{
    return kx::redactedReplyText(reply, {proto::kReplyCryptKey, proto::kReplyKeyText, proto::kReplySecretKey,
                                         proto::kReplySessionToken, proto::kReplyAccessKey});
}

} // namespace kx::keyrequest
