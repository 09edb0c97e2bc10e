/*
 * Requests the cover upload parameters and reads them back. request sends only the extension,
 * writes the body with upload keys redacted to the debug stream, and posts it. parseArgs then
 * turns the reply text that request returned into an Args.
 */
#include "net/kxs_api/kxs_querycoveruploadargs.h"

#include "wire/jsonhelpers.h"
#include "wire/kxsnames.h"
#include "net/kxs_api/kxsrequest.h"

namespace proto = kx::proto;

bool KXS_QueryCoverUploadArgs::request(const std::string &extension, std::string *reply)
{
    Json::Value body(Json::objectValue);
    body[proto::kMemberExtension] = extension;
    kx::kxsrequest::logBody(body);
    return postParsed(proto::kPathCoverUploadArgs, body, reply);
}

bool KXS_QueryCoverUploadArgs::parseArgs(const std::string &reply, Args *args)
{
    Json::Value root;
    if (!kx2::jsonfields::parseJson(reply, &root))
        return false;
    // Filled in a local first and moved in only at the end, so *args keeps its previous values
    // when the text is not JSON.
    Args a;
    a.storageId = jsonGetInt(root, proto::kReplyStorageId);
    a.flowUploadUrl = jsonGetString(root, proto::kReplyFlowUploadUrl);
    a.uploadWay = jsonGetString(root, proto::kReplyUploadWay);
    a.uploadName = jsonGetString(root, proto::kReplyUploadName);
    a.bucket = jsonGetString(root, proto::kReplyBucket);
    a.endpoint = jsonGetString(root, proto::kReplyEndpoint);
    a.sessionToken = jsonGetString(root, proto::kReplySessionToken);
    a.accessKey = jsonGetString(root, proto::kReplyAccessKey);
    a.secretKey = jsonGetString(root, proto::kReplySecretKey);
    *args = std::move(a);
    return true;
}
