/*
 * Three posts on one file, each sending a small JSON body through postParsed to its own
 * sliced-course path. copy and move share one shape and differ only in the member that names the
 * target node and in their path. update also carries the course id, the new name and the converted
 * order.
 */
#include "net/kxs_api/kxs_updatefile.h"

#include "wire/cataloguenames.h"
#include "net/interface/cataloguerequest.h"
#include "wire/jsonhelpers.h"

namespace cat = kx::proto::catalogue;

bool KXS_UpdateFile::copy(int fileId, std::string *reply, int targetId)
{
    Json::Value body(Json::objectValue);
    body[kx::proto::kAccountId] = kx::catalogue::accountId();
    body[cat::kFileId] = fileId;
    // The target goes under the copy-target member, whereas move uses its own move-target member
    // and path.
    body[cat::kKxsCopyTarget] = targetId;
    return postParsed(cat::kPathKxsCopyFile, body, reply);
}

bool KXS_UpdateFile::move(int fileId, std::string *reply, int targetId)
{
    Json::Value body(Json::objectValue);
    body[kx::proto::kAccountId] = kx::catalogue::accountId();
    body[cat::kFileId] = fileId;
    body[cat::kKxsMoveTarget] = targetId;
    return postParsed(cat::kPathKxsMoveFile, body, reply);
}

bool KXS_UpdateFile::update(int fileId, const QString &unused, int order, const QString &name, std::string *reply,
                            int courseId)
{
    (void)unused;
    Json::Value body(Json::objectValue);
    body[cat::kCourseId] = courseId;
    body[kx::proto::kAccountId] = kx::catalogue::accountId();
    body[cat::kFileId] = fileId;
    // The QString name is converted to UTF-8 for the JSON body.
    body[cat::kFileName] = utf8FromQString(name);
    body[cat::kNodeOrder] = kx::catalogue::serviceOrder(order);
    return postParsed(cat::kPathKxsUpdateFile, body, reply);
}
