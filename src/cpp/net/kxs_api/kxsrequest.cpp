#include "net/kxs_api/kxsrequest.h"

#include "data/jsonfields.h"
#include "net/kxs_api/kxsnames.h"
#include "net/interface/requestlog.h"

#include <QDebug>

namespace proto = kx::proto;

namespace kx::kxsrequest {

std::string loggableBody(const Json::Value &body)
{
    return kx::redactedJson(body, {proto::kMemberUploadKey}).toStyledString();
}

std::string loggableReply(const Json::Value &reply)
{
    return kx::redactedJson(reply, {proto::kReplyUploadKey, proto::kReplyUploadName, proto::kReplySecretKey,
                                    proto::kReplyAccessKey, proto::kReplySessionToken})
        .toStyledString();
}

bool post(NetBase &request, const char *path, const Json::Value &body, std::string *reply, Json::Value *root)
{
    qDebug().noquote() << "[req_params]" << loggableBody(body).c_str();
    if (!request.postRequest(path, body, reply))
        return false;

    Json::Value parsed;
    if (!kx2::jsonfields::parseJson(*reply, &parsed))
        return false;
    if (root)
        *root = std::move(parsed);
    return true;
}

} // namespace kx::kxsrequest
