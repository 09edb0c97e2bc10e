/*
 * Collects the cover-session values and posts them. fromJob reads the job document and the
 * cover-parameters reply. The constructor copies the values into the fields. request sends them
 * after logging the body through the KXS request helper.
 */
#include "net/kxs_api/coveruploadsessionnet.h"

#include "wire/jsonhelpers.h"
#include "wire/kxsnames.h"
#include "net/kxs_api/kxsrequest.h"

#include <QFileInfo>

namespace proto = kx::proto;

CoverUploadValues CoverUploadValues::fromJob(const Json::Value &jobDocument, const std::string &coverArgsReply)
{
    CoverUploadValues v;
    v.courseId = jsonGetInt(jobDocument, "course_id");
    // The file is looked up on disk when fromJob runs, and only the last part of its path is kept
    // as the name.
    const QFileInfo input(jsonQString(jobDocument, "input_file"));
    v.fileName = utf8FromQString(input.fileName());
    v.fileSize = input.exists() ? input.size() : 0;

    Json::Value reply;
    // When the cover reply is not JSON, uploadKey stays empty and storageId stays -1; the values
    // are still returned.
    if (kx2::jsonfields::parseJson(coverArgsReply, &reply)) {
        v.uploadKey = jsonGetString(reply, proto::kReplyUploadName);
        v.storageId = jsonGetInt(reply, proto::kReplyStorageId);
    }
    return v;
}

CoverUploadSessionNet::CoverUploadSessionNet(const CoverUploadValues &job)
    : uploadKey(job.uploadKey), courseId(job.courseId), fileName(job.fileName), fileSize(job.fileSize),
      storageId(job.storageId)
{
}

bool CoverUploadSessionNet::request(std::string *reply)
{
    Json::Value body(Json::objectValue);
    body[proto::kMemberUploadKey] = uploadKey;
    body[proto::kMemberCourseId] = courseId;
    body[proto::kMemberFileName] = fileName;
    // Json::Int64 keeps sizes above int range whole.
    body[proto::kMemberFileSize] = Json::Int64(fileSize);
    body[proto::kMemberStorageId] = storageId;
    kx::kxsrequest::logBody(body);
    // No ensureServerConfig call comes before this post.
    return postParsed(proto::kPathCoverUploadSession, body, reply);
}
