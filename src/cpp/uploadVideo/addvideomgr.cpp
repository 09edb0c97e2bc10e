#include "uploadVideo/addvideomgr.h"

#include "data/accountinfo.h"
#include "bridge/bridge.h"
#include "data/datamgr.h"
#include "data/jobevents.h"
#include "encrypt/encryptlibv6.h"
#include "net/interface/addfiledata.h"
#include "net/interface/getencryptkey.h"
#include "net/interface/getencryptkeyv8A.h"
#include "net/interface/getuploadtoken.h"
#include "net/interface/getuploadtype.h"
#include "wire/keynames.h"
#include "uploadVideo/jobnames.h"
#include "uploadVideo/mediaprobe.h"
#include "wire/jsonhelpers.h"
#include "os/programpath.h"
#include "data/prompt.h"
#include "UpLoad/upload.h"
#include "data/videodata.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QProcess>
#include <QRegExp>
#include <QThread>
#include <QThreadPool>
#include <QTime>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <memory>

using kx2::VideoData;
namespace job = kx::job;

namespace {

AccountInfo *account()
{
    return kx2::DataMgr::instance()->account();
}

void warn(const QString &text)
{
    kx2::prompt(QStringLiteral("提示"), text, QStringList{QStringLiteral("确定")});
}

// The extension of encrypted files: the configuration entry when set, else the mode's default.
QString outputExtension(int mode)
{
    return AddVideoMgr::configuredExtension(job::kCfgOutputExtension,
                                            mode == 0 ? job::kDefaultExtensionKX6 : job::kDefaultExtensionKX8);
}

// The data manager's storage folder as the job writes it into paths; the program's own
// output folder when none was chosen yet (and then stored as the choice). GUI thread: the settings window
// may change the folder at any time.
QString storageFolder()
{
    kx2::DataMgr *data = kx2::DataMgr::instance();
    QString folder = data->storagePath();
    if (folder.isEmpty()) {
        folder = defaultStoragePath();
        data->setStoragePath(folder);
    }
    return QDir(folder).absolutePath().replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString inFolder(const QString &folder, const QString &path)
{
    return folder + QLatin1Char('/') + QFileInfo(path).fileName();
}

constexpr qint64 kGiB = 1073741824LL;
constexpr qint64 kBlockSize = 5242880; // object-storage upload service blocks: 5 MiB

} // namespace

// ------------------------------------------------------------------------------------------------
// Life and the windows' operations

AddVideoMgr *AddVideoMgr::instance()
{
    static AddVideoMgr *mgr = [] {
        auto *made = new AddVideoMgr;
        // Signals go to the windows by queued connections and the reject slot runs on the GUI
        // thread, so the manager belongs there even when a worker asked first.
        if (QCoreApplication *app = QCoreApplication::instance())
            if (made->thread() != app->thread())
                made->moveToThread(app->thread());
        // The records and the requests below report through the notifier; the windows hear
        // it as this manager's signals.
        kx2::JobEvents *events = kx2::JobEvents::instance();
        QObject::connect(events, &kx2::JobEvents::sig_updateTitleData, made, &AddVideoMgr::sig_updateTitleData,
                         Qt::DirectConnection);
        QObject::connect(events, &kx2::JobEvents::sig_finished, made, &AddVideoMgr::sig_finished, Qt::DirectConnection);
        return made;
    }();
    return mgr;
}

AddVideoMgr::AddVideoMgr() : probeTimeoutMs_(job::kProbeTimeoutMs)
{
}

AddVideoMgr::~AddVideoMgr()
{
    waitIdle(job::kProbeTimeoutMs);
    std::lock_guard<std::mutex> lock(mutex_);
    if (batch_.running())
        return; // the worker still holds the items: leaking them beats freeing them under it
    qDeleteAll(items);
    // batch_ frees the detached and the retired items.
}

void AddVideoMgr::setUploadData(const QString &uuid, int id, int first)
{
    targetUuid = uuid;
    targetId = id;
    sequence = first >= 999 ? 0 : first;
    std::lock_guard<std::mutex> lock(mutex_);
    batch_.detach(items);
    items.clear();
}

QList<VideoData *> AddVideoMgr::fileList() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return items;
}

QList<VideoData *> AddVideoMgr::addedFiles() const
{
    return addedItems;
}

void AddVideoMgr::retireLocked(VideoData *item)
{
    addedItems.removeAll(item);
    batch_.retire(item);
}

void AddVideoMgr::removeFile(VideoData *item)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!items.contains(item))
        return;
    items.removeAll(item);
    retireLocked(item);
}

void AddVideoMgr::clearFiles()
{
    std::lock_guard<std::mutex> lock(mutex_);
    const QList<VideoData *> all = items + batch_.takeDetached();
    items.clear();
    for (VideoData *item : all)
        retireLocked(item);
    addedItems.clear();
    fileStates.clear();
}

void AddVideoMgr::emitUpdateTitleData()
{
    emit sig_updateTitleData();
}

void AddVideoMgr::reject_slot()
{
    emit sig_reject();
}

FileJobState AddVideoMgr::fileState(const QString &uuid) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = fileStates.find(utf8FromQString(uuid));
    return it == fileStates.end() ? FileJobState() : it->second;
}

FileJobState AddVideoMgr::stateOf(const VideoData *item) const
{
    return fileState(item->uuid);
}

void AddVideoMgr::updateState(const VideoData *item, const std::function<void(FileJobState &)> &change)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = fileStates.find(utf8FromQString(item->uuid));
    if (it != fileStates.end())
        change(it->second);
}

bool AddVideoMgr::waitIdle(int timeoutMs) const
{
    return batch_.waitIdle(timeoutMs);
}

// ------------------------------------------------------------------------------------------------
// Adding files

qint64 AddVideoMgr::mediaDuration(const QString &path)
{
    const qint64 microseconds = kx::media::declaredMicroseconds(path);
    const qint64 seconds = microseconds < 0 ? -1 : microseconds / 1000000;
    return seconds < 1 ? -1 : seconds;
}

void AddVideoMgr::admitFiles(const QStringList &paths, bool warnLarge, int &sequence,
                             const std::function<void(VideoData *, const QFileInfo &)> &fill,
                             const std::function<void(VideoData *)> &accept)
{
    bool nameTooLong = false;
    bool badCharacter = false;
    bool tooLarge = false;
    static const QRegExp forbidden(QStringLiteral("['\"]"), Qt::CaseSensitive);

    for (const QString &path : paths) {
        const QFileInfo info(path);
        const QString name = info.fileName();
        if (name.toUtf8().size() > job::kMaxNameBytes) {
            nameTooLong = true;
            continue;
        }
        if (forbidden.indexIn(name) >= 0) {
            badCharacter = true;
            continue;
        }
        const qint64 size = info.size();
        if (size > job::kMaxFileBytes) {
            tooLarge = true;
            continue;
        }
        if (warnLarge && size >= job::kWarnFileBytes)
            warn(QStringLiteral("视频大小超过1G,有可能导致该视频播放不稳定"));

        auto item = std::make_unique<VideoData>();
        item->fileName = name;
        item->sourceSize = size;
        item->inputPath = path;

        const QString mime = QMimeDatabase().mimeTypeForFile(path).name();
        if (mime.startsWith(QLatin1String("image/")))
            item->kind = 5;
        else if (mime.startsWith(QLatin1String("audio/")))
            item->kind = 1;
        else
            item->kind = 0;
        fill(item.get(), info);

        // An unreadable file is left out by name; the files picked after it are still added.
        item->duration = mediaDuration(path);
        if (item->duration <= 0 && item->kind != 5) {
            warn(tr("%1文件获取时长失败").arg(name));
            continue;
        }

        ++sequence;
        item->sequence = sequence;
        if (sequence >= 999)
            sequence = 0;
        accept(item.release());
    }

    if (nameTooLong)
        warn(QStringLiteral("文件名过长,请修改文件名"));
    if (badCharacter)
        warn(QStringLiteral("视频文件中不允许出现'\"的特殊字符"));
    if (tooLarge)
        warn(QStringLiteral("加密视频大小不可以超过2G"));
}

void AddVideoMgr::addFiles(const QStringList &paths)
{
    const QString folder = storageFolder();
    addedItems.clear();
    const int mode = encryptMode;

    const auto fill = [&](VideoData *item, const QFileInfo &info) {
        const QString path = info.filePath();
        // A file that goes up as it is keeps its own extension and is digested now; an
        // encrypted one gets the container's extension and its digest after the encryption.
        QString extension = outputExtension(mode);
        if (!item->uploadsEncrypted()) {
            item->fileMd5 = qstringFromUtf8(bg::Crypto().fileMd5(utf8FromQString(path)));
            item->fileMd5Path = path;
            extension = QLatin1Char('.') + info.suffix();
        }

        // The uuid names every working file of the item: two files of the same name added in
        // the same second must not share a transcode output.
        const QString uuid = QUuid::createUuid().toString().remove(QRegExp(QStringLiteral("[{ }]")));
        item->suffix = info.suffix();
        item->transcodePath = tr("%1/%2_kxf%3_%5.%4")
                                  .arg(folder, info.completeBaseName(),
                                       QTime::currentTime().toString(QStringLiteral("hhmmss")), info.suffix(), uuid);
        item->nodeId = targetId;
        item->courseId = targetUuid;
        item->postUploadState(tr("未加密"), tr("未上传"), tr("未转码"));

        item->uuid = uuid;
        const QString stored = tr("%1-%2%3").arg(account()->accountId()).arg(uuid, extension);
        item->encryptedPath = folder + QLatin1Char('/') + stored;
        item->storedName = stored;
        qDebug() << "EncyptData: File" << folder << stored;
    };
    const auto accept = [&](VideoData *added) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            items.append(added);
        }
        addedItems.append(added);
    };
    admitFiles(paths, true, sequence, fill, accept);
}

QString AddVideoMgr::configuredExtension(const char *entry, const char *fallback)
{
    if (!CD)
        return QString::fromLatin1(fallback);
    const std::string text = CD->config()->getValue(entry, bg::Value(fallback)).text();
    return qstringFromUtf8(text.empty() ? std::string(fallback) : text);
}

bool AddVideoMgr::checkResolution()
{
    const QList<VideoData *> list = fileList();
    for (VideoData *item : list) {
        if (item->kind != 0)
            continue;
        QProcess probe;
        probe.start(kx::os::programPath(QStringLiteral("ffprobe")),
                    QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_error"),
                                QStringLiteral("-print_format"), QStringLiteral("json"), QStringLiteral("-show_format"),
                                QStringLiteral("-show_entries"), QStringLiteral("stream=width,height")}
                        + VideoSolution::inputArguments(item->inputPath),
                    QIODevice::ReadWrite);
        // A probe that hangs would freeze the window: it counts as an unreadable answer.
        if (!probe.waitForFinished(probeTimeoutMs_)) {
            probe.kill();
            probe.waitForFinished(1000);
            if (probe.state() != QProcess::NotRunning || probe.exitStatus() != QProcess::NormalExit)
                return false;
        }
        kx::media::logToolMessages("ffprobe", probe.readAllStandardError());
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(probe.readAllStandardOutput(), &error);
        if (error.error != QJsonParseError::NoError)
            return false;
        const QJsonObject first = doc.object().value(QStringLiteral("streams")).toArray().first().toObject();
        const int width = first.value(QStringLiteral("width")).toInt(-1);
        const int height = first.value(QStringLiteral("height")).toInt(-1);
        if (width >= 3840 || height >= 2160) {
            const int choice = kx2::prompt(
                QStringLiteral("提示"),
                QStringLiteral(
                    "您上传的视频为4K，检测到当前系统为32位，可能因申请不到连续内存而导致失败。建议关闭其他程序并开启硬件加速后再试."),
                QStringList{QStringLiteral("稍后再试"), QStringLiteral("继续上传")});
            return choice != 0;
        }
    }
    return true;
}

// ------------------------------------------------------------------------------------------------
// Starting, stopping and the job

bool AddVideoMgr::start(bool transcode)
{
    QList<VideoData *> batch;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!batch_.begin()) {
            BG_LOGE("a batch is already running; start ignored");
            return false;
        }
        stopFlag = false;
        batch = items;
        // The worker never reads the data manager's folder, which the settings window may
        // change meanwhile: the whole batch writes where it was told when it started.
        batchFolder_ = storageFolder();
    }
    // The 4K check guards 32-bit Windows, where a 4K transcode may not get contiguous memory;
    // this build is 64-bit, so it does not run here.
    QtConcurrent::run(QThreadPool::globalInstance(), [this, batch, transcode] { runJob(batch, transcode); });
    return true;
}

void AddVideoMgr::stop()
{
    if (!batch_.running())
        return;
    // Set in any case: a stop between two files ends the batch at the next file.
    stopFlag = true;
    VideoData *item = currentItem.exchange(nullptr);
    if (!item)
        return;
    if (encryptMode == 0)
        item->cancelEncryption();
    item->setStop(true);
}

void AddVideoMgr::prepareRun(const QList<VideoData *> &batch)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (VideoData *item : batch) {
        if (batch_.isRetired(item))
            continue;
        item->postUploadErrMsg(QString());
        // A stop of an earlier batch left the item stopped; this run is the user's "go on".
        item->stopped = false;
        fileStates.emplace(utf8FromQString(item->uuid), FileJobState());
    }
}

int AddVideoMgr::processFiles(const QList<VideoData *> &batch, QString &message, QStringList &failed, bool transcode,
                              bool ignoreErrors)
{
    transcodeError = false;
    auto stopped = [this, &message](int rc) {
        if (rc == 0 && stopFlag) {
            message = tr("手动中止，退出上传");
            return -1;
        }
        return rc;
    };

    for (VideoData *item : batch) {
        if (batch_.isRetired(item))
            continue; // removed from the list during the batch
        if (stopFlag) {
            message = tr("手动中止，退出上传");
            return -1;
        }
        if (!checkSpace(item)) {
            currentItem = nullptr;
            return 1000;
        }
        currentItem = item;
        const FileJobState state = stateOf(item);
        const std::string path = item->uploadFilePath();

        BG_LOGE("[%s]:Start transcoding", path.c_str());
        int rc = transcodeStep(transcode, item, message, state.needTranscode);
        BG_LOGE("[%s]:End transcoding", path.c_str());
        if (rc == 0 && transcode)
            updateState(item, [](FileJobState &s) { s.needTranscode = false; });
        rc = stopped(rc);

        if (rc == 0) {
            BG_LOGE("[%s]:Start encryption", path.c_str());
            rc = encryptStep(item, message, state.needEncrypt);
            BG_LOGE("[%s]:End encryption", path.c_str());
            if (rc == 0)
                updateState(item, [](FileJobState &s) { s.needEncrypt = false; });
            rc = stopped(rc);
        }

        if (rc == 0) {
            BG_LOGE("[%s]:Start upload", path.c_str());
            rc = uploadStep(transcode, item, message, state.needUpload);
            BG_LOGE("[%s]:End upload", path.c_str());
            if (rc == 0) {
                updateState(item, [](FileJobState &s) { s.needUpload = false; });
                currentItem = nullptr;
                continue;
            }
        }

        failed.append(item->fileName);
        discardWorkingFiles(item);
        currentItem = nullptr;
        if (!ignoreErrors)
            return rc;
    }
    message = tr("上传成功!");
    return 0;
}

void AddVideoMgr::discardWorkingFiles(VideoData *item)
{
    const FileJobState state = stateOf(item);
    // Never the picked file itself, whatever the working names say.
    const QString source = state.sourcePath.isEmpty() ? item->inputPath : state.sourcePath;
    const auto removeWorking = [&source](const QString &path) {
        if (!path.isEmpty() && QFileInfo(path).absoluteFilePath() != QFileInfo(source).absoluteFilePath()
            && QFileInfo::exists(path)) {
            qDebug() << "working file removed:" << path;
            QFile::remove(path);
        }
    };
    if (state.needEncrypt && item->uploadsEncrypted())
        removeWorking(encryptedPathOf(item)); // the encryption starts it anew in any case
    // A finished encrypted file no longer needs the copy; an unfinished one is encrypted again
    // from the source after a new transcode.
    removeWorking(item->transcodePath);
    if (state.needEncrypt && !state.sourcePath.isEmpty()) {
        item->inputPath = state.sourcePath;
        updateState(item, [](FileJobState &s) {
            s.needTranscode = true;
            s.sourcePath.clear();
        });
    }
}

void AddVideoMgr::finishRun()
{
    currentItem = nullptr;
    qDebug() << " exit ";
}

void AddVideoMgr::runJob(QList<VideoData *> batch, bool transcode)
{
    const bool ignoreErrors = kx2::DataMgr::instance()->ignoreUploadErrors;
    prepareRun(batch);
    QString message;
    QStringList failed;
    const int r = processFiles(batch, message, failed, transcode, ignoreErrors);
    finishRun();

    // The batch lets go of its items here: those removed meanwhile are freed on their own
    // thread, and the windows may start the next batch as soon as they hear the end.
    const bool wasStopped = stopFlag;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        batch_.releaseRetired();
    }

    bool send = true;
    bool success = false;
    QString text;
    bool transcodeFlag = false;
    QStringList list;
    if (ignoreErrors) {
        if (wasStopped && (r != 0 || !failed.isEmpty())) {
            text = tr("手动中止，退出上传");
        } else if (!failed.isEmpty()) {
            text = (r == 1000 ? tr("上传中止！%1个文件上传失败，请重新上传")
                              : tr("上传结束！%1个文件上传失败，请重新上传"))
                       .arg(failed.size());
            transcodeFlag = transcodeError;
            list = failed;
        } else if (r != 1000) {
            success = true;
            text = message;
        } else {
            send = false; // the space check has told the windows already
        }
    } else if (r == 0) {
        success = true;
        text = message;
    } else if (r != 1000) {
        text = message;
        transcodeFlag = transcodeError;
    } else {
        send = false;
    }

    {
        std::lock_guard<std::mutex> lock(mutex_);
        batchFolder_.clear();
        batch_.end();
    }
    if (send)
        emit sig_finished(success, text, transcodeFlag, list);
}

// ------------------------------------------------------------------------------------------------
// The per-file steps

QString AddVideoMgr::encryptedPathOf(VideoData *item) const
{
    if (batchFolder_.isEmpty())
        return item->localEncryptedPath(); // a step called outside a batch
    item->encryptedPath = inFolder(batchFolder_, item->encryptedPath);
    return item->encryptedPath;
}

QStringList AddVideoMgr::transcodeArgumentsOf(VideoData *item) const
{
    if (batchFolder_.isEmpty())
        return item->transcodeArguments();
    // The item's own list, with the copy placed in the batch's folder.
    if (item->encryptedPath.isEmpty())
        return QStringList();
    item->transcodePath = inFolder(batchFolder_, item->transcodePath);
    qDebug() << "transcode:" << item->inputPath << "->" << item->transcodePath;
    return VideoSolution::inputArguments(item->inputPath)
           << QStringLiteral("-max_muxing_queue_size") << QStringLiteral("9999") << QStringLiteral("-y")
           << item->transcodePath;
}

bool AddVideoMgr::checkSpace(VideoData *item)
{
    const qint64 free = account()->freeSpace();
    if ((item->kind != 5 && item->uploadSize > free) || item->sourceSize > free) {
        emit sig_finished(false, tr("云空间不足"), false, QStringList());
        return false;
    }
    // The local check looks at the file system of the storage folder (a drive root on
    // Windows): twice the file size in whole GiB must be free there.
    const QString folder = QFileInfo(encryptedPathOf(item)).absolutePath();
    const qint64 freeGiB = kx2::DataMgr::freeDiskSpaceMiB(folder) / 1024;
    const qint64 needGiB = item->sourceSize / kGiB * 2;
    if (needGiB > freeGiB) {
        emit sig_finished(false, tr("本地磁盘空间不足"), false, QStringList());
        return false;
    }
    return true;
}

int AddVideoMgr::runTranscode(VideoData *item, QString &message)
{
    if (!VideoSolution::ffmpegExists()) {
        message = tr("转码失败,转码工具缺失，请重新安装加密器！");
        return -1;
    }
    const QStringList arguments = transcodeArgumentsOf(item);
    if (arguments.isEmpty()) {
        message = tr("转码失败,转码视频参数错误，请重新选择视频");
        return -1;
    }
    if (!item->run(arguments, &message))
        return -2;
    // ffmpeg ends with 0 on a source that breaks off early (a recording cut short keeps the
    // play time its header declares): it transcodes what it can read, complaining on the way.
    // A copy clearly shorter than the source says it is, or none at all, is a failed transcode,
    // never a shorter lesson. A play time libav only guessed from the bit rate proves nothing.
    bool guessed = false;
    const qint64 declared = kx::media::declaredMicroseconds(item->inputPath, &guessed);
    if (declared > 0 && !guessed) {
        const qint64 result = kx::media::declaredMicroseconds(item->transcodePath);
        if (result < 0 || kx::media::clearlyShorter(result / 1e6, declared / 1e6)) {
            BG_LOGE("transcode of %s gave %.2f s of the %.2f s the source declares: refused",
                    utf8FromQString(item->inputPath).c_str(), result / 1e6, declared / 1e6);
            message = item->lastOutput();
            return -2;
        }
    }
    return 0;
}

int AddVideoMgr::transcodeStep(bool transcode, VideoData *item, QString &message, bool needTranscode)
{
    if (!needTranscode)
        return 0;
    if (!transcode || !item->uploadsEncrypted()) {
        // Sent as it is, the file must still be what was added: one cut short or replaced since
        // would otherwise be encrypted, uploaded and listed as a lesson that does not play.
        if (item->kind == 0 || item->kind == 1) {
            const QString fault = kx::media::sourceFault(item->inputPath);
            if (!fault.isEmpty()) {
                transcodeError = true;
                item->postUploadErrMsg(fault);
                message = tr("转码失败，ffmpeg转码错误");
                item->postUploadState(QString(), QString(), QStringLiteral("转码失败"));
                return -2;
            }
        }
        item->postUploadState(QString(), QString(), QStringLiteral("未转码"));
        return 0;
    }
    const int r = runTranscode(item, message);
    if (stopFlag) {
        message = tr("手动中止，转码失败");
        item->postUploadErrMsg(message);
        return -1;
    }
    if (r == -2) {
        transcodeError = true;
        item->postUploadErrMsg(message); // ffmpeg's own last words
        message = tr("转码失败，ffmpeg转码错误");
    } else if (r != 0) {
        item->postUploadErrMsg(message);
    }
    if (r != 0) {
        item->postUploadState(QString(), QString(), QStringLiteral("转码失败"));
        return r;
    }
    item->postUploadState(QString(), QString(), QStringLiteral("转码成功"));
    const QString source = item->inputPath;
    updateState(item, [source](FileJobState &s) { s.sourcePath = source; });
    item->inputPath = item->transcodePath;
    return 0;
}

int AddVideoMgr::encryptStep(VideoData *item, QString &message, bool needEncrypt)
{
    if (!needEncrypt || !item->uploadsEncrypted()) {
        item->postUploadState(tr("已加密"), QString(), QString());
        return 0;
    }
    const int mode = encryptMode;
    int r = 0;
    bool keyOk;
    if (mode == 0) {
        qDebug() << "[kx6获取密码]";
        keyOk = fetchKX6Key(item, message);
    } else {
        qDebug() << "[kx8获取密码]";
        keyOk = fetchKX8Key(item, message);
    }
    if (!keyOk) {
        r = -1;
    } else if (mode == 0) {
        qDebug() << "[kx6开始加密]";
        r = encryptKX6(item, message) ? 0 : -1;
    } else {
        qDebug() << "[kx8开始加密]";
        r = encryptKX8(item, message) ? 0 : -1;
    }
    if (stopFlag) {
        message = QStringLiteral("手动中止，加密失败");
        r = -1;
    }
    if (r == 0) {
        item->postUploadState(tr("已加密"), QString(), QString());
        return 0;
    }
    item->postUploadState(tr("加密失败"), QString(), QString());
    item->postUploadErrMsg(message);
    return -1;
}

// A failed key or token request whose reply could not be read, as opposed to a transport or
// service failure: the user texts differ.
static bool unreadableReply(const NetBase &request)
{
    return request.errorCode == kx::proto::kCodeUnreadableReply || request.errorCode == 0;
}

// Both key requests fail alike: a post that did not succeed, or a reply that is not JSON.
static bool keyReply(bool posted, const NetBase &request, const std::string &reply, Json::Value *root, QString &message)
{
    if (!posted) {
        // An unreadable reply is the request base's kCodeUnreadableReply; the version bootstrap
        // that a request runs first leaves code 0 when its deciphered text is not JSON.
        message = unreadableReply(request) ? AddVideoMgr::tr("加密失败, 服务器报文解析错误")
                                           : AddVideoMgr::tr("加密失败，网络连接错误，请检查网络后重试");
        return false;
    }
    if (!kx2::jsonfields::parseJson(reply, root)) {
        message = AddVideoMgr::tr("加密失败, 服务器报文解析错误");
        return false;
    }
    return true;
}

bool AddVideoMgr::fetchKX6Key(VideoData *item, QString &message)
{
    GetEncryptKey request;
    std::string reply;
    Json::Value root;
    if (!keyReply(request.request(item->uuid, item->nodeId, &reply), request, reply, &root, message))
        return false;
    if (!root.isObject() || !root[kx::proto::kReplyCryptKey].isString()) {
        message = tr("加密失败, 密钥crypt_key字段不存在");
        return false;
    }
    item->kx6Key = qstringFromUtf8(root[kx::proto::kReplyCryptKey].asString());
    item->encryptKind = 6;
    return true;
}

bool AddVideoMgr::fetchKX8Key(VideoData *item, QString &message)
{
    GetEncryptKeyV8A request;
    std::string reply;
    Json::Value root;
    if (!keyReply(request.request(&reply), request, reply, &root, message))
        return false;
    return item->parseKX8Key(root);
}

// The writer took the container's digests while writing it: the upload uses them instead of
// reading the file again. Only if it has none (it always should after a completed run) is the
// file read for its MD5, which the service insists on.
void AddVideoMgr::keepWrittenDigests(VideoData *item, const QString &output)
{
    std::string md5 = item->outputMd5();
    if (md5.empty())
        md5 = bg::Crypto().fileMd5(utf8FromQString(output));
    item->fileMd5 = qstringFromUtf8(md5);
    item->fileMd5Path = output;
    item->fileSha256 = qstringFromUtf8(item->outputSha256());
    item->fileSha256Path = item->fileSha256.isEmpty() ? QString() : output;
    item->filePartSha256 = AwsLib::PartSha256{item->outputPartSize(), item->outputSize(), item->outputPartSha256()};
}

bool AddVideoMgr::encryptKX6(VideoData *item, QString &message)
{
    if (!currentItem.load()) {
        message = tr("加密失败，当前文件不存在");
        return false;
    }
    const QString output = encryptedPathOf(item);
    QFile::remove(output);

    Json::Value doc(Json::objectValue);
    doc["busi_id"] = account()->accountId();
    doc["video_id"] = std::to_string(item->nodeId);
    doc["video_name"] = utf8FromQString(item->fileName);
    doc["video_dis"] = "brif";
    doc["video_in"] = utf8FromQString(item->inputPath);
    doc["video_out"] = utf8FromQString(output);
    doc["video_version"] = 2001;
    doc["busi_tag"] = 2019;
    doc["video_width"] = 0;
    doc["video_height"] = 0;
    doc["video_duration"] = Json::Int64(item->duration);
    // The player cuts the deciphered payload to this length, so it must be the size of the file
    // that is enciphered: after a transcode that is the transcoded copy, not the picked file.
    const QFileInfo encrypted(item->inputPath);
    doc["video_filesize"] = Json::Int64(encrypted.exists() ? encrypted.size() : item->sourceSize);
    doc["video_ad_url"] = kx6::kMakerWebAddress;
    doc["video_app_version"] = "2.0.0";
    doc["video_app_type"] = "windows";
    doc["app_author"] = kx6::kMakerAuthor;
    doc["course_id"] = item->nodeId;
    doc["video_uuid"] = utf8FromQString(item->uuid);
    item->initKX6(doc.toStyledString());

    const QByteArray key = item->kx6Key.toUtf8();
    item->setOutputDigests(true, item->partSize());
    if (!item->encryptKX6(key.constData())) {
        qDebug() << qstringFromUtf8(item->kx6ErrorString()) << output;
        message = tr("加密失败, 服务器kx6_start接口报错，请检查网络后重试");
        return false;
    }
    if (!QFileInfo::exists(output)) {
        message = tr("加密失败，加密后的文件不存在");
        return false;
    }
    item->uploadSize = QFileInfo(output).size();
    keepWrittenDigests(item, output);
    return true;
}

bool AddVideoMgr::encryptKX8(VideoData *item, QString &message)
{
    if (!currentItem.load()) {
        message = tr("加密失败，当前文件不存在");
        BG_LOGE("%s", utf8FromQString(message).c_str());
        return false;
    }
    const QString output = encryptedPathOf(item);
    QFile::remove(output);

    // The engine divides the play time by the service's key interval; a reply that makes that
    // impossible is refused here instead of reaching the engine.
    if (!GetEncryptKeyV8A::intervalUsable(int(item->duration), item->keyInterval)) {
        message = QString::fromUtf8(GetEncryptKeyV8A::badIntervalText());
        return false;
    }

    Json::Value header(Json::objectValue);
    header[job::kHeaderMaker] = job::kHeaderMakerValue;
    header[job::kHeaderVersion] = CD ? CD->appInfo()->version() : "";
    header[job::kHeaderDuration] = Json::Int64(item->duration);
    header[job::kHeaderSuffix] = utf8FromQString(item->suffix);
    header[job::kHeaderExtension] = utf8FromQString(outputExtension(1));
    item->initKX8(item->businessTag, item->keyVersion, utf8FromQString(item->inputPath), utf8FromQString(output),
                  header.toStyledString());

    item->postUploadState(QStringLiteral("0%"), QString(), QString());
    item->setOutputDigests(true, item->partSize());
    const int r = item->encryptKX8(utf8FromQString(item->storedName), int(item->duration), item->keyInterval);
    if (r != 0) {
        message = tr("加密失败，服务器kx8_start接口报错，请检查网络后重试");
        return false;
    }
    qDebug() << "kx8 : " << output;
    if (!QFileInfo::exists(output)) {
        message = tr("加密失败，加密后的文件不存在");
        return false;
    }
    item->uploadSize = QFileInfo(output).size();
    keepWrittenDigests(item, output);
    return true;
}

int AddVideoMgr::uploadStep(bool transcode, VideoData *item, QString &message, bool needUpload)
{
    if (!needUpload) {
        item->postUploadState(QString(), tr("已上传"), QString());
        return 0;
    }
    const QString file = item->uploadsEncrypted() ? encryptedPathOf(item) : item->inputPath;
    item->uploadSize = QFileInfo(file).size();

    bool registerFlag = true;
    int r = upload(item, message, registerFlag);
    if (stopFlag) {
        message = QStringLiteral("手动中止，退出上传");
        r = -1;
    }
    if (r == 0) {
        if (registerFile(item, message, transcode, registerFlag)) {
            if (transcode)
                item->removeTranscodedFile();
            item->postUploadState(QString(), tr("已上传"), QString());
            return 0;
        }
        r = -1;
    }
    item->postUploadState(QString(), tr("上传失败"), QString());
    item->postUploadErrMsg(message);
    return r;
}

int AddVideoMgr::upload(VideoData *item, QString &message, bool &registerFlag)
{
    if (!currentItem.load()) {
        message = QStringLiteral("上传失败，当前文件不存在");
        return -1;
    }
    GetUploadType request;
    std::string reply;
    int storageId = -1;
    const QString way = request.request(&reply, &storageId);
    if (way.isEmpty()) {
        message = QStringLiteral("上传失败，网络连接错误，请检查网络后重试");
        return -1;
    }
    item->uploadServerId = storageId;

    if (way == QLatin1String(kx::proto::kUploadWayFlow)) {
        if (item->kind == 5)
            item->encryptKind = 0;
        const int r = flowUpload(item, message);
        if (r != 0)
            return r;
    } else if (way == QLatin1String(kx::proto::kUploadWayObjectStorage)) {
        if (item->kind == 5)
            item->encryptKind = 0;
        int r;
        if (account()->useObjectStorage()) {
            r = uploadTianYiHttp(item, message, false);
            registerFlag = false;
        } else {
            r = uploadTianYi(item, message) ? 0 : -1;
        }
        if (r != 0)
            return -1;
    } else {
        // Nothing was sent: registering the file would point the course at a missing file.
        message = tr("上传失败，不支持的上传方式：%1").arg(way);
        return -1;
    }

    account()->setFreeSpace(account()->freeSpace() - item->uploadSize);
    item->updateRemoteUrl();
    return 0;
}

share::UpLoad *AddVideoMgr::uploadEngine()
{
    static share::UpLoad engine;
    return &engine;
}

int AddVideoMgr::flowUpload(VideoData *item, QString &message)
{
    int partIndex = stateOf(item).partIndex;
    item->postUploadState(QString(), QStringLiteral("准备中"), QString());
    const int r = uploadEngine()->uploadSplit(item->upFile(), &partIndex, &message, 0, item->upFileName());
    updateState(item, [partIndex](FileJobState &s) { s.partIndex = partIndex; });
    return r;
}

int AddVideoMgr::uploadTianYiHttp(VideoData *item, QString &message, bool cover)
{
    if (cover) {
        int partIndex = 0;
        qint64 offset = 0;
        return uploadEngine()->uploadBlocks(item->upFile(), kBlockSize, &partIndex, &offset, item->uploadSize, 2,
                                            &message);
    }
    const FileJobState state = stateOf(item);
    int partIndex = state.partIndex;
    qint64 offset = state.uploadOffset;
    item->postUploadState(QString(), QStringLiteral("准备中"), QString());
    const int r = uploadEngine()->uploadBlocks(item->upFile(), kBlockSize, &partIndex, &offset, item->uploadSize,
                                               encryptMode, &message);
    updateState(item, [partIndex, offset](FileJobState &s) {
        s.partIndex = partIndex;
        s.uploadOffset = offset;
    });
    return r;
}

bool AddVideoMgr::uploadTianYi(VideoData *item, QString &message)
{
    AwsLib::initSdk();
    GetUploadToken request;
    std::string reply;
    if (!request.request(&reply)) {
        message =
            unreadableReply(request) ? tr("上传失败，服务器解析错误") : tr("上传失败，网络连接错误，请检查网络后重试");
        AwsLib::shutdownSdk();
        return false;
    }
    GetUploadToken::Credentials credentials;
    if (!GetUploadToken::parseCredentials(reply, &credentials)) {
        message = tr("上传失败，服务器解析错误");
        AwsLib::shutdownSdk();
        return false;
    }
    item->uploadServerId = credentials.storageId;
    item->storageBase = credentials.domain;
    std::string endpoint = credentials.endpoint;
    if (endpoint.rfind("http://", 0) == 0)
        endpoint.erase(0, 7);

    std::string error;
    const bool ok = item->uploadToStorage(false, &error, endpoint, credentials.bucket, credentials.accessKey,
                                          credentials.secretKey, credentials.sessionToken);
    if (!ok) {
        BG_LOGE("[TianYi]Upload-failed error: %s", error.c_str());
        qDebug() << "[TianYi] upload failed";
        message = tr("上传失败,") + qstringFromUtf8(error);
    }
    AwsLib::shutdownSdk();
    return ok;
}

bool AddVideoMgr::registerFile(VideoData *item, QString &message, bool transcode, bool registerFlag)
{
    item->registerFlag = registerFlag;
    AddFileData request;
    std::string reply;
    Json::Value root;
    if (!request.request(item, transcode, &reply) || !kx2::jsonfields::parseJson(reply, &root)) {
        message = qstringFromUtf8(request.errorText);
        return false;
    }
    AddFileData::applyUsedSpace(root);
    emit sig_updateTitleData();
    return true;
}
