/*
 * Collects what the upload session needs and posts it. UploadSessionValues::fromJob reads the job
 * document, the input file on disk, the split-parameters reply and the optional command context.
 * The constructor copies those values into fifteen fields and derives the file kind and extension
 * from the suffix. request posts the fields to the path that path() picks, and parseResult reads
 * the used space and the remaining multi-split count from the reply.
 */
#include "net/kxs_api/startuploadsessionnet.h"

#include "wire/jsonhelpers.h"
#include "wire/kxsnames.h"
#include "net/kxs_api/kxsrequest.h"

#include <QFileInfo>

namespace proto = kx::proto;

// Ordinary files carry no per-student members: those read as 0 when absent, not -1.
using kx2::jsonfields::intOr;

UploadSessionValues UploadSessionValues::fromJob(const Json::Value &jobDocument, const std::string &splitArgsReply,
                                                 const HlsContextValues *context)
{
    UploadSessionValues v;
    v.courseId = jsonGetInt(jobDocument, "course_id");
    v.parentId = jsonGetInt(jobDocument, "parent_cid");
    v.order = jsonGetInt(jobDocument, "order_num");
    v.parentHlsId = intOr(jobDocument, "parent_hls_id", 0);
    v.studentId = intOr(jobDocument, "student_id", 0);
    // Only the name and suffix come from the path text, so a file missing on disk still supplies
    // them, but its size reads 0.
    const QFileInfo input(jsonQString(jobDocument, "input_file"));
    v.fileName = utf8FromQString(input.fileName());
    v.suffix = utf8FromQString(input.suffix());
    v.fileSize = input.exists() ? input.size() : 0;
    if (context)
        v.context = *context;

    int splitCount = -1;
    Json::Value reply;
    // A reply that is not JSON leaves the key and uuid empty and splitCount at -1, which makes
    // multiSplit false.
    if (kx2::jsonfields::parseJson(splitArgsReply, &reply)) {
        v.uploadKey = jsonGetString(reply, proto::kReplyUploadKey);
        v.hlsUuid = jsonGetString(reply, proto::kReplyHlsUuid);
        splitCount = jsonGetInt(reply, proto::kReplySplitCount);
    }
    // Example: a context frame rate of 25 and "snum" 4 give true. A null context, a rate of 0, or
    // a missing "snum" (-1) each give false.
    v.multiSplit = context && context->frameRate != 0 && splitCount > 0;
    return v;
}

StartUploadSessionNet::StartUploadSessionNet(const UploadSessionValues *job)
{
    if (!job)
        return;
    uploadKey = job->uploadKey;
    courseId = job->courseId;
    parentId = job->parentId;
    fileName = job->fileName;
    hlsUuid = job->hlsUuid;
    kind = kindText(job->suffix);
    fileSize = job->fileSize;
    // Without a context, duration, segment count and frame rate are sent as 0.
    if (job->context) {
        duration = job->context->duration;
        segmentCount = job->context->segmentCount;
        frameRate = job->context->frameRate;
    }
    order = job->order;
    extension = extensionText(job->suffix);
    parentHlsId = job->parentHlsId;
    studentId = job->studentId;
    // Sent as the integer 1 or 0, not as a JSON boolean.
    multiSplit = job->multiSplit ? 1 : 0;
}

std::string StartUploadSessionNet::kindText(const std::string &suffix)
{
    // Lower-cased first, so "MP4" gives video and "JPEG" gives image.
    const QString s = qstringFromUtf8(suffix).toLower();
    if (s == QLatin1String("mp4"))
        return proto::kKindVideo;
    if (s == QLatin1String("mp3"))
        return proto::kKindAudio;
    if (s == QLatin1String("png") || s == QLatin1String("jpg") || s == QLatin1String("jpeg")
        || s == QLatin1String("bmp"))
        return proto::kKindImage;
    return std::string();
}

std::string StartUploadSessionNet::extensionText(const std::string &suffix)
{
    const std::string kind = kindText(suffix);
    // Example: "MP4" gives the sliced extension, "PNG" gives "png" and "txt" gives "txt".
    if (kind == proto::kKindVideo || kind == proto::kKindAudio)
        return proto::kSlicedExtension;
    return utf8FromQString(qstringFromUtf8(suffix).toLower());
}

const char *StartUploadSessionNet::path() const
{
    // Both ids must be above 0: studentId 7 with parentHlsId 0 still posts to the ordinary path.
    return studentId > 0 && parentHlsId > 0 ? proto::kPathStudentUploadSession : proto::kPathUploadSession;
}

bool StartUploadSessionNet::request(std::string *reply)
{
    Json::Value body(Json::objectValue);
    body[proto::kMemberUploadKey] = uploadKey;
    body[proto::kMemberCourseId] = courseId;
    body[proto::kMemberParentCid] = parentId;
    body[proto::kMemberFileName] = fileName;
    body[proto::kMemberHlsUuid] = hlsUuid;
    body[proto::kMemberFileType] = kind;
    // Cast to Json::Int64 so the size is stored as a 64-bit JSON integer.
    body[proto::kMemberFileSize] = Json::Int64(fileSize);
    body[proto::kMemberDuration] = duration;
    body[proto::kMemberSegmentCount] = segmentCount;
    body[proto::kMemberFps] = frameRate;
    body[proto::kMemberOrder] = order;
    body[proto::kMemberExtension] = extension;
    body[proto::kMemberParentHlsId] = parentHlsId;
    body[proto::kMemberStudentId] = studentId;
    body[proto::kMemberMultiSplit] = multiSplit;
    kx::kxsrequest::logBody(body);
    return postParsed(path(), body, reply);
}

bool StartUploadSessionNet::parseResult(const std::string &reply, Result *result)
{
    Json::Value root;
    if (!kx2::jsonfields::parseJson(reply, &root))
        return false;
    // result is written only once the text parses as JSON; on failure it keeps its previous
    // values.
    result->usedSpace = jsonGetInt64(root, proto::kReplyUsedSpace);
    result->availableSplits = jsonGetInt64(root, proto::kReplyAvailableSplits);
    return true;
}
