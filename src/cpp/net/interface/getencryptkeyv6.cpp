/*
 * Posts the same KX6 key body as GetEncryptKey but to the V6 path. Failures and successes go to
 * the debug stream, a success only in the loggable form keyrequest makes of the reply.
 */
#include "net/interface/getencryptkeyv6.h"

#include "bridge/bridge.h"
#include "wire/jsonhelpers.h"
#include "wire/keynames.h"
#include "net/interface/keyrequest.h"

#include <QDebug>

namespace proto = kx::proto;

bool GetEncryptKeyV6::request(const QString &itemUuid, int nodeId, std::string *reply)
{
    if (!ensureServerConfig())
        return false;

    const Json::Value body = kx::keyrequest::kx6KeyBody(itemUuid, nodeId);

    Json::Value root;
    if (!postParsed(proto::kPathEncryptKeyV6, body, reply, &root)) {
        // On failure only the error code and text are logged, not the reply.
        qDebug() << "[kx6_failed]:" << errorCode << errorText.c_str();
        return false;
    }
    // The reply carries the file's key: the debug line shows it redacted.
    qDebug() << "[kx6_success]:" << kx::keyrequest::loggableReply(*reply).c_str();
    kx::keyrequest::logReplyUuid(root);
    return true;
}
