#include "net/interface/getuploadtoken.h"

#include "wire/jsonhelpers.h"
#include "wire/keynames.h"

#include <strings.h>

namespace proto = kx::proto;

bool GetUploadToken::request(std::string *reply)
{
    if (!ensureServerConfig())
        return false;

    // No members of its own. An empty object rather than a null value: the signer adds the
    // common members to objects only, and the signed body is the same.
    return postParsed(proto::kPathUploadToken, Json::Value(Json::objectValue), reply);
}

bool GetUploadToken::parseCredentials(const std::string &reply, Credentials *credentials)
{
    Json::Value root;
    if (!kx2::jsonfields::parseJson(reply, &root))
        return false;

    Credentials c;
    c.endpoint = jsonGetString(root, proto::kReplyEndpoint);
    // The storage client speaks HTTPS to a bare host; "http://" is dropped, anything else is
    // left for the client to judge. Schemes have no case: the storage client honours
    // "HTTP://" too, so a prefix left on in any other case would take the signed transfer,
    // token included, to clear text.
    static const char kHttp[] = "http://";
    const size_t httpSize = sizeof kHttp - 1;
    if (c.endpoint.size() >= httpSize && strncasecmp(c.endpoint.c_str(), kHttp, httpSize) == 0)
        c.endpoint.erase(0, httpSize);
    c.bucket = jsonGetString(root, proto::kReplyBucket);
    c.accessKey = jsonGetString(root, proto::kReplyAccessKey);
    c.secretKey = jsonGetString(root, proto::kReplySecretKey);
    c.sessionToken = jsonGetString(root, proto::kReplySessionToken);
    c.domain = jsonGetString(root, proto::kReplyDomain);
    c.storageId = jsonGetInt(root, proto::kReplyStorageId);
    *credentials = std::move(c);
    return true;
}
