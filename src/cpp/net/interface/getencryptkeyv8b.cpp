/*
 * Posts the account id and the item uuid to the V8B key path and logs the service's request id;
 * the reply text is left unread in *reply.
 */
#include "net/interface/getencryptkeyv8b.h"

#include "data/accountinfo.h"
#include "data/datamgr.h"
#include "wire/jsonhelpers.h"
#include "wire/keynames.h"
#include "net/interface/keyrequest.h"

namespace proto = kx::proto;

bool GetEncryptKeyV8B::request(const QString &itemUuid, std::string *reply)
{
    // Without the server configuration nothing is sent and false comes back.
    if (!ensureServerConfig())
        return false;

    Json::Value body(Json::objectValue);
    body[proto::kMemberAccountId] = kx2::DataMgr::instance()->account()->accountId();
    body[proto::kKeyItemV8B] = utf8FromQString(itemUuid);
    Json::Value root;
    if (!postParsed(proto::kPathEncryptKeyV8B, body, reply, &root))
        return false;
    kx::keyrequest::logReplyUuid(root);
    return true;
}
