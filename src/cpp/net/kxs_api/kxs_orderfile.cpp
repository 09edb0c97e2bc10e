/*
 * Posts a file's id, its parent node and an order number to the sliced-course order path, and
 * hands back the reply text.
 */
#include "net/kxs_api/kxs_orderfile.h"

#include "wire/cataloguenames.h"
#include "net/interface/cataloguerequest.h"

namespace cat = kx::proto::catalogue;

bool KXS_OrderFile::request(int fileId, int parentId, int order, std::string *reply)
{
    Json::Value body(Json::objectValue);
    body[cat::kFileId] = fileId;
    body[cat::kFileParentCid] = parentId;
    // The shown number is converted by the same helper that KXS_UpdateFile::update uses, so both
    // requests send the same order value.
    body[cat::kOrderNum] = kx::catalogue::serviceOrder(order);
    return postParsed(cat::kPathKxsOrderFile, body, reply);
}
