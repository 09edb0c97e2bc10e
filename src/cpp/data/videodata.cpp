/*
 * Holds one media item of the upload list and carries it through its job. fromJson fills it from a
 * catalogue record, and then the encryption, transcode and upload engines call its overrides from
 * their own threads. Those callbacks never touch widgets directly: they post slot_setUploadState
 * or slot_setUploadErrMsg through invokeMethod, so the labels bound by setRowLabels and
 * setTipWidget change on this object's thread. The state the callbacks share is the stopped flag,
 * which setStop raises and the progress callbacks hand back inverted to their engines, and
 * timeKeys, the cache of per-block keys.
 */
#include "data/videodata.h"

#include "data/accountinfo.h"
#include "bridge/bridge.h"
#include "data/datamgr.h"
#include "data/jobevents.h"
#include "wire/cataloguenames.h"
#include "net/interface/getencrypttimekeyv8list.h"
#include "wire/keynames.h"
#include "wire/jsonhelpers.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <QDateTime>
#include <QLabel>
#include <QMetaObject>
#include <QStyle>
#include <QTime>
#include <QWidget>

#include <limits>
#include <mutex>

namespace cat = kx::proto::catalogue;
using namespace kx2::jsonfields;

namespace kx2 {

namespace {

// Sets the label's colour word and text; the style is asked to polish the label again so
// that style-sheet rules on the "type" property see the new value.
void showOnLabel(QLabel *label, const QString &text, const char *colour)
{
    // A row whose labels were never bound by setRowLabels simply drops the text.
    if (!label)
        return;
    label->setProperty("type", QString::fromLatin1(colour));
    if (QStyle *style = label->style())
        style->polish(label);
    label->setText(text);
}

// done * 100 / total in double, cut toward zero, as "NN%".
QString percentText(double done, double total)
{
    // Example: done 3 of total 8 gives 37.5, which is cut to "37%". Callers check total for zero
    // before calling.
    return QString::number(qint64(done * 100.0 / total)) + QLatin1Char('%');
}

AccountInfo *currentAccount()
{
    // The callers use the result directly, so an account must be set while a job runs.
    return DataMgr::instance()->account();
}

// One cover error handler for the whole process, not one per item; onError copies it out under
// this mutex before calling it.
std::mutex coverHandlerMutex;
VideoData::CoverErrorHandler coverHandler;

// The KX6 engine calls back once per 40960-byte chunk; the row is told on every 50th call
// only (about one queued call per 2 MB). One counter for all items, as the engine runs one
// encryption at a time per job.
std::atomic<int> kx6ProgressCalls{0};

} // namespace

VideoData::VideoData() = default;

VideoData::~VideoData()
{
    // A transcode still running would call back into a half-destroyed object.
    VideoSolution::kill();
}

void VideoData::setCoverErrorHandler(CoverErrorHandler handler)
{
    std::lock_guard<std::mutex> lock(coverHandlerMutex);
    coverHandler = std::move(handler);
}

// Overwrites each field named here from the record, with 0 or an empty text as the default, so no
// earlier value survives; the job paths such as encryptedPath and fileMd5Path are left alone.
void VideoData::fromJson(const Json::Value &record)
{
    courseId = jsonQString(record, cat::kNodeUuidRef);
    remoteUrl = jsonQString(record, cat::kFileUrl);
    duration = intOr(record, cat::kFileDuration, 0);
    kind = intOr(record, cat::kFileKind, 0);
    recordId = intOr(record, cat::kFileId, 0);
    fileMd5 = jsonQString(record, cat::kFileMd5);
    storedName = jsonQString(record, cat::kFileStoredName);

    // Ordinary records name the file under the node name member, sliced records under their
    // own member.
    fileName = jsonQString(record, cat::kNodeName);
    if (fileName.isEmpty())
        fileName = jsonQString(record, cat::kFileName);

    // In 64 bits, held at the top of the int range: a reply value near INT_MIN must not wrap.
    sequence =
        int(qMin(qint64(cat::kOrderBase) - intOr(record, cat::kNodeOrder, 0), qint64(std::numeric_limits<int>::max())));

    sourceSize = int64Or(record, cat::kFileSize, 0);
    registerFlag = intOr(record, cat::kFileRegister, 0);
    uuid = jsonQString(record, cat::kNodeUuid);
    encryptKind = intOr(record, cat::kFileEncrypt, 0);

    state = intOr(record, cat::kFileState, 0);
    snum = intOr(record, cat::kFileSnum, 0);
    storageBase.clear();
    // A type text that is one of these four overrides the numeric kind read above, and any other
    // type keeps that number. These are the values uploadsEncrypted tests: video 0, audio 1, pdf
    // 2, image 5.
    const QString type = jsonQString(record, cat::kFileType);
    if (type == QLatin1String("video"))
        kind = 0;
    else if (type == QLatin1String("audio"))
        kind = 1;
    else if (type == QLatin1String("pdf"))
        kind = 2;
    else if (type == QLatin1String("image"))
        kind = 5;
    parentCid = intOr(record, cat::kFileParentCid, 0);
    courseUuid = jsonQString(record, cat::kFileCourseUuid);
    hlsId = intOr(record, cat::kFileHlsId, 0);
    studentId = intOr(record, cat::kFileStudentId, 0);
    userName = jsonQString(record, cat::kFileUserName);
    const QDateTime created = QDateTime::fromString(jsonQString(record, cat::kFileCreateTime), Qt::ISODate);
    // A missing or non-ISO create time leaves createTime empty; a valid one keeps only its
    // year-month-day part.
    createTime = created.isValid() ? created.toString(QStringLiteral("yyyy-MM-dd")) : QString();
}

void VideoData::setRowLabels(QLabel *encrypt, QLabel *upload, QLabel *transcode)
{
    encryptLabel = encrypt;
    uploadLabel = upload;
    transcodeLabel = transcode;
}

void VideoData::setTipWidget(QWidget *widget)
{
    tipWidget = widget;
}

void VideoData::setRowWidget(QWidget *widget)
{
    rowWidget = widget;
}

QString VideoData::durationText() const
{
    // HH:mm:ss cannot show a day or more, so such durations and negative ones give an empty text.
    // Example: 3725 seconds gives 01:02:05.
    if (duration < 0 || duration >= 24 * 3600)
        return QString();
    return QTime(0, 0).addSecs(int(duration)).toString(QStringLiteral("HH:mm:ss"));
}

void VideoData::postUploadState(const QString &type, const QString &state, const QString &solution)
{
    // AutoConnection runs the slot at once on this object's thread and queues it from any other,
    // so engine threads may call this.
    QMetaObject::invokeMethod(this, "slot_setUploadState", Qt::AutoConnection,
                              Q_ARG(QString, type), Q_ARG(QString, state), Q_ARG(QString, solution));
}

void VideoData::postUploadErrMsg(const QString &errMsg)
{
    QMetaObject::invokeMethod(this, "slot_setUploadErrMsg", Qt::AutoConnection, Q_ARG(QString, errMsg));
}

// An empty argument leaves its label unchanged, so each engine can update only its own column.
void VideoData::slot_setUploadState(QString type, QString state, QString solution)
{
    // Red is the colour of a failed step only: a progress text ("45%", "12.5%[1.2x]") is a
    // step under way and shows like the other running states.
    if (!type.isEmpty()) {
        const char *colour = "blue";
        if (type == tr("已加密"))
            colour = "green";
        else if (type == tr("加密失败"))
            colour = "red";
        showOnLabel(encryptLabel, type, colour);
    }
    if (!state.isEmpty()) {
        const char *colour = "blue";
        if (state == tr("已上传"))
            colour = "green";
        else if (state == tr("上传失败"))
            colour = "red";
        showOnLabel(uploadLabel, state, colour);
    }
    if (!solution.isEmpty()) {
        const char *colour = "blue";
        if (solution == tr("转码成功") || solution == tr("已转码"))
            colour = "green";
        else if (solution == tr("转码失败"))
            colour = "red";
        showOnLabel(transcodeLabel, solution, colour);
    }
}

void VideoData::slot_setUploadErrMsg(QString errMsg)
{
    if (!tipWidget)
        return;
    // An empty message clears the tooltip and also hides the widget.
    tipWidget->setToolTip(errMsg);
    tipWidget->setVisible(!errMsg.isEmpty());
}

} // namespace kx2

namespace kx2 {

// ------------------------------------------------------------------------------------------------
// Job operations

void VideoData::setStop(bool stop)
{
    BG_LOGE("---- setStop = %d", int(stop));
    stopped = stop;
    // Both raising and lowering the flag kill a running transcode.
    VideoSolution::kill();
}

bool VideoData::encryptKX6(const char *key)
{
    // Lets cancelEncryption know that a KX6 run is under way; the flag is cleared after the run,
    // whether it succeeded or not.
    encrypting = true;
    const bool ok = KXEncrypt::encryptKX6(key);
    encrypting = false;
    return ok;
}

void VideoData::cancelEncryption()
{
    // exchange tests and clears the flag in one step, so two concurrent cancels call cancelKX6 at
    // most once, and a cancel after the run calls nothing.
    if (encrypting.exchange(false))
        KXEncrypt::cancelKX6();
}

bool VideoData::parseKX8Key(const Json::Value &reply)
{
    namespace proto = kx::proto;
    // A reply that is not an object, or a member that is missing or not an int, gives 0; the
    // method returns true in every case.
    auto intOf = [&reply](const char *name) {
        return reply.isObject() && reply.isMember(name) && reply[name].isInt() ? reply[name].asInt() : 0;
    };
    businessTag = intOf(proto::kReplyBusinessTag);
    encryptKind = intOf(proto::kReplyEncryptKind);
    keyVersion = intOf(proto::kReplyKeyVersion);
    keyInterval = intOf(proto::kReplyKeyInterval);
    qDebug() << "EncyptData: " << businessTag << encryptKind << keyVersion << keyInterval;
    return true;
}

QString VideoData::localEncryptedPath()
{
    // Keeps only the file name and puts it under the current storage folder, so a changed storage
    // path is followed; the result is also stored back.
    encryptedPath = DataMgr::instance()->storagePath() + QLatin1Char('/') + QFileInfo(encryptedPath).fileName();
    return encryptedPath;
}

QString VideoData::localTranscodePath()
{
    transcodePath = DataMgr::instance()->storagePath() + QLatin1Char('/') + QFileInfo(transcodePath).fileName();
    return transcodePath;
}

QStringList VideoData::transcodeArguments()
{
    if (encryptedPath.isEmpty())
        return QStringList();
    // localTranscodePath also rewrites transcodePath, so removeTranscodedFile later deletes the
    // very file written here.
    const QString out = localTranscodePath();
    qDebug() << "transcode:" << inputPath << "->" << out;
    return VideoSolution::inputArguments(inputPath)
           << QStringLiteral("-max_muxing_queue_size") << QStringLiteral("9999") << QStringLiteral("-y") << out;
}

bool VideoData::removeTranscodedFile()
{
    return QFile::remove(transcodePath);
}

std::string VideoData::remoteBase() const
{
    // The upload way picks the base: the flow server's upload folder, the object-storage base kept
    // in storageBase, or empty for any other way.
    AccountInfo *account = currentAccount();
    const QString way = account->uploadWay();
    if (way == QLatin1String(kx::proto::kUploadWayFlow)) {
        // The account keeps the flow server as an address ("https://host/"); a bare host is
        // spoken to over plain HTTP, as the flow server's download side is.
        QString host = account->flowUploadServer();
        if (!host.contains(QLatin1String("://")))
            host.prepend(QLatin1String("http://"));
        if (!host.endsWith(QLatin1Char('/')))
            host += QLatin1Char('/');
        return utf8FromQString(host + QLatin1String("upload/"));
    }
    if (way == QLatin1String(kx::proto::kUploadWayObjectStorage))
        return storageBase;
    return std::string();
}

void VideoData::updateRemoteUrl()
{
    // An empty base becomes "/", giving "/" plus storedName.
    QString base = qstringFromUtf8(remoteBase());
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    remoteUrl = base + storedName;
}

bool VideoData::uploadToStorage(bool logging, std::string *errorText, const std::string &endpoint,
                                const std::string &bucket, const std::string &accessKey, const std::string &secretKey,
                                const std::string &token)
{
    // Either the encrypted copy or the input itself, as uploadsEncrypted decides.
    const std::string path = uploadFilePath();
    BG_LOGD("[TY]: endpoint %s bucket %s", endpoint.c_str(), bucket.c_str());
    BG_LOGD("[TY]: object %s file %s", utf8FromQString(storedName).c_str(), path.c_str());
    AwsLib::init(logging, endpoint, bucket, accessKey, secretKey, token);
    BG_LOGD("[TY]: cfg init success");
    // The writer took the file's SHA-256, and its parts', in its own pass; handing them over
    // spares the storage client a whole read of the file before it can sign the requests.
    const std::string sha256 = knownFileSha256();
    if (sha256.empty() ? AwsLib::upload(upFileName(), path)
                       : AwsLib::upload(upFileName(), path, sha256, filePartSha256))
        return true;
    // The error is read right after the failed call; errorText may be null when only the log is
    // wanted.
    const std::string error = AwsLib::lastError();
    if (errorText)
        *errorText = error;
    BG_LOGD("[TY_result]: %s", error.c_str());
    return false;
}

const char *VideoData::placeholderBlockKey()
{
    // A fixed text that kx8BlockKey hands to the engine when no real key was found, at the same
    // moment it raises the stop flag.
    return "kx8-no-block-key-0000"; // 21 characters
}

// ------------------------------------------------------------------------------------------------
// share::IUpFile

bool VideoData::uploadsEncrypted() const
{
    // Images (5) and kind 3 are sent as they are, and audio (1) is encrypted only when the account
    // asks for it. Every other kind, video and pdf included, is encrypted.
    if (kind == 5 || kind == 3)
        return false;
    if (kind == 1)
        return currentAccount()->audioEncryption();
    return true;
}

std::string VideoData::uploadFilePath()
{
    return utf8FromQString(uploadsEncrypted() ? encryptedPath : inputPath);
}

std::string VideoData::uploadUrl()
{
    // A non-empty override wins over the account's address.
    if (!uploadUrlOverride.empty())
        return uploadUrlOverride;
    AccountInfo *account = currentAccount();
    const QString host = account->flowUploadServer();
    qDebug() << "flowIp: " << host;
    // The host is joined to "upload" with no separator. For the flow way the stored name is
    // appended, so host "h/" gives "h/upload/" followed by the name.
    QString url = tr("%1upload").arg(host);
    if (account->uploadWay() == QLatin1String(kx::proto::kUploadWayFlow))
        url += QLatin1Char('/') + storedName;
    return utf8FromQString(url);
}

std::string VideoData::upFileName()
{
    return storedName.toLocal8Bit().toStdString();
}

int VideoData::accountNumber()
{
    return currentAccount()->uploadOption();
}

bool VideoData::isStopped()
{
    return stopped;
}

QString VideoData::itemUuid()
{
    return uuid;
}

// The engine's flow parameters 1 to 4 are the account's flow-server texts 3, 2, 1 and 4.
std::string VideoData::flowParam1()
{
    return utf8FromQString(currentAccount()->flowServerText(3));
}
std::string VideoData::flowParam2()
{
    return utf8FromQString(currentAccount()->flowServerText(2));
}
std::string VideoData::flowParam3()
{
    return utf8FromQString(currentAccount()->flowServerText(1));
}
std::string VideoData::flowParam4()
{
    return utf8FromQString(currentAccount()->flowServerText(4));
}

int VideoData::chunkSize()
{
    return 204800;
}

std::string VideoData::knownFileMd5()
{
    const std::string path = uploadFilePath();
    // A digest counts only when it was taken of the very file sent now. A digest from the record,
    // or one taken of the other file (input versus encrypted copy), gives an empty result.
    if (fileMd5.isEmpty() || fileMd5Path.isEmpty() || utf8FromQString(fileMd5Path) != path)
        return std::string();
    return utf8FromQString(fileMd5);
}

std::string VideoData::knownFileSha256()
{
    const std::string path = uploadFilePath();
    if (fileSha256.isEmpty() || fileSha256Path.isEmpty() || utf8FromQString(fileSha256Path) != path)
        return std::string();
    return utf8FromQString(fileSha256);
}

void VideoData::onProgress(std::string, qint64 total, qint64 done)
{
    // A zero total gives no percentage, so the report is dropped.
    if (total == 0)
        return;
    // Only the upload column changes; the empty first argument leaves the encryption label as it
    // is.
    QMetaObject::invokeMethod(this, "slot_setUploadState", Qt::AutoConnection,
                              Q_ARG(QString, QString()), Q_ARG(QString, percentText(double(done), double(total))));
}

void VideoData::onFinished(std::string, std::string, std::string)
{
    postUploadState(QString(), QObject::tr("已上传"), QString());
}

void VideoData::onError(int code, std::string text)
{
    if (code == 42)
        return;
    const QString message = qstringFromUtf8(text);
    // Image and kind-3 uploads report to the process-wide cover handler, or only to the log when
    // none is set. Every other kind fails the job through JobEvents.
    if (kind == 5 || kind == 3) {
        CoverErrorHandler handler;
        {
            std::lock_guard<std::mutex> lock(coverHandlerMutex);
            handler = coverHandler;
        }
        if (handler)
            handler(message);
        else
            BG_LOGE("upload error %d: %s", code, text.c_str());
        return;
    }
    kx2::JobEvents::instance()->uploadFailed(message);
}

// ------------------------------------------------------------------------------------------------
// KXEncrypt

void VideoData::kx6Progress(const char *, int64_t current, int64_t total)
{
    // fetch_add returns the old count, so the 50th call sees 49 + 1 and passes, and the counter
    // then starts again from 0.
    if (kx6ProgressCalls.fetch_add(1) + 1 < 50)
        return;
    kx6ProgressCalls = 0;
    if (total != 0)
        postUploadState(percentText(double(current), double(total)), QString(), QString());
}

bool VideoData::kx4aProgress(const std::string &, int64_t, int64_t, int)
{
    return false;
}

bool VideoData::kx8Progress(const std::string &, int64_t total, int64_t done)
{
    if (total != 0)
        postUploadState(percentText(double(done), double(total)), QString(), QString());
    // Once setStop(true) has run, every later report returns false.
    return !stopped;
}

void VideoData::kx8BlockKey(std::string &key, const std::string &, int64_t blockCount, int64_t blockSize,
                            int64_t blockIndex)
{
    const int index = int(blockIndex);
    bool found = false;
    // The cache is asked first. On a miss, one request fetches a list of keys and caches every
    // entry, so later blocks in the same reply need no request.
    auto cached = timeKeys.find(index);
    if (cached != timeKeys.end()) {
        key = cached->second;
        found = true;
    } else {
        GetEncryptTimeKeyV8List request;
        std::string reply;
        // A failed request or an unreadable reply leaves found false and records the reason in
        // lastError, which is logged below.
        if (!request.request(uuid, blockIndex, keyVersion, &reply)) {
            lastError = qstringFromUtf8(request.errorText);
        } else {
            Json::Value root;
            // The key service's reply is outside input: this runs on the engine's worker, where
            // an exception from the reader would end the process.
            if (!parseJson(reply, &root)) {
                lastError = QStringLiteral("timekey json error!");
            } else if (!root.isObject() || !root[kx::proto::kReplyKeyList].isArray()) {
                lastError = QStringLiteral("timekey json not array!");
            } else {
                for (const auto &entry : GetEncryptTimeKeyV8List::parseKeys(reply)) {
                    const int at = int(entry.first);
                    timeKeys.emplace(at, entry.second); // an index already cached keeps its key
                    if (at == index && !found) {
                        key = entry.second;
                        found = true;
                    }
                }
            }
        }
    }
    // The block count and size are recorded whether or not a key was found.
    keyBlockCount = blockCount;
    keyBlockSize = blockSize;
    // Without a key the item is stopped, so the next kx8Progress returns false, and the engine is
    // given the fixed placeholder instead.
    if (!found) {
        setStop(true);
        key = placeholderBlockKey();
        BG_LOGE("back_key err: %s", utf8FromQString(lastError).c_str());
    }
}

// ------------------------------------------------------------------------------------------------
// VideoSolution and AwsLib

void VideoData::onProcessFinished(int exitCode)
{
    // Any nonzero exit code fails the transcode step and stops the item.
    if (exitCode != 0) {
        setStop(true);
        postUploadState(QString(), QString(), tr("转码失败"));
    } else {
        postUploadState(QString(), QString(), tr("转码成功"));
    }
}

void VideoData::onProcessOutput()
{
    // The transcoder's output becomes a progress text measured against the item's duration in
    // seconds.
    const QString text = VideoSolution::transcodeProgressText(readOutput(), double(duration));
    postUploadState(QString(), QString(), text);
}

void VideoData::onProgressText(const QString &text)
{
    // This text goes to the upload column.
    postUploadState(QString(), text, QString());
}

bool VideoData::onUploadProgress(const std::string &, quint64 transferred, quint64 total)
{
    // Progress goes to VideoSolution's slot_progress, and is queued from other threads just like
    // the other posts.
    if (total != 0)
        QMetaObject::invokeMethod(static_cast<VideoSolution *>(this), "slot_progress", Qt::AutoConnection,
                                  Q_ARG(QString, percentText(double(transferred), double(total))));
    return !stopped;
}

} // namespace kx2
