#include "getencryptkey.h"

#include "accountinfo.h"
#include "datamgr.h"
#include "jsonhelpers.h"
#include "keynames.h"
#include "keyrequest.h"

namespace proto = kx::proto;

bool GetEncryptKey::request(const QString &itemUuid, int nodeId, std::string *reply)
{
    if (!ensureServerConfig())
        return false;

    Json::Value body(Json::objectValue);
    body[proto::kKeyItemKX6] = utf8FromQString(itemUuid);
    body[proto::kKeyNode] = nodeId;
    body[proto::kKeyKind] = proto::kKeyKindKX6Value;
    body[proto::kKeyAccountKX6] = kx2::DataMgr::instance()->account()->accountId();
    return kx::keyrequest::post(*this, proto::kPathEncryptKeyKX6, body, reply);
}

std::string GetEncryptKey::cryptKey(const std::string &reply)
{
    Json::Value root;
    Json::Reader reader;
    if (!reader.parse(reply, root, true))
        return std::string();
    return jsonGetString(root, proto::kReplyCryptKey);
}
