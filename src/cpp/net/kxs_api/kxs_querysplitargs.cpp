/*
 * Requests the slicing and upload parameters for one file and reads them back. request builds the
 * body and logs it with the upload key redacted, both to the error log and to the debug stream. It
 * then posts the body and logs the reply with keys and credentials redacted. parseArgs later reads
 * that reply text into an Args and consults the job's own server-split value to decide whether to
 * read "server_split".
 */
#include "net/kxs_api/kxs_querysplitargs.h"

#include "bridge/bridge.h"
#include "wire/jsonhelpers.h"
#include "wire/kxsnames.h"
#include "net/kxs_api/kxsrequest.h"

#include <QDebug>

namespace proto = kx::proto;

// The log lines of this request carry the source name of the original module, which support
// searches the log for.
#define KXS_SPLIT_LOGE(fmt, ...)                                                                           \
    do {                                                                                                   \
        if (::CD)                                                                                          \
            ::CD->logger()->log(::bg::LogError, "bg", "%s[E][bg] %s %-4d: \"" fmt "\"\n",                  \
                                ::CD->util()->timeText("%m%d-%H:%M:%S"), "kxs_query_split_args", __LINE__, \
                                ##__VA_ARGS__);                                                            \
    } while (0)

bool KXS_QuerySplitArgs::request(int courseId, const std::string &extension, int parentId, int serverSplit,
                                 bool multiSplit, std::string *reply)
{
    Json::Value body(Json::objectValue);
    body[proto::kMemberCourseId] = courseId;
    body[proto::kMemberExtension] = extension;
    body[proto::kMemberParentCid] = parentId;
    body[proto::kMemberServerSplit] = serverSplit;
    // Without multiSplit the member is left out entirely rather than sent as 0.
    if (multiSplit)
        body[proto::kMemberSplitCount] = proto::kSplitCountValue;
    body[proto::kMemberSplitVersion] = proto::kSplitVersionValue;

    // Written through the macro above at error level, with the body redacted by loggableBody and
    // never logged raw.
    KXS_SPLIT_LOGE("[请求参数]:%s", kx::kxsrequest::loggableBody(body).c_str());
    Json::Value root;
    kx::kxsrequest::logBody(body);
    // Passing root reuses the parse that postParsed already made for the redacted reply log below.
    // A failed post or a non-JSON reply returns before anything more is logged.
    if (!postParsed(proto::kPathSplitArgs, body, reply, &root))
        return false;

    // The reply names the upload key of the session: logged redacted.
    const std::string shown = kx::kxsrequest::loggableReply(root);
    qDebug().noquote() << shown.c_str();
    KXS_SPLIT_LOGE("[返回报文]:%s", shown.c_str());
    return true;
}

bool KXS_QuerySplitArgs::parseArgs(const std::string &reply, int jobServerSplit, Args *args)
{
    Json::Value root;
    if (!kx2::jsonfields::parseJson(reply, &root))
        return false;
    // Built in a local and moved in only after parsing succeeds, so a non-JSON reply leaves *args
    // untouched.
    Args a;
    a.splitDuration = jsonGetInt(root, proto::kReplySplitDuration);
    a.uploadUrl = jsonGetString(root, proto::kReplyUploadUrl);
    a.uploadName = jsonGetString(root, proto::kReplyUploadName);
    a.uploadKey = jsonGetString(root, proto::kReplyUploadKey);
    a.splitCount = jsonGetInt(root, proto::kReplySplitCount);
    a.hlsUuid = jsonGetString(root, proto::kReplyHlsUuid);
    // A missing "avaliable_num" reads as -1, so a missing member and 0 both give false, while 3
    // gives true.
    a.available = jsonGetInt(root, proto::kReplyAvailable) > 0;
    a.target = jsonGetString(root, proto::kReplyTarget);
    a.fileId = jsonGetInt(root, proto::kReplyFileId);
    a.resolveIp = jsonGetString(root, proto::kReplyResolveIp);
    // A reply that says nothing leaves the cut to the service (a missing member reads as -1);
    // only an explicit 0 keeps it here.
    if (jobServerSplit > 0)
        a.serverSplit = jsonGetInt(root, proto::kReplyServerSplit) != 0;
    *args = std::move(a);
    return true;
}
