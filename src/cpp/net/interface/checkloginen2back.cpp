/*
 * Fetches the back-office address. It posts the account's second number after the server
 * configuration is ensured, then stores the reply's data text in the account record.
 */
#include "net/interface/checkloginen2back.h"

#include "data/accountinfo.h"
#include "bridge/bridge.h"
#include "data/datamgr.h"
#include "wire/jsonhelpers.h"

#include <QDebug>

namespace proto = kx::proto;

bool CheckLoginEn2BackData::request(std::string *reply)
{
    if (!ensureServerConfig())
        return false;

    AccountInfo *info = kx2::DataMgr::instance()->account();
    Json::Value body(Json::objectValue);
    body[proto::kMemberBusiId] = info->secondAccountNumber();
    Json::Value root;
    // On failure the stored back-office address is left unchanged.
    if (!postParsed(proto::kPathLoginEn2Back, body, reply, &root)) {
        qDebug() << "[checkLogin]json_result:" << BG_SECRET(*reply);
        return false;
    }
    // The address may carry a one-time back-office ticket: logged by size only.
    qDebug() << "[seccess]:" << BG_SECRET(*reply);
    qDebug() << "json:\n" << BG_SECRET(root.toStyledString());
    BG_LOGE("接口UUid: %s", jsonGetString(root, proto::kReplyUuid).c_str());

    // Whatever text the data member holds replaces the stored address, including an empty one.
    info->setBackOfficeUrl(jsonQString(root, "data"));
    return true;
}
