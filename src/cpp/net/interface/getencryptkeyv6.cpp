#include "net/interface/getencryptkeyv6.h"

#include "bridge.h"
#include "data/jsonfields.h"
#include "net/jsonhelpers.h"
#include "net/interface/keynames.h"
#include "net/interface/keyrequest.h"

#include <QDebug>

namespace proto = kx::proto;

bool GetEncryptKeyV6::request(const QString &itemUuid, int nodeId, std::string *reply)
{
    if (!ensureServerConfig())
        return false;

    const Json::Value body = kx::keyrequest::kx6KeyBody(itemUuid, nodeId);

    if (!postRequest(proto::kPathEncryptKeyV6, body, reply)) {
        qDebug() << "[kx6_failed]:" << errorCode << errorText.c_str();
        return false;
    }
    // The reply carries the file's key: the debug line shows it redacted.
    qDebug() << "[kx6_success]:" << kx::keyrequest::loggableReply(*reply).c_str();

    Json::Value root;
    if (!kx2::jsonfields::parseJson(*reply, &root))
        return false;
    BG_LOGE("接口UUid: %s", jsonGetString(root, proto::kReplyUuid).c_str());
    return true;
}
