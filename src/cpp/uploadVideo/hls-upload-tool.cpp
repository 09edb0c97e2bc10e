/*
 * Carries one file of a sliced course from its job text to an opened upload session. init parses
 * the job, classifies the input by suffix and fetches the split parameters through
 * KXS_QuerySplitArgs, and setVideoData passes them to the row item. run then either sends the
 * whole file for the service to cut, or walks runSteps: probe, cut through HlsCmdCtx, gather
 * segment groups, upload them group by group, and open the session. Each step clears its flag in
 * the manager's per-file record only after it succeeds, so a later run starts at the first pending
 * step, and inside the upload at the recorded group, part and offset.
 */
#include "uploadVideo/hls-upload-tool.h"

#include "bridge/bridge.h"
#include "data/accountinfo.h"
#include "data/datamgr.h"
#include "data/videodata.h"
#include "wire/jsonhelpers.h"
#include "net/kxs_api/kxs_querysplitargs.h"
#include "wire/kxsnames.h"
#include "net/kxs_api/startuploadsessionnet.h"
#include "uploadVideo/addvideomgr.h"
#include "uploadVideo/hlscmdctx.h"
#include "uploadVideo/kxs_addvideo.h"
#include "uploadVideo/mp4cmdctx.h"

#include <QDebug>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>

using kx2::VideoData;

HlsUploadTool::HlsUploadTool() = default;

HlsUploadTool::~HlsUploadTool()
{
    // The manager deletes a tool only after a success or a stop, so no later run resumes
    // from bodies kept in the engine's folders.
    removeTempPartFiles();
    // probe and splitter are owned here; the splitter's files and folders are removed before it is
    // deleted.
    delete probe;
    if (splitter) {
        splitter->removeOutput();
        delete splitter;
    }
}

bool HlsUploadTool::takesSuffix(const QString &suffix)
{
    // The list is built once, on first use; the lowering lets "MP4" or "Jpg" pass as well.
    static const QStringList taken = {QStringLiteral("mp4"), QStringLiteral("mp3"),  QStringLiteral("png"),
                                      QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("bmp")};
    return taken.contains(suffix.toLower());
}

bool HlsUploadTool::init(const std::string &jobText)
{
    // Every way out below that leaves the tool not ready says why and names the file: the
    // batch shows this text, and an empty one would end it without a word.
    const auto refuse = [this](const QString &text) {
        errorText = utf8FromQString(text);
        BG_LOGE("%s", errorText.c_str());
        return false;
    };
    // Text that parses as JSON but is not an object, such as an array or a number, is refused too.
    if (!kx2::jsonfields::parseJson(jobText, &job_) || !job_.isObject())
        return refuse(QStringLiteral("切片任务参数错误"));
    courseId = jsonGetInt(job_, "course_id");
    inputFile = jsonGetString(job_, "input_file");
    orderNum = jsonGetInt(job_, "order_num");
    outDir = jsonGetString(job_, "out_dir");
    parentCid = jsonGetInt(job_, "parent_cid");
    serverSplitRequested = jsonGetInt(job_, "server_split");
    videoCodec = jsonGetString(job_, "vcodec");
    qDebug() << "input_file:" << qstringFromUtf8(inputFile);

    const QFileInfo input(qstringFromUtf8(inputFile));
    // An empty path is refused before the file check; a directory fails isFile.
    if (inputFile.empty() || !input.isFile())
        return refuse(QStringLiteral("%1：文件不存在或无法读取").arg(input.fileName()));
    fileName = utf8FromQString(input.fileName());
    const QString lowerSuffix = input.suffix().toLower();
    if (!takesSuffix(lowerSuffix))
        return refuse(QStringLiteral("%1：切片课程不支持此文件格式（仅支持mp4、mp3、png、jpg、jpeg、bmp），未上传")
                          .arg(input.fileName()));
    const std::string suffix = utf8FromQString(lowerSuffix);
    bool multiSplit = false;
    // mp4 and mp3 are both sent as format "kxs". Pictures send their own suffix as the format, for
    // example "jpeg", and set isImage, which later skips the cut. Only video passes the global
    // multi-split setting to the query.
    if (suffix == "mp4") {
        mediaType = "video";
        format = "kxs";
        multiSplit = kx2::DataMgr::instance()->multiSplit;
    } else if (suffix == "mp3") {
        mediaType = "audio";
        format = "kxs";
    } else {
        isImage = true;
        mediaType = "image";
        format = suffix;
    }
    // The source size is used for a server-side split; for a local cut, prepareSegmentGroups
    // replaces it with the sum of the segment sizes.
    totalSize = input.size();

    KXS_QuerySplitArgs query;
    std::string reply;
    // On failure the query's own code and text are kept. A fallback text naming the file is made
    // only when the query left none, so the batch always has a message to show.
    if (!query.request(courseId, format, parentCid, serverSplitRequested, multiSplit, &reply)) {
        errorCode = query.errorCode;
        errorText = query.errorText;
        qDebug() << "请求失败" << qstringFromUtf8(errorText);
        if (errorText.empty())
            return refuse(QStringLiteral("%1：切片参数获取失败").arg(input.fileName()));
        return false;
    }
    ready = parseSplitArgs(reply);
    if (!ready)
        return refuse(QStringLiteral("%1：切片参数解析失败").arg(input.fileName()));
    return ready;
}

bool HlsUploadTool::parseSplitArgs(const std::string &reply)
{
    // Fields are assigned only after the whole reply parsed, so a bad reply leaves the earlier
    // values in place. The raw reply is kept because the session request reads it again.
    KXS_QuerySplitArgs::Args args;
    if (!KXS_QuerySplitArgs::parseArgs(reply, serverSplitRequested, &args))
        return false;
    splitReply_ = reply;
    splitDuration = args.splitDuration;
    uploadUrl = args.uploadUrl;
    uploadName = args.uploadName;
    uploadKey = args.uploadKey;
    // A negative split count becomes 0, which groupCount reads as one plain group.
    copyCount = args.splitCount > 0 ? args.splitCount : 0;
    hlsUuid = args.hlsUuid;
    target = args.target;
    fileId = args.fileId;
    resolveIp = args.resolveIp;
    serverSplit = args.serverSplit;
    return true;
}

void HlsUploadTool::setVideoData(VideoData *row)
{
    // This must come after a successful init, because the values copied are those parsed from the
    // reply. runSteps and the record helpers dereference item, so it must also come before run.
    item = row;
    item->uploadUrlOverride = uploadUrl;
    item->fileId = fileId;
    item->uploadTarget = target;
    item->uploadUuid = hlsUuid;
}

void HlsUploadTool::stop()
{
    // runSteps reads this flag after the cut to tell a stop from a failure. The two calls kill
    // whichever ffmpeg the cutter or the probe is running.
    stopped_ = true;
    if (splitter)
        splitter->stop();
    if (probe)
        probe->stop();
}

int HlsUploadTool::run(QString *error)
{
    // The flag is cleared on entry and set again on every exit, whatever the result.
    stopped_ = false;
    int result = 0;
    if (serverSplit) {
        if (!uploadServerSplit()) {
            *error = QStringLiteral("服务器切片上传失败");
            BG_LOGE("%s", "服务器切片上传失败");
            result = -1;
        }
    } else {
        result = runSteps(error);
    }
    stopped_ = true;
    return result;
}

// Here the service does the cutting. The source goes up whole through the engine, and then the
// session is opened. No record flag is touched, so a retry repeats the whole upload.
bool HlsUploadTool::uploadServerSplit()
{
    if (!item) {
        errorText = "服务器切片上传失败";
        return false;
    }
    // The item reports its source file as the upload file: a sliced file goes up as it is.
    item->storedName = qstringFromUtf8(uploadName);
    item->inputPath = qstringFromUtf8(inputFile);
    item->encryptedPath = item->inputPath;
    const bool ok = AddVideoMgr::uploadEngine()->uploadJob(item->upFile(), false);
    qDebug() << "server split upload" << qstringFromUtf8(uploadName) << ok;
    if (!ok) {
        errorText = "服务器切片上传失败";
        return false;
    }
    return startUploadSession();
}

FileTaskState HlsUploadTool::record() const
{
    // This returns a copy. Changes go through updateRecord, so they are made under the manager's
    // lock and outlive this tool.
    return KXS_AddVideoMgr::instance()->fileState(item->uuid);
}

void HlsUploadTool::updateRecord(const std::function<void(FileTaskState &)> &change)
{
    KXS_AddVideoMgr::instance()->updateFileState(item->uuid, change);
}

// There are four record flags, run in order: [0] probe and cut, [1] gather groups, [2] upload, [3]
// session. A failing step returns with its flag still set, so the next run repeats it.
int HlsUploadTool::runSteps(QString *error)
{
    const std::string path = item->uploadFilePath();
    // Groups gathered by another tool (one deleted after a stop) are not this tool's: a
    // record that says "gathered" without them runs the file again from its cut.
    if (!record().stepPending[1] && int(segmentGroups.size()) < groupCount())
        updateRecord([](FileTaskState &s) {
            // This resets every flag except the session flag [3], and puts the upload back at
            // group 0, part 0, offset 0.
            s.stepPending[0] = s.stepPending[1] = s.stepPending[2] = true;
            s.groupIndex = 0;
            s.partIndex = 0;
            s.partOffset = 0;
            s.groupStarted = false;
        });

    BG_LOGE("[%s]:Start transcoding", path.c_str());
    if (record().stepPending[0]) {
        int code = 0;
        // A probe failure returns -2; code 0 means the probe gave no code and is shown as
        // "unknown".
        if (!probeMedia(&code)) {
            *error = QStringLiteral("转码错误，获取视频信息失败(errcode:")
                     + (code == 0 ? QStringLiteral("unknown") : QString::number(code)) + QLatin1Char(')');
            item->postUploadErrMsg(*error);
            item->postUploadState(QString(), QString(), QStringLiteral("转码失败"));
            BG_LOGE("%s", utf8FromQString(*error).c_str());
            return -2;
        }
        // A picture track whose frame rate reads nothing usable ("0/0") would be cut as sound
        // only, the picture silently lost: the file is refused with its name instead.
        if (!isImage && probe->frameRate <= 0
            && std::any_of(probe->streams.begin(), probe->streams.end(), &Mp4CmdCtx::isVideoStream)) {
            *error = QStringLiteral("转码错误，%1的视频帧率无法读取，未切片，请转码后重新上传")
                         .arg(qstringFromUtf8(fileName));
            item->postUploadErrMsg(*error);
            item->postUploadState(QString(), QString(), QStringLiteral("转码失败"));
            BG_LOGE("%s", utf8FromQString(*error).c_str());
            return -2;
        }
        // Reset so that 0 after a failed cut means the cutter gave no code.
        code = 0;
        const bool ok = splitMedia(&code, error);
        // A stop counts even when splitMedia reported success. The run then returns -1 instead of
        // -2, and flag [0] stays set.
        if (!ok || stopped_) {
            int result = -2;
            if (stopped_) {
                *error = QStringLiteral("手动停止，转码失败");
                item->postUploadErrMsg(*error);
                result = -1;
            } else if (code > 0) {
                item->postUploadErrMsg(*error);
                *error = splitErrorText(code);
            } else if (code < 0) {
                *error = splitErrorText(code);
                item->postUploadErrMsg(*error);
            } else {
                *error = splitErrorText(code);
            }
            BG_LOGE("%s", utf8FromQString(*error).c_str());
            item->postUploadState(QString(), QString(), QStringLiteral("转码失败"));
            return result;
        }
        // Pictures are never cut, so their state reads as not transcoded.
        item->postUploadState(QString(), QString(), isImage ? QStringLiteral("未转码") : QStringLiteral("已转码"));
        updateRecord([](FileTaskState &s) { s.stepPending[0] = false; });
    }
    BG_LOGE("[%s]:End transcoding", path.c_str());
    BG_LOGE("[%s]:Start encryption", path.c_str());
    if (record().stepPending[1]) {
        // When there is no splitter, the list passed is empty; then only a picture produces a
        // group.
        prepareSegmentGroups(splitter ? splitter->segmentLists : std::vector<std::vector<std::string>>());
        item->postUploadState(isImage ? QStringLiteral("未加密") : QStringLiteral("已加密"), QString(), QString());
        updateRecord([](FileTaskState &s) { s.stepPending[1] = false; });
    }
    BG_LOGE("[%s]:End encryption", path.c_str());
    BG_LOGE("[%s]:Start upload", path.c_str());
    if (record().stepPending[2]) {
        const int r = uploadSegments(error);
        if (r != 0) {
            // After a stop, the cut output and the engine's part folders are removed. A new tool
            // then finds no groups, and the check at the top restarts from the cut.
            if (stopped_) {
                if (splitter)
                    splitter->removeOutput();
                removeTempPartFiles();
            }
            item->postUploadErrMsg(*error);
            item->postUploadState(QString(), QStringLiteral("上传失败"), QString());
            return r;
        }
        updateRecord([](FileTaskState &s) { s.stepPending[2] = false; });
    }
    // The session opens only after every group has been uploaded. The cut output is deleted only
    // once the session has succeeded.
    if (record().stepPending[3]) {
        if (!startUploadSession()) {
            *error = QStringLiteral("上传失败，云空间同步失败");
            item->postUploadErrMsg(*error);
            item->postUploadState(QString(), QStringLiteral("上传失败"), QString());
            return -1;
        }
        item->postUploadState(QString(), QStringLiteral("已上传"), QString());
        if (splitter)
            splitter->removeOutput();
        updateRecord([](FileTaskState &s) { s.stepPending[3] = false; });
    }
    BG_LOGE("[%s]:End upload", path.c_str());
    return 0;
}

bool HlsUploadTool::probeMedia(int *code)
{
    // The probe is made once and reused on later runs. Its frame rate and streams feed the check
    // in runSteps and the cutter's constructor.
    if (!probe)
        probe = new Mp4CmdCtx;
    return probe->probe(inputFile, code);
}

bool HlsUploadTool::splitMedia(int *code, QString *error)
{
    qDebug() << "----- ffmpeg start split  ------";
    // The splitter is created once and copies the probe's values at that moment. The input path
    // and codec are set again on every call.
    if (!splitter) {
        splitter = new HlsCmdCtx(probe, outDir, splitDuration);
        splitter->setVideoData(item);
    }
    splitter->inputPath = inputFile;
    splitter->videoCodec = videoCodec;
    watermarkSplit = false;
    // Pictures return success without running ffmpeg; watermarkSplit stays false for them.
    if (isImage)
        return true;
    // A fresh cut invalidates any upload position reached from an earlier one, so the upload
    // restarts at the first group.
    updateRecord([](FileTaskState &s) { s.groupIndex = 0; });
    // Watermarked copies need a frame rate and a positive copy count from the reply. For example,
    // copyCount 3 cuts three copies; otherwise one plain cut is made.
    if (splitter->framesPerSecond() != 0 && copyCount > 0) {
        watermarkSplit = true;
        return splitter->splitWithWatermark(copyCount, code, error);
    }
    return splitter->split(code, error);
}

// Each inner list becomes one upload group. A file that is missing counts as size 0 instead of
// failing here. A picture becomes one group of one part, the source itself. totalSize becomes the
// sum that the session reports.
void HlsUploadTool::prepareSegmentGroups(const std::vector<std::vector<std::string>> &groups)
{
    totalSize = 0;
    segmentGroups.clear();
    if (isImage) {
        UploadPart part;
        part.path = qstringFromUtf8(inputFile);
        part.size = QFileInfo(part.path).size();
        qDebug() << "[image] info:" << part.path << part.size;
        totalSize = part.size;
        segmentGroups.push_back(QVector<UploadPart>{part});
        return;
    }
    for (const auto &group : groups) {
        QVector<UploadPart> parts;
        for (const std::string &p : group) {
            UploadPart part;
            part.path = qstringFromUtf8(p);
            const QFileInfo info(part.path);
            part.size = info.exists() ? info.size() : 0;
            totalSize += part.size;
            qDebug() << "[ts] info: " << part.path << part.size;
            parts.push_back(part);
        }
        segmentGroups.push_back(parts);
    }
}

// The upload resumes at the recorded group and stops at the first group that fails.
int HlsUploadTool::uploadSegments(QString *error)
{
    const qint64 partSize = kx2::DataMgr::instance()->account()->splitUploadSize();
    item->postUploadState(QString(), QStringLiteral("准备中"), QString());
    const int count = groupCount();
    FileTaskState s = record();
    // If the record is already past the last group, or there are fewer groups than recorded, it
    // returns -1 without sending anything.
    if (s.groupIndex >= count || s.groupIndex >= int(segmentGroups.size()))
        return -1;
    for (int g = s.groupIndex; g < count && g < int(segmentGroups.size()); ++g) {
        s = record();
        qint64 partIndex = s.partIndex;
        qint64 partOffset = s.partOffset;
        bool started = s.groupStarted;
        // The engine advances the part index, offset and started flag in place, so a failure
        // inside a group resumes from where it stopped.
        const int r =
            AddVideoMgr::uploadEngine()->uploadSegments(item->upFile(), partSize, &segmentGroups[size_t(g)], &partIndex,
                                                        &partOffset, g, count, isImage, &started, resolveIp, error);
        // This is written back after every group, success or not. A finished group moves
        // groupIndex on and clears the offset and the started flag; partIndex keeps the engine's
        // value.
        updateRecord([&](FileTaskState &st) {
            st.partIndex = partIndex;
            st.partOffset = partOffset;
            st.groupStarted = started;
            if (r == 0) {
                st.groupIndex = g + 1;
                st.partOffset = 0;
                st.groupStarted = false;
            }
        });
        if (r != 0)
            return r;
    }
    return 0;
}

bool HlsUploadTool::startUploadSession()
{
    // For a server-side split there is no splitter, so no duration, frame rate or segment count is
    // sent.
    HlsContextValues context;
    if (splitter)
        context = splitter->contextValues();
    // The job text carries the per-student ids, which fromJob reads.
    UploadSessionValues values = UploadSessionValues::fromJob(job_, splitReply_, splitter ? &context : nullptr);
    values.fileSize = totalSize;
    values.multiSplit = watermarkSplit;
    StartUploadSessionNet session(&values);
    std::string reply;
    session.request(&reply);
    errorText = session.errorText;
    qDebug() << "[err]:" << qstringFromUtf8(errorText);
    // Any error text from the request counts as a failure, whatever the reply contains.
    if (!errorText.empty())
        return false;
    StartUploadSessionNet::Result result;
    if (!StartUploadSessionNet::parseResult(reply, &result)) {
        errorText = "json数据解析错误";
        return false;
    }
    qDebug() << "[已使用的云空间大小]:" << result.usedSpace;
    AccountInfo *account = kx2::DataMgr::instance()->account();
    // Free space is updated only when the account knows its total. The split count is updated only
    // after a watermarked cut.
    if (account->totalSpace() > 0)
        account->setFreeSpace(account->totalSpace() - result.usedSpace);
    if (watermarkSplit)
        account->setAvailableSplitCount(result.availableSplits);
    AddVideoMgr::instance()->emitUpdateTitleData();
    return true;
}

void HlsUploadTool::removeTempPartFiles()
{
    // Without a uuid the engine never made folders for this tool.
    if (hlsUuid.empty())
        return;
    AddVideoMgr::uploadEngine()->removePieceFolders(hlsUuid, groupCount());
}

// -1 means a playlist or segment is missing or invalid. -2 means no segments were produced. -3
// means one oversized segment, or a cut shorter than the source. -4 means an empty segment. Any
// other code, such as ffmpeg's exit status, is shown as a number.
QString HlsUploadTool::splitErrorText(int code)
{
    switch (code) {
    case -4:
        return QStringLiteral("转码错误，切片文件大小异常(ts_size=0)");
    case -3:
        return QStringLiteral("转码错误，切片异常");
    case -2:
        return QStringLiteral("转码错误，文件时长过短，切片数不足");
    case -1:
        return QStringLiteral("转码错误，切片文件丢失，更换文件夹后重试");
    default:
        return QStringLiteral("转码错误，视频切片失败(errcode:") + QString::number(code) + QLatin1Char(')');
    }
}
