/*
 * Redacting log helpers for the upload-session requests. Bodies hide the upload key; replies also
 * hide the upload name and the storage credentials. The result is then styled for output.
 */
#include "net/kxs_api/kxsrequest.h"

#include "wire/kxsnames.h"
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
    // The listed members appear redacted only in the returned text; the caller's reply value is
    // passed by const reference and stays as it is.
    return kx::redactedJson(reply, {proto::kReplyUploadKey, proto::kReplyUploadName, proto::kReplySecretKey,
                                    proto::kReplyAccessKey, proto::kReplySessionToken})
        .toStyledString();
}

void logBody(const Json::Value &body)
{
    qDebug().noquote() << "[req_params]" << loggableBody(body).c_str();
}

} // namespace kx::kxsrequest
