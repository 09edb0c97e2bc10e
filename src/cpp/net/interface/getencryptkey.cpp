/*
 * Requests a file's KX6 key with the shared key body. request only checks that the reply parses,
 * and cryptKey pulls the key out of the reply text on demand.
 */
#include "net/interface/getencryptkey.h"

#include "wire/jsonhelpers.h"
#include "wire/keynames.h"
#include "net/interface/keyrequest.h"

namespace proto = kx::proto;

bool GetEncryptKey::request(const QString &itemUuid, int nodeId, std::string *reply)
{
    if (!ensureServerConfig())
        return false;

    const Json::Value body = kx::keyrequest::kx6KeyBody(itemUuid, nodeId);
    Json::Value root;
    if (!postParsed(proto::kPathEncryptKeyKX6, body, reply, &root))
        return false;
    kx::keyrequest::logReplyUuid(root);
    return true;
}

// Parses the text again, so it works on any kept reply, not only right after request.
std::string GetEncryptKey::cryptKey(const std::string &reply)
{
    Json::Value root;
    if (!kx2::jsonfields::parseJson(reply, &root))
        return std::string();
    return jsonGetString(root, proto::kReplyCryptKey);
}
