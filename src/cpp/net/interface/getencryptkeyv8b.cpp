#include "getencryptkeyv8b.h"

#include "accountinfo.h"
#include "datamgr.h"
#include "jsonhelpers.h"
#include "keynames.h"
#include "keyrequest.h"

namespace proto = kx::proto;

bool GetEncryptKeyV8B::request(const QString &itemUuid, std::string *reply)
{
    if (!ensureServerConfig())
        return false;

    Json::Value body(Json::objectValue);
    body[proto::kMemberAccountId] = kx2::DataMgr::instance()->account()->accountId();
    body[proto::kKeyItemV8B] = utf8FromQString(itemUuid);
    return kx::keyrequest::post(*this, proto::kPathEncryptKeyV8B, body, reply);
}
