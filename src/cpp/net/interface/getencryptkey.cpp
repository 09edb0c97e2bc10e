#include "getencryptkey.h"

#include "jsonhelpers.h"
#include "keynames.h"
#include "keyrequest.h"

namespace proto = kx::proto;

bool GetEncryptKey::request(const QString &itemUuid, int nodeId, std::string *reply)
{
    if (!ensureServerConfig())
        return false;

    const Json::Value body = kx::keyrequest::kx6KeyBody(itemUuid, nodeId);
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
