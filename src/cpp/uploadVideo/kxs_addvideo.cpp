/*
 * Keeps the list of files queued for sliced upload and runs them as one batch on a thread-pool
 * worker. addFiles admits files and fills their records; start() copies the list and hands it to
 * process(), which for each item checks space, gets or makes an HlsUploadTool keyed by the item's
 * uuid in fileStates, runs it and records the result, then reports through one finishing signal.
 * mutex_ guards files, fileStates, doneItems_ and currentTool, which the GUI thread and the worker
 * both touch; batch_ tracks whether a batch runs and holds removed items back until it ends, so
 * the worker never sees them freed.
 */
#include "uploadVideo/kxs_addvideo.h"

#include "bridge/bridge.h"
#include "data/coursetree.h"
#include "data/datamgr.h"
#include "data/prompt.h"
#include "data/videodata.h"
#include "wire/jsonhelpers.h"
#include "data/accountinfo.h"
#include "uploadVideo/addvideomgr.h"
#include "uploadVideo/coveruploadtool.h"
#include "uploadVideo/hls-upload-tool.h"
#include "uploadVideo/jobnames.h"
#include "os/programpath.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegExp>
#include <QTime>
#include <QThreadPool>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

using kx2::VideoData;

// ------------------------------------------------------------------------------------------------
// Life

KXS_AddVideoMgr *KXS_AddVideoMgr::instance()
{
    // A function-local static is built once even when several threads ask first; the manager is
    // never deleted.
    static KXS_AddVideoMgr *mgr = [] {
        auto *made = new KXS_AddVideoMgr;
        // Its signals reach the windows queued; the manager belongs to the GUI thread even
        // when a worker asked first.
        if (QCoreApplication *app = QCoreApplication::instance())
            if (made->thread() != app->thread())
                made->moveToThread(app->thread());
        return made;
    }();
    return mgr;
}

KXS_AddVideoMgr::KXS_AddVideoMgr() = default;

KXS_AddVideoMgr::~KXS_AddVideoMgr()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (batch_.running())
        return; // the worker still holds the items: leaking them beats freeing them under it
    qDeleteAll(files);
    for (auto &entry : fileStates)
        delete entry.second.uploadTool;
}

// An order start of 999 or more begins again at 0. The current items are handed to batch_ rather
// than freed here; clearFiles later takes them back and retires them.
void KXS_AddVideoMgr::setUploadData(const QString &text, int parent, int orderStart)
{
    courseText = text;
    parentId = parent;
    orderCounter = orderStart >= 999 ? 0 : orderStart;
    std::lock_guard<std::mutex> lock(mutex_);
    batch_.detach(files);
    files.clear();
}

void KXS_AddVideoMgr::setParentNode(int id)
{
    courseId = id;
}

// The number in front of the first "_" of a per-student copy's name (the whole name without
// one); 0 when that is not a decimal number.
static int studentIdOf(const QString &name)
{
    // Example: "1024_math.mp4" gives 1024, "42" gives 42, "42.mp4" and "abc_x" give 0.
    const int cut = name.indexOf(QLatin1Char('_'));
    bool ok = false;
    const int id = (cut < 0 ? name : name.left(cut)).toInt(&ok, 10);
    return ok ? id : 0;
}

void KXS_AddVideoMgr::addFiles(const QStringList &paths, int parentHlsId)
{
    qDebug() << "list: " << paths.size();
    kx2::DataMgr *data = kx2::DataMgr::instance();
    QString folder = data->storagePath();
    if (folder.isEmpty()) {
        folder = defaultStoragePath();
        data->setStoragePath(folder);
    }
    // Backslashes become slashes and outDir always ends with one; base is the same folder without
    // it.
    const QString absolute = QFileInfo(folder).absoluteFilePath().replace(QLatin1Char('\\'), QLatin1Char('/'));
    outDir = absolute.endsWith(QLatin1Char('/')) ? absolute : absolute + QLatin1Char('/');
    const QString base = outDir.left(outDir.size() - 1);
    const int account = data->account()->accountId();
    newFiles.clear();

    const auto fill = [&](VideoData *item, const QFileInfo &info) {
        // Only files added under a per-student parent get the HLS id and a student id taken from
        // their name.
        if (parentHlsId > 0) {
            item->hlsId = parentHlsId;
            item->studentId = studentIdOf(info.fileName());
        }
        // Sliced files go up under the sliced extension (".kxs" unless configured otherwise);
        // pictures and audio that the account does not encrypt keep their own suffix and are
        // digested now.
        QString extension =
            AddVideoMgr::configuredExtension(kx::job::kCfgSlicedExtension, kx::job::kDefaultSlicedExtension);
        if (!item->uploadsEncrypted()) {
            item->fileMd5 = qstringFromUtf8(bg::Crypto().fileMd5(utf8FromQString(info.filePath())));
            extension = QLatin1Char('.') + info.suffix();
        }
        item->suffix = info.suffix();
        // Example: "lesson.mp4" added at 14:23:05 gives "<base>/lesson_kxf142305.mp4".
        item->transcodePath = QStringLiteral("%1/%2_kxf%3.%4")
                                  .arg(base, info.completeBaseName(),
                                       QTime::currentTime().toString(QStringLiteral("hhmmss")), info.suffix());
        item->parentCid = parentId;
        item->courseId = courseText;
        item->postUploadState(tr("未加密"), tr("未上传"), tr("未转码"));
        // The identifier keys the file's record and names its output folder.
        item->uuid = QUuid::createUuid().toString().remove(QRegExp(QStringLiteral("[{ }]")));
        // Example: account 7 with extension ".kxs" gives "7-<uuid>.kxs", stored directly under the
        // storage folder.
        item->storedName = QStringLiteral("%1-%2%3").arg(account).arg(item->uuid, extension);
        item->encryptedPath = base + QLatin1Char('/') + item->storedName;
    };
    const auto accept = [&](VideoData *added) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Only the shared list is locked; newFiles is used by this thread alone.
            files.append(added);
        }
        newFiles.append(added);
    };
    // A file the cutter does not take (typed into the picker past its filter) would fail the
    // batch later without a word on its row: it is refused here, by name, and the others stay.
    QStringList taken;
    QStringList refused;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (HlsUploadTool::takesSuffix(info.suffix()))
            taken << path;
        else
            refused << info.fileName();
    }
    // Only the files whose suffix the cutter takes are admitted; the refused names are listed in
    // one prompt afterwards.
    AddVideoMgr::admitFiles(taken, false, orderCounter, fill, accept);
    if (!refused.isEmpty())
        kx2::prompt(QStringLiteral("提示"),
                    tr("以下文件的格式不能切片上传（仅支持mp4、mp3、png、jpg、jpeg、bmp），未添加：\n%1")
                        .arg(refused.join(QLatin1Char('\n'))),
                    QStringList{QStringLiteral("确定")});
}

void KXS_AddVideoMgr::removeFile(VideoData *item)
{
    // Files already sent leave the list first, as at the next start.
    removeDoneFiles();
    std::lock_guard<std::mutex> lock(mutex_);
    newFiles.removeAll(item);
    // An item that was not in the list is not retired, so a second removal of the same item does
    // nothing.
    if (files.removeOne(item)) {
        doneItems_.remove(item);
        batch_.retire(item);
    }
}

void KXS_AddVideoMgr::clearFiles()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (VideoData *item : files)
        batch_.retire(item);
    files.clear();
    newFiles.clear();
    doneItems_.clear();
    for (VideoData *item : batch_.takeDetached())
        batch_.retire(item);
    // A running worker still uses the current tool and its record: those go when it ends.
    for (auto it = fileStates.begin(); it != fileStates.end();) {
        // The record of the tool the running worker uses is kept; every other record and its tool
        // is freed.
        if (batch_.running() && it->second.uploadTool == currentTool && currentTool) {
            ++it;
            continue;
        }
        delete it->second.uploadTool;
        it = fileStates.erase(it);
    }
}

FileTaskState KXS_AddVideoMgr::fileState(const QString &uuid) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = fileStates.find(utf8FromQString(uuid));
    // Returns a copy; an unknown uuid gives a default state.
    return it == fileStates.end() ? FileTaskState() : it->second;
}

void KXS_AddVideoMgr::updateFileState(const QString &uuid, const std::function<void(FileTaskState &)> &change)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = fileStates.find(utf8FromQString(uuid));
    // A uuid without a record is ignored; the change runs under mutex_, so it must not call back
    // into methods that lock it.
    if (it != fileStates.end())
        change(it->second);
}

// Caller holds mutex_. The record keeps its entry but loses its tool pointer, which is freed
// together with currentTool.
void KXS_AddVideoMgr::dropToolLocked(const std::string &key)
{
    const auto it = fileStates.find(key);
    if (it != fileStates.end() && it->second.uploadTool == currentTool)
        it->second.uploadTool = nullptr;
    delete currentTool;
    currentTool = nullptr;
}

// ------------------------------------------------------------------------------------------------
// The batch

void KXS_AddVideoMgr::removeDoneFiles()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = files.begin(); it != files.end();) {
        // Done items leave the list and are retired, so they are freed only when no batch can
        // still be using them.
        if (doneItems_.contains(*it)) {
            doneItems_.remove(*it);
            newFiles.removeAll(*it);
            batch_.retire(*it);
            it = files.erase(it);
        } else {
            ++it;
        }
    }
}

void KXS_AddVideoMgr::prepareFileStates()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (VideoData *item : files)
        fileStates.emplace(utf8FromQString(item->uuid), FileTaskState());
}

bool KXS_AddVideoMgr::start()
{
    // false only when a batch is already running; a missing ffmpeg still returns true, after the
    // failure has been signalled and the batch ended.
    if (!batch_.begin())
        return false; // one batch at a time
    stopped = false;
    const QString ffmpeg = kx::os::programPath(QStringLiteral("ffmpeg"));
    const QFileInfo program(ffmpeg);
    if (!program.isFile() || !program.isExecutable()) {
        batch_.end();
        emit sig_finished(false, tr("转码工具缺失，请重新安装加密器！"), false, QStringList());
        return true;
    }
    removeDoneFiles();
    // No 4K question: it belongs to 32-bit systems, and this is a 64-bit build.
    prepareFileStates();
    QList<VideoData *> batch;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The worker runs over this copy, so later changes to files do not disturb its loop;
        // removed items are recognised through batch_ instead.
        batch = files;
    }
    // A stop of an earlier batch left the items' stop flags set: this batch runs them anew.
    for (VideoData *item : batch)
        item->stopped = false;
    QtConcurrent::run(QThreadPool::globalInstance(), [this, batch, ffmpeg] { process(batch, ffmpeg); });
    return true;
}

void KXS_AddVideoMgr::stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // With no batch running, only a tool left over from an earlier batch is freed, after every
    // record pointing at it is cleared.
    if (!batch_.running()) {
        if (currentTool) {
            for (auto &entry : fileStates)
                if (entry.second.uploadTool == currentTool)
                    entry.second.uploadTool = nullptr;
            delete currentTool;
            currentTool = nullptr;
        }
        return;
    }
    stopped = true;
    if (currentTool)
        currentTool->stop();
    qDebug() << "[关闭上传进程]";
    // The exchange makes sure one item is told to stop only once, even if stop() is called again.
    if (VideoData *item = currentItem.exchange(nullptr))
        item->setStop(true);
}

bool KXS_AddVideoMgr::checkSpace(VideoData *item)
{
    const qint64 free = kx2::DataMgr::instance()->account()->freeSpace();
    // An item of kind 5 skips the comparison of its file size; its source size is still compared
    // with the cloud space.
    if ((item->kind != 5 && item->fileSize() > free) || item->sourceSize > free) {
        emit sig_finished(false, tr("云空间不足"), false, QStringList());
        return false;
    }
    // The storage folder's own file system (Linux has no drive letters); through the data
    // manager, whose figure tests can replace.
    const qint64 disk = qMax<qint64>(0, kx2::DataMgr::freeDiskSpaceMiB(kx2::DataMgr::instance()->storagePath())) << 20;
    if (item->sourceSize > disk) {
        emit sig_finished(false, tr("本地磁盘空间不足"), false, QStringList());
        return false;
    }
    return true;
}

std::string KXS_AddVideoMgr::jobText(VideoData *item, const QString &ffmpegPath) const
{
    kx2::DataMgr *data = kx2::DataMgr::instance();
    AccountInfo *account = data->account();
    Json::Value job(Json::objectValue);
    job["input_file"] = utf8FromQString(item->inputPath);
    job["ffmpeg"] = utf8FromQString(ffmpegPath);
    job["course_id"] = courseId;
    job["parent_cid"] = parentId;
    job["out_dir"] = utf8FromQString(data->storagePath() + QLatin1Char('/'));
    job["host"] = configText(kx::proto::kCfgApiHost);
    // Example: sequence 3 gives order number 997.
    job["order_num"] = 1000 - item->sequence;
    job["vcodec"] = data->hardwareAccel && !data->hardwareEncoder().isEmpty() ? utf8FromQString(data->hardwareEncoder())
                                                                              : std::string("libx264");
    job["proxy_url"] = jobProxy();
    // Server-side splitting is asked for only when both the account and the local setting allow
    // it.
    job["server_split"] = account->serverSplit() != 0 && data->serverSplit != 0 ? 1 : 0;
    // Only per-student copies carry the parent HLS id and the student id.
    if (item->hlsId != 0) {
        job["parent_hls_id"] = item->hlsId;
        job["student_id"] = item->studentId;
    }
    return job.toStyledString();
}

void KXS_AddVideoMgr::process(QList<VideoData *> batch, QString ffmpegPath)
{
    transcodeError = false;
    QStringList failed;
    QString lastError;
    bool perStudent = false;
    const bool ignoreErrors = kx2::DataMgr::instance()->ignoreUploadErrors;
    // Every item's error text is cleared before the first upload, so texts from an earlier batch
    // do not remain.
    for (VideoData *item : batch)
        item->postUploadErrMsg(QString());

    for (VideoData *item : batch) {
        if (stopped)
            break;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (batch_.isRetired(item))
                continue; // removed while the batch ran
        }
        // A space failure ends the batch at once; checkSpace has already signalled it, so no
        // further report follows.
        if (!checkSpace(item)) {
            currentItem = nullptr;
            endBatch(); // the check has signalled
            return;
        }
        currentItem = item;
        // Taken from the last item that was run, it chooses which finishing signal the batch
        // sends.
        perStudent = item->hlsId != 0;
        // With errors ignored a failed file is only counted and the loop goes on; otherwise the
        // first failure ends the batch with that error.
        if (!uploadFile(item, ffmpegPath, &failed, &lastError) && !ignoreErrors) {
            finishBatch(false, lastError, QStringList(), perStudent, transcodeError);
            return;
        }
    }

    currentItem = nullptr;
    reportBatchEnd(failed, lastError, perStudent, ignoreErrors);
}

HlsUploadTool *KXS_AddVideoMgr::toolFor(VideoData *item, const QString &ffmpegPath)
{
    const std::string key = utf8FromQString(item->uuid);
    HlsUploadTool *tool = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // operator[] creates the record when it is missing; currentTool is set under the lock so
        // that stop() can reach the tool.
        FileTaskState &state = fileStates[key];
        tool = state.uploadTool;
        currentTool = tool;
    }
    if (!tool) {
        // A tool kept from an earlier batch goes on with its own job text.
        auto *made = new HlsUploadTool;
        made->init(jobText(item, ffmpegPath));
        std::lock_guard<std::mutex> lock(mutex_);
        fileStates[key].uploadTool = made;
        currentTool = tool = made;
    }
    return tool;
}

bool KXS_AddVideoMgr::uploadFile(VideoData *item, const QString &ffmpegPath, QStringList *failed, QString *lastError)
{
    const std::string key = utf8FromQString(item->uuid);
    HlsUploadTool *tool = toolFor(item, ffmpegPath);
    // A tool that cannot be readied is freed at once, so the next batch builds a fresh one from
    // new job text.
    if (!tool->isReady()) {
        *lastError = qstringFromUtf8(tool->lastError());
        if (lastError->isEmpty())
            *lastError = tr("%1：上传准备失败").arg(item->fileName);
        *failed << item->fileName;
        item->postUploadErrMsg(*lastError);
        // The row says the file did not go, not just its tooltip.
        item->postUploadState(QString(), tr("上传失败"), QString());
        {
            std::lock_guard<std::mutex> lock(mutex_);
            dropToolLocked(key);
        }
        BG_LOGE("%s", utf8FromQString(*lastError).c_str());
        currentItem = nullptr;
        return false;
    }

    tool->setVideoData(item);
    // 0 is success; -2 is counted as a transcoding failure; any other value is a plain upload
    // failure.
    const int r = tool->run(lastError);
    if (r == 0) {
        item->postUploadErrMsg(QString());
        item->postUploadState(QString(), tr("已上传"), QString());
        std::lock_guard<std::mutex> lock(mutex_);
        doneItems_.insert(item);
        dropToolLocked(key);
        currentItem = nullptr;
        return true;
    }
    if (r == -2)
        transcodeError = true;
    *failed << item->fileName;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // When the batch was not stopped the tool stays in the file's record, so the next batch
        // resumes with the same tool.
        if (stopped)
            dropToolLocked(key);
        else
            currentTool = nullptr; // the record keeps it for a later batch
    }
    currentItem = nullptr;
    return false;
}

void KXS_AddVideoMgr::reportBatchEnd(const QStringList &failed, const QString &lastError, bool perStudent,
                                     bool ignoreErrors)
{
    // Cases: stopped with no failures, or with failures and errors not ignored, reports the stop;
    // not stopped and none failed reports success; not stopped with failures reports their count;
    // stopped with failures while ignoring errors reports the last error.
    if (stopped && (failed.isEmpty() || !ignoreErrors)) {
        // Files may remain unsent: a stopped batch never reports success.
        finishBatch(false, tr("手动中止，退出上传"), QStringList(), perStudent, false);
    } else if (failed.isEmpty()) {
        finishBatch(true, tr("上传成功！"), QStringList(), perStudent, false);
    } else if (!stopped) {
        finishBatch(false, QStringLiteral("上传结束！%1个文件上传失败，请重新上传").arg(failed.size()), failed,
                    perStudent, transcodeError);
    } else {
        finishBatch(false, lastError, QStringList(), perStudent, false);
    }
}

void KXS_AddVideoMgr::finishBatch(bool success, const QString &message, const QStringList &failed, bool perStudent,
                                  bool transcodeFailed)
{
    // Per-student batches finish on their own signal, which carries no transcoding flag.
    if (perStudent)
        emit sig_hlsFinished(success, message, failed);
    else
        emit sig_finished(success, message, transcodeFailed, failed);
    endBatch();
}

void KXS_AddVideoMgr::endBatch()
{
    // The flag is left set after the batch, and start() clears it for the next one.
    stopped = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        currentTool = nullptr;
    }
    // Retired items are freed only now, after the worker's loop has finished with them.
    batch_.releaseRetired();
    batch_.end();
}

// ------------------------------------------------------------------------------------------------
// Course cover

std::string KXS_AddVideoMgr::jobProxy()
{
    std::string proxy = pipelineProxy();
    if (proxy.rfind("127.0", 0) == 0 || proxy.rfind("192.", 0) == 0)
        proxy = "http://" + proxy;
    return proxy;
}

std::string KXS_AddVideoMgr::coverJobText(kx2::CourseData *course, VideoData *cover)
{
    Json::Value job(Json::objectValue);
    job["input_file"] = utf8FromQString(cover->inputPath);
    job["course_id"] = course->courseId();
    job["host"] = configText(kx::proto::kCfgApiHost);
    job["proxy_url"] = jobProxy();
    return job.toStyledString();
}

bool KXS_AddVideoMgr::uploadCoverImage(kx2::CourseData *course, VideoData *cover, QString *failure)
{
    // The failure text is cleared first so that an early false leaves no old text behind.
    if (failure)
        failure->clear();
    // A null course or cover fails with an empty failure text.
    if (!course || !cover)
        return false;
    const std::string text = coverJobText(course, cover);
    qDebug().noquote() << "[json_info]:" << qstringFromUtf8(text);
    CoverUploadTool tool(text);
    if (!tool.isReady()) {
        if (failure)
            *failure = qstringFromUtf8(tool.errorText);
        return false;
    }
    tool.item = cover;
    return tool.upload(failure);
}
