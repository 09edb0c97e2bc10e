/*
 * Runs the local slicing road of one file and the cipher and slicer objects it drives.
 * sliceLocally cuts the source with ffmpeg into a folder named after the item's uuid and stores
 * the playlist path, which encryptSegments reads to count segments. The segment count goes into
 * the key request, whose reply fills the encoder's key table before encryptPlaylist runs.
 * requestUploadToken, requestFileValue and postFileInfo are separate signed posts, and
 * requestFileValue sends item->recordId, the field postFileInfo fills from its reply. The encoder
 * and slicer write their progress into the bound item's upload state, in different columns.
 */
#include "uploadVideo/kxs_localroad.h"

#include "bridge/bridge.h"
#include "data/accountinfo.h"
#include "data/datamgr.h"
#include "data/videodata.h"
#include "encrypt/debuglines.h"
#include "wire/keynames.h"
#include "wire/jsonhelpers.h"
#include "wire/kxsnames.h"
#include "os/programpath.h"
#include "uploadVideo/kxs_addvideo.h"
#include "uploadVideo/mediaprobe.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

using kx2::VideoData;
namespace proto = kx::proto;

namespace {

// A fraction as the rows show it: "12.34%".
QString percentText(double fraction)
{
    // The fraction is scaled to a percentage with two decimals, so 0.1234 becomes "12.34%".
    return QString::number(fraction * 100.0, 'f', 2) + QLatin1Char('%');
}

// The ffmpeg the road runs: the application folder's or the system's, as the batch takes it.
// Empty when there is none that can run.
QString transcoderPath()
{
    const QString path = kx::os::programPath(QStringLiteral("ffmpeg"));
    const QFileInfo program(path);
    // A path that is missing, names a folder or lacks execute permission yields an empty string,
    // which sliceLocally treats as no ffmpeg.
    return program.isFile() && program.isExecutable() ? program.absoluteFilePath() : QString();
}

// The road's requests name the signed-in account in their bodies.
Json::Value accountBody()
{
    Json::Value body(Json::objectValue);
    body[proto::kMemberAccountId] = kx2::DataMgr::instance()->account()->accountId();
    return body;
}

// One signed post of the road and its reply as JSON. Each call has its own request object, so
// that nothing of it is shared with the manager's other users.
bool postRoad(const char *path, const Json::Value &body, Json::Value *root)
{
    NetBase net;
    std::string reply;
    // Only the parsed root is handed back; the raw reply text is dropped when the request object
    // goes out of scope.
    return net.postParsed(path, body, &reply, root);
}

} // namespace

// ------------------------------------------------------------------------------------------------
// The cipher and the slicer of the road

MY_HLS_ENCODER::MY_HLS_ENCODER(VideoData *bound) : item(bound)
{
}

const SegmentKey *MY_HLS_ENCODER::keyAt(int index) const
{
    // The lookup is by position in keys, not by a SegmentKey's index field; with three keys,
    // indexes 3 and -2 both give null.
    return index >= 0 && size_t(index) < keys.size() ? &keys[size_t(index)] : nullptr;
}

void MY_HLS_ENCODER::keyFor(std::string &key, const std::string &, int index)
{
    // Index -1 asks for the default key; any other index without an entry gets an empty key rather
    // than a failure.
    if (index == -1) {
        key = defaultKeyText;
        return;
    }
    // Segment names come from the same position as keys, so each segment's key and name always
    // belong to one reply element.
    const SegmentKey *k = keyAt(index);
    key = k ? k->key : std::string();
}

void MY_HLS_ENCODER::defaultKey(std::string &key, const std::string &, int)
{
    key = defaultKeyText;
}

void MY_HLS_ENCODER::segmentName(std::string &name, const std::string &, int index)
{
    // A missing entry yields an empty name, as keyFor does for keys.
    const SegmentKey *k = keyAt(index);
    name = k ? k->text : std::string();
}

void MY_HLS_ENCODER::playlistName(std::string &name, const std::string &)
{
    name = playlistText;
}

void MY_HLS_ENCODER::onProgress(double fraction)
{
    if (kx::debugLinesWanted()) {
        std::printf("encoder progress update : %f\n", fraction);
        std::fflush(stdout);
    }
    // An encoder with no bound item still prints its progress but updates no row.
    if (!item)
        return;
    const QString text = percentText(fraction);
    qDebug() << "[transform progress]:" << text;
    // Encipher progress goes into the first state column; the slicer writes its progress into the
    // third.
    item->postUploadState(text, QString(), QString());
}

MyHlsSlice::MyHlsSlice(VideoData *bound) : item(bound)
{
}

void MyHlsSlice::onProgress(double fraction)
{
    // A fraction of exactly -1.0 stands for progress that cannot be measured yet, so a fixed
    // status text is shown instead of a percentage.
    const QString text = fraction == -1.0 ? QStringLiteral("转码中") : percentText(fraction);
    if (item)
        item->postUploadState(QString(), QString(), text);
    if (kx::debugLinesWanted()) {
        std::printf("[update]\n");
        if (item)
            std::printf("[slice progress update] : %f\n", fraction);
        else
            std::printf("[slice no item]: %f\n", fraction);
        std::fflush(stdout);
    }
}

// ------------------------------------------------------------------------------------------------
// The manager's road

bool replySucceeded(const std::string &replyText, std::string *errorText)
{
    // Text that is not JSON counts as failure and leaves *errorText untouched; otherwise
    // *errorText receives errmsg, even an empty one.
    Json::Value root;
    if (!kx2::jsonfields::parseJson(replyText, &root))
        return false;
    const std::string message = jsonGetString(root, "errmsg");
    if (errorText)
        *errorText = message;
    // A reply succeeds exactly when its errmsg is empty or absent.
    return message.empty();
}

bool KXS_AddVideoMgr::sliceLocally(VideoData *item)
{
    const QString ffmpeg = transcoderPath();
    if (ffmpeg.isEmpty()) {
        // This is the only failure of sliceLocally that emits sig_finished; the others just return
        // false.
        emit sig_finished(false, tr("转码工具缺失，请重新安装加密器！"), false, QStringList());
        return false;
    }
    QString programDir = QFileInfo(ffmpeg).absolutePath();
    // The slicer is given a folder prefix, so a trailing "/" is ensured before the program's name
    // is appended.
    if (!programDir.endsWith(QLatin1Char('/')))
        programDir += QLatin1Char('/');

    const QString source = item->inputPath;
    const QFileInfo input(source);
    // The UTF-8 file name is stored before any failure check, so postFileInfo later sends the
    // source's name and not the playlist's.
    item->fileNameUtf8 = utf8FromQString(input.fileName());
    const QString playlist = input.completeBaseName() + QStringLiteral(".m3u8");
    // Each file is cut into its own folder under the output folder: ffmpeg names the segments
    // after the playlist, so two sources of the same base name (or the user's own files
    // there) would otherwise be overwritten.
    QString base = outDir.isEmpty() ? kx2::DataMgr::instance()->storagePath() + QLatin1Char('/') : outDir;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    const QString folder = base + item->uuid;
    // An empty uuid would make the output folder the shared base folder itself, so it is refused;
    // mkpath also succeeds when the folder already exists.
    if (item->uuid.isEmpty() || !QDir().mkpath(folder)) {
        std::printf("切片失败!\n");
        std::fflush(stdout);
        return false;
    }

    qDebug() << "[begin to hls]";
    int result = 0;
    {
        // The slicer lives in its own block so it is destroyed before the cut is measured.
        MyHlsSlice slicer(item);
        slicer.ffmpegDir = programDir.toStdWString();
        slicer.inputPath = source.toStdWString();
        slicer.outputDir = folder.toStdWString();
        slicer.playlistName = playlist.toStdWString();
        result = slicer.slice();
    }
    qDebug() << "[end to hls]";
    // ffmpeg copies what it can read and ends with 0 on a source that breaks off early (a
    // recording cut short keeps its header's play time): a cut clearly shorter than the source
    // declares is a failed cut, and what it wrote goes.
    // Only a cut ffmpeg finished is measured: a failed one is failed already.
    if (result == 0) {
        // When the declared play time is only guessed, or the playlist cannot be read (negative
        // seconds), no length check is made and the cut is kept.
        bool guessed = false;
        const double declared = kx::media::declaredMicroseconds(source, &guessed) / 1e6;
        const double cut = kx::media::playlistSeconds(folder + QLatin1Char('/') + playlist);
        if (cut >= 0 && !guessed && kx::media::clearlyShorter(cut, declared)) {
            BG_LOGE("[切片时长%.2f秒, 短于源文件声明的%.2f秒, 切片失败.] %s", cut, declared,
                    utf8FromQString(source).c_str());
            QDir(folder).removeRecursively();
            result = -1;
        }
    }
    if (result != 0) {
        std::printf("切片失败!\n");
        std::fflush(stdout);
        return false;
    }
    // playlistPath is set only after a cut that passed the check, so encryptSegments never sees a
    // removed folder.
    item->playlistPath = folder + QLatin1Char('/') + playlist;
    return true;
}

bool KXS_AddVideoMgr::encryptSegments(VideoData *item)
{
    MY_HLS_ENCODER encoder(item);
    const std::string playlist = utf8FromQString(item->playlistPath);
    item->segmentCount = encoder.segmentCount(playlist);
    // A count of 0 or 1 is refused before any key is requested.
    if (item->segmentCount <= 1) {
        emit sig_finished(false, tr("加密失败, 文件格式有错误，或者是带封面的音频文件"), false, QStringList());
        return false;
    }
    // The key request sends segmentCount, so counting has to come first; a failed request returns
    // false without emitting sig_finished.
    if (!requestSegmentKeys(item, &encoder))
        return false;
    const int result = encoder.encryptPlaylist(playlist);
    if (result != 0)
        emit sig_finished(false, tr("加密失败"), false, QStringList());
    // The output list and byte count are stored even when encipherment failed.
    item->cipheredFiles = encoder.outputFiles;
    item->cipheredBytes = encoder.bytesWritten;
    return result == 0;
}

bool KXS_AddVideoMgr::requestSegmentKeys(VideoData *item, MY_HLS_ENCODER *encoder)
{
    Json::Value body = accountBody();
    body[proto::kMemberFileId] = item->fileId;
    body[proto::kMemberSegmentCount] = item->segmentCount;
    Json::Value root;
    // The reply holds every key: it is read here and never written out.
    if (!postRoad(proto::kPathSegmentKeys, body, &root))
        return false;
    encoder->playlistText = jsonGetString(root, proto::kReplyPlaylistName);
    encoder->defaultKeyText = jsonGetString(root, proto::kReplyDefaultKey);
    item->keyVersion = jsonGetInt(root, proto::kKeyVersion);
    encoder->keys.clear();
    // A missing or non-array key list leaves keys empty, so every segment is then enciphered with
    // an empty key from keyFor.
    const Json::Value list = jsonGetArray(root, proto::kReplySegmentKeys);
    if (list.isArray()) {
        for (const Json::Value &element : list) {
            SegmentKey key;
            key.index = jsonGetInt(element, proto::kReplyKeyIndex);
            key.key = jsonGetString(element, proto::kReplyKeyText);
            key.text = jsonGetString(element, proto::kReplySegmentName);
            encoder->keys.push_back(std::move(key));
        }
    }
    return true;
}

UploadTokenInfo *KXS_AddVideoMgr::requestUploadToken(VideoData *item)
{
    Json::Value body = accountBody();
    if (item)
        body[proto::kMemberFileId] = item->fileId;
    NetBase net;
    Json::Value root;
    std::string reply;
    bool posted = false;
    // At most three posts are made and the loop stops at the first success; if attempt 1 fails and
    // attempt 2 succeeds, attempt 3 never runs.
    for (int attempt = 1; attempt <= 3 && !posted; ++attempt) {
        posted = net.postRequest(proto::kPathHlsUploadToken, body, &reply);
        if (posted)
            break;
        const QString failure = QString::number(net.errorCode) + QLatin1Char(' ') + qstringFromUtf8(net.errorText);
        qDebug().noquote() << "[获取uploadToken失败,重试]:" << failure;
        if (attempt == 3)
            qDebug().noquote() << "[getUploadToken]FAILED:" << failure;
    }
    // A post that succeeded but whose reply does not parse still yields null, and no further
    // attempt is made.
    if (!posted || !kx2::jsonfields::parseJson(reply, &root))
        return nullptr;
    // The record is allocated here and handed to the caller, who must delete it.
    auto *info = new UploadTokenInfo;
    info->storageId = jsonGetInt(root, proto::kReplyStorageId);
    info->endpoint = jsonGetString(root, proto::kReplyEndpoint);
    info->bucket = jsonGetString(root, proto::kReplyBucket);
    info->accessKey = jsonGetString(root, proto::kReplyAccessKey);
    info->secretKey = jsonGetString(root, proto::kReplySecretKey);
    info->sessionToken = jsonGetString(root, proto::kReplySessionToken);
    info->domain = jsonGetString(root, proto::kReplyDomain);
    info->uploadName = jsonGetString(root, proto::kReplyUploadName);
    return info;
}

bool KXS_AddVideoMgr::requestFileValue(VideoData *item, qint64 *value)
{
    Json::Value body = accountBody();
    // The record id sent here is the one postFileInfo stored from its reply.
    body[proto::kMemberFileId] = item->recordId;
    body[proto::kMemberParentCid] = item->parentCid;
    body[proto::kMemberPlaylistName] =
        item->cipheredFiles.empty()
            ? std::string()
            : utf8FromQString(QFileInfo(qstringFromUtf8(item->cipheredFiles.front())).fileName());
    // Order numbers run downward from 1000, so sequence 3 is sent as 997.
    body[proto::kMemberOrder] = 1000 - item->sequence;
    Json::Value root;
    if (!postRoad(proto::kPathHlsFileValue, body, &root))
        return false;
    *value = jsonGetInt64(root, proto::kReplyUsedSpace);
    return true;
}

bool KXS_AddVideoMgr::postFileInfo(VideoData *item)
{
    Json::Value body = accountBody();
    body[proto::kMemberFileName] = item->fileNameUtf8;
    body[proto::kMemberHlsUuid] = item->uploadUuid;
    // Both 64-bit values are wrapped explicitly so the JSON value is built with its 64-bit integer
    // type.
    body[proto::kMemberFileSize] = Json::Int64(item->cipheredBytes);
    body[proto::kMemberSegmentCount] = item->segmentCount;
    body[proto::kMemberFileType] = item->typeWord();
    body[proto::kMemberDuration] = Json::Int64(item->duration);
    body[proto::kMemberOrder] = 1000 - item->sequence;
    Json::Value root;
    if (!postRoad(proto::kPathHlsFileInfo, body, &root))
        return false;
    // The service's file id replaces the item's record id and becomes the id requestFileValue
    // sends.
    item->recordId = jsonGetInt(root, proto::kReplyFileId);
    return true;
}
