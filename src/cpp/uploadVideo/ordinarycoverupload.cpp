/*
 * Sends a course's cover picture and records it. makeItem builds a one-off item from the picture
 * file, and checkSpace weighs its size against the account's cloud space and twice its size
 * against the local disk. upload asks the service for an upload way, transfers the file by it,
 * registers the new record, and only then deletes the old cover's record. Texts go to the caller's
 * error and notice callbacks, either of which may be empty. The free-disk measure can be replaced
 * by one probe shared by every instance under a single mutex.
 */
#include "uploadVideo/ordinarycoverupload.h"

#include "bridge/bridge.h"
#include "data/accountinfo.h"
#include "data/datamgr.h"
#include "data/videodata.h"
#include "os/diskspace.h"
#include "net/interface/addfiledata.h"
#include "net/interface/deletefiledata.h"
#include "net/interface/getuploadtype.h"
#include "wire/keynames.h"
#include "wire/jsonhelpers.h"
#include "UpLoad/upload.h"
#include "uploadVideo/addvideomgr.h"

#include <QDebug>
#include <QFileInfo>
#include <QObject>
#include <QUuid>

#include <mutex>

namespace {

// A function-local static, so the mutex exists on first use whatever the order of static
// initialisation.
std::mutex &probeMutex()
{
    static std::mutex m;
    return m;
}

// While this probe is empty, freeDiskBytes asks the system instead.
OrdinaryCoverUpload::FreeDiskProbe &freeDiskProbe()
{
    static OrdinaryCoverUpload::FreeDiskProbe probe;
    return probe;
}

} // namespace

OrdinaryCoverUpload::OrdinaryCoverUpload(Messages messages) : messages_(std::move(messages))
{
}

std::unique_ptr<kx2::VideoData> OrdinaryCoverUpload::makeItem(const QString &coverPath, const QString &courseUuid)
{
    std::unique_ptr<kx2::VideoData> item(new kx2::VideoData);
    const QFileInfo info(coverPath);
    // The same uuid names the stored file, as "<accountId>-<uuid>.png".
    item->uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).remove(QLatin1Char(' '));
    item->fileName = info.fileName();
    item->courseId = courseUuid;
    item->fileMd5 = qstringFromUtf8(bg::Crypto().fileMd5(utf8FromQString(coverPath)));
    item->fileMd5Path = coverPath;
    item->storedName = QObject::tr("%1-%2.png").arg(kx2::DataMgr::instance()->account()->accountId()).arg(item->uuid);
    item->registerFlag = 1;
    item->uploadSize = info.size();
    item->sourceSize = info.size();
    item->kind = 3;
    item->sequence = 1;
    item->duration = 1;
    item->inputPath = coverPath;
    return item;
}

bool OrdinaryCoverUpload::checkSpace(kx2::VideoData *item)
{
    AccountInfo *account = kx2::DataMgr::instance()->account();
    if (item->uploadSize > account->freeSpace()) {
        error(QObject::tr("云空间不足"));
        return false;
    }
    // Twice the picture's size must be free on its own disk (compared in bytes, so that a
    // full disk refuses a small picture too).
    const QString folder = QFileInfo(item->inputPath).absolutePath();
    // For example, a 3 MB picture needs 6 MB free, so a disk with 5 MB free refuses it.
    if (2 * item->uploadSize > freeDiskBytes(folder)) {
        error(QObject::tr("本地磁盘空间不足"));
        return false;
    }
    return true;
}

bool OrdinaryCoverUpload::upload(kx2::VideoData *item, int oldCoverFileId)
{
    GetUploadType request;
    std::string reply;
    int storageId = -1;
    const QString way = request.request(&reply, &storageId);
    // The storage id is set on the item even when the reply gives no way.
    item->uploadServerId = storageId;
    qDebug() << "uploadName: " << way;
    if (way.isEmpty()) {
        error(QObject::tr("封面上传失败，网络连接错误，请检查网络后重试"));
        return false;
    }
    if (!transfer(item, way))
        return false;

    item->updateRemoteUrl();
    // The new record first: a refused registration leaves the course with its old cover.
    if (!registerCover(item))
        return false;
    // The new cover is registered, so the course is saved with it whatever becomes of the old
    // record: a failed delete only leaves that record behind, and the user is told so.
    deleteOldCover(oldCoverFileId, item);
    return true;
}

bool OrdinaryCoverUpload::transfer(kx2::VideoData *item, const QString &way)
{
    // A failed transfer reports through the item's error handler, which reaches the dialog;
    // a failure that reported nothing gets a text of its own, so the user learns of it.
    bool ok = false;
    QString message;
    // The count taken before the transfer shows afterwards whether the transfer reported its own
    // failure. Without an errorsShown callback both counts are 0, which is why the check below
    // also tests for the callback, so the generic text is still given.
    const int reportsBefore = errorsShown();
    if (way == QLatin1String(kx::proto::kUploadWayFlow)) {
        ok = AddVideoMgr::uploadEngine()->uploadJob(item->upFile(), false);
    } else if (way == QLatin1String(kx::proto::kUploadWayObjectStorage)) {
        // With object storage enabled, the HTTP call is used and 0 means success; otherwise the
        // other call returns its own success flag.
        if (kx2::DataMgr::instance()->account()->useObjectStorage())
            ok = AddVideoMgr::instance()->uploadTianYiHttp(item, message, true) == 0;
        else
            ok = AddVideoMgr::instance()->uploadTianYi(item, message);
    } else {
        // Registering a cover that was never sent would point the course at a missing file.
        error(QObject::tr("封面上传失败，不支持的上传方式：%1").arg(way));
        return false;
    }
    if (!ok) {
        if (!message.isEmpty())
            error(message);
        else if (!messages_.errorsShown || errorsShown() == reportsBefore)
            error(QObject::tr("封面上传失败"));
    }
    return ok;
}

bool OrdinaryCoverUpload::registerCover(kx2::VideoData *item)
{
    item->registerFlag = 1;
    AddFileData request;
    std::string reply;
    Json::Value root;
    if (!request.request(item, false, &reply) || !kx2::jsonfields::parseJson(reply, &root)) {
        error(qstringFromUtf8(request.errorText));
        return false;
    }
    AccountInfo *account = kx2::DataMgr::instance()->account();
    // When applyUsedSpace returns false, the free space is lowered here by the picture's size
    // instead.
    if (!AddFileData::applyUsedSpace(root))
        account->setFreeSpace(account->freeSpace() - item->uploadSize);
    AddVideoMgr::instance()->emitUpdateTitleData();
    return true;
}

bool OrdinaryCoverUpload::deleteOldCover(int oldCoverFileId, kx2::VideoData *item)
{
    // A file id of 0 means there is no old cover, which counts as done.
    if (oldCoverFileId == 0)
        return true;
    item->registerFlag = 1;
    DeleteFileData request;
    std::string reply;
    Json::Value root;
    if (!request.request(oldCoverFileId, &reply) || !kx2::jsonfields::parseJson(reply, &root)) {
        const QString reason = qstringFromUtf8(request.errorText);
        BG_LOGE("old cover %d not deleted: %s", oldCoverFileId, request.errorText.c_str());
        // Given as a notice rather than an error, since the new cover is already saved.
        notice(QObject::tr("新封面已保存，但旧封面删除失败，旧封面仍保留在云空间中")
               + (reason.isEmpty() ? QString() : QStringLiteral("\n") + reason));
        return false;
    }
    AccountInfo *account = kx2::DataMgr::instance()->account();
    // Mirrors registerCover: when applyUsedSpace returns false, the picture's size is added back
    // to the free space.
    if (!AddFileData::applyUsedSpace(root))
        account->setFreeSpace(account->freeSpace() + item->uploadSize);
    AddVideoMgr::instance()->emitUpdateTitleData();
    return true;
}

void OrdinaryCoverUpload::setFreeDiskProbe(FreeDiskProbe probe)
{
    std::lock_guard<std::mutex> lock(probeMutex());
    freeDiskProbe() = std::move(probe);
}

qint64 OrdinaryCoverUpload::freeDiskBytes(const QString &path)
{
    FreeDiskProbe probe;
    {
        std::lock_guard<std::mutex> lock(probeMutex());
        // The probe is copied under the lock and called outside it, so a slow probe does not hold
        // the mutex, and setFreeDiskProbe may replace it in the meantime.
        probe = freeDiskProbe();
    }
    return probe ? probe(path) : kx::os::freeDiskBytes(path);
}

qint64 OrdinaryCoverUpload::freeDiskGiB(const QString &path)
{
    const qint64 bytes = freeDiskBytes(path);
    if (bytes <= 0)
        qDebug() << "ERROR: Call to GetDiskFreeSpaceEx() failed.";
    // Whole GiB, with any part cut off: 5 368 709 120 bytes shifted right by 30 gives 5. Zero or a
    // negative result gives 0.
    return bytes > 0 ? bytes >> 30 : 0;
}

void OrdinaryCoverUpload::error(const QString &text) const
{
    if (messages_.error)
        messages_.error(text);
}

void OrdinaryCoverUpload::notice(const QString &text) const
{
    if (messages_.notice)
        messages_.notice(text);
}

int OrdinaryCoverUpload::errorsShown() const
{
    // With no callback, the count stays 0.
    return messages_.errorsShown ? messages_.errorsShown() : 0;
}
