/*
 * Posts the deletion of a sliced-course file with the file id and both account numbers from the
 * catalogue helper.
 */
#include "net/kxs_api/kxs_deletefile.h"

#include "wire/cataloguenames.h"
#include "net/interface/cataloguerequest.h"

namespace cat = kx::proto::catalogue;

bool Kxs_DeleteFile::request(int fileId, std::string *reply)
{
    Json::Value body(Json::objectValue);
    body[cat::kFileId] = fileId;
    body[kx::proto::kAccountId] = kx::catalogue::accountId();
    body[kx::proto::kAccountBusiId] = kx::catalogue::secondAccountNumber();
    // No ensureServerConfig call comes before this post.
    return postParsed(cat::kPathKxsDeleteFile, body, reply);
}
