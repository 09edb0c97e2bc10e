/*
 * Two posts on one file. move sends the file id and the target node. update also sends the account
 * id, the name and the converted order.
 */
#include "net/interface/updatefiledata.h"

#include "wire/cataloguenames.h"
#include "net/interface/cataloguerequest.h"
#include "wire/jsonhelpers.h"

namespace cat = kx::proto::catalogue;

bool UpdateFileData::move(int fileId, const QString &targetUuid, std::string *reply)
{
    Json::Value body(Json::objectValue);
    body[cat::kFileId] = fileId;
    body[cat::kNodeUuidRef] = utf8FromQString(targetUuid);
    // move sends no account id, unlike update.
    return ensureServerConfig() && postParsed(cat::kPathMoveFile, body, reply);
}

bool UpdateFileData::update(int fileId, const QString &nodeUuid, int order, const QString &name, std::string *reply)
{
    Json::Value body(Json::objectValue);
    body[kx::proto::kAccountId] = kx::catalogue::accountId();
    body[cat::kFileId] = fileId;
    body[cat::kNodeUuidRef] = utf8FromQString(nodeUuid);
    body[cat::kNodeName] = utf8FromQString(name);
    // The order is converted whatever the node kind: a shown 5 goes back as 995, the service's own
    // value.
    body[cat::kNodeOrder] = kx::catalogue::serviceOrder(order);
    return ensureServerConfig() && postParsed(cat::kPathUpdateFile, body, reply);
}
