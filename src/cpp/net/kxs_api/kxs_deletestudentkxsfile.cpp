/*
 * Posts the deletion of one per-student copy. The body holds only the copy id, with no account
 * members, and no ensureServerConfig call comes before the post.
 */
#include "net/kxs_api/kxs_deletestudentkxsfile.h"

#include "wire/cataloguenames.h"
#include "net/interface/cataloguerequest.h"

namespace cat = kx::proto::catalogue;

bool KXS_DeleteStudentKxsFile::request(int copyId, std::string *reply)
{
    Json::Value body(Json::objectValue);
    body[cat::kKxsStudentRelateId] = copyId;
    return postParsed(cat::kPathKxsDeleteStudentFile, body, reply);
}
