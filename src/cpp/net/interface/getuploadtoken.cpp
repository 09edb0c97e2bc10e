#include "getuploadtoken.h"

#include "jsonfields.h"
#include "jsonhelpers.h"
#include "keynames.h"

namespace proto = kx::proto;

bool GetUploadToken::request(std::string *reply)
{
    if (!ensureServerConfig())
        return false;

    // No members of its own. An empty object rather than a null value: the signer adds the
    // common members to objects only, and the signed body is the same.
    if (!postRequest(proto::kPathUploadToken, Json::Value(Json::objectValue), reply))
        return false;

    Json::Value root;
    return kx2::jsonfields::parseJson(*reply, &root);
}

bool GetUploadToken::parseCredentials(const std::string &reply, Credentials *credentials)
{
    Json::Value root;
    if (!kx2::jsonfields::parseJson(reply, &root))
        return false;

    Credentials c;
    c.endpoint = jsonGetString(root, proto::kReplyEndpoint);
    // The storage client speaks HTTPS to a bare host; "http://" is dropped (exact case, as the
    // service writes it), anything else is left for the client to judge.
    static const std::string kHttp = "http://";
    if (c.endpoint.compare(0, kHttp.size(), kHttp) == 0)
        c.endpoint.erase(0, kHttp.size());
    c.bucket = jsonGetString(root, proto::kReplyBucket);
    c.accessKey = jsonGetString(root, proto::kReplyAccessKey);
    c.secretKey = jsonGetString(root, proto::kReplySecretKey);
    c.token = jsonGetString(root, proto::kReplySessionToken);
    c.domain = jsonGetString(root, proto::kReplyDomain);
    c.storageId = jsonGetInt(root, proto::kReplyStorageId);
    *credentials = std::move(c);
    return true;
}
