#include "net/interface/getuploadtype.h"

#include "data/accountinfo.h"
#include "data/datamgr.h"
#include "wire/jsonhelpers.h"
#include "wire/keynames.h"

namespace proto = kx::proto;

QString GetUploadType::request(std::string *reply, int *storageId)
{
    QString way;
    if (!ensureServerConfig())
        return way;

    AccountInfo *account = kx2::DataMgr::instance()->account();
    Json::Value body(Json::objectValue);
    body[proto::kMemberAccountId] = account->accountId();
    body[proto::kMemberStorageId] = account->storageId();
    Json::Value root;
    if (!postParsed(proto::kPathUploadType, body, reply, &root))
        return way;

    // The account record takes its own lock: a flow upload on another thread may be reading
    // the server text at this moment.
    account->setFlowUploadServer(jsonQString(root, proto::kReplyFlowUploadUrl));
    way = jsonQString(root, proto::kReplyUploadWay);
    *storageId = jsonGetInt(root, proto::kReplyStorageId);
    return way;
}
