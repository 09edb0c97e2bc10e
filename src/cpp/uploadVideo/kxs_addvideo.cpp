#include "uploadVideo/kxs_addvideo.h"

#include "bridge.h"
#include "data/coursetree.h"
#include "data/datamgr.h"
#include "data/videodata.h"
#include "net/jsonhelpers.h"
#include "data/accountinfo.h"
#include "uploadVideo/addvideomgr.h"
#include "uploadVideo/coveruploadtool.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRegExp>
#include <QTime>
#include <QUuid>

using kx2::VideoData;

// ------------------------------------------------------------------------------------------------
// Life

KXS_AddVideoMgr *KXS_AddVideoMgr::instance()
{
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
        return;   // the worker still holds the items: leaking them beats freeing them under it
    qDeleteAll(files);
}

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
        folder = homePath();
        data->setStoragePath(folder);
    }
    const QString absolute = QFileInfo(folder).absoluteFilePath().replace(QLatin1Char('\\'), QLatin1Char('/'));
    outDir = absolute.endsWith(QLatin1Char('/')) ? absolute : absolute + QLatin1Char('/');
    const QString base = outDir.left(outDir.size() - 1);
    const int account = data->account()->accountId();
    newFiles.clear();

    const auto fill = [&](VideoData *item, const QFileInfo &info) {
        if (parentHlsId > 0) {
            item->hlsId = parentHlsId;
            item->studentId = studentIdOf(info.fileName());
        }
        // Sliced files go up as ".kxs" uploads; pictures and audio that the account does not
        // encrypt keep their own suffix and are digested now.
        QString extension = QStringLiteral(".kxs");
        if (!item->uploadsEncrypted()) {
            item->fileMd5 = QString::fromStdString(bg::Crypto().fileMd5(utf8FromQString(info.filePath())));
            extension = QLatin1Char('.') + info.suffix();
        }
        item->suffix = info.suffix();
        item->transcodePath = QStringLiteral("%1/%2_kxf%3.%4")
                                  .arg(base, info.completeBaseName(),
                                       QTime::currentTime().toString(QStringLiteral("hhmmss")), info.suffix());
        item->parentCid = parentId;
        item->courseId = courseText;
        item->postUploadState(tr("未加密"), tr("未上传"), tr("未转码"));
        // The identifier keys the file's record and names its output folder.
        item->uuid = QUuid::createUuid().toString().remove(QRegExp(QStringLiteral("[{ }]")));
        item->storedName = QStringLiteral("%1-%2%3").arg(account).arg(item->uuid, extension);
        item->encryptedPath = base + QLatin1Char('/') + item->storedName;
    };
    const auto accept = [&](VideoData *added) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            files.append(added);
        }
        newFiles.append(added);
    };
    AddVideoMgr::admitFiles(paths, false, orderCounter, fill, accept);
}

void KXS_AddVideoMgr::removeFile(VideoData *item)
{
    std::lock_guard<std::mutex> lock(mutex_);
    newFiles.removeAll(item);
    if (files.removeOne(item))
        batch_.retire(item);
}

void KXS_AddVideoMgr::clearFiles()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (VideoData *item : files)
        batch_.retire(item);
    files.clear();
    newFiles.clear();
    for (VideoData *item : batch_.takeDetached())
        batch_.retire(item);
}

// ------------------------------------------------------------------------------------------------
// Course cover

std::string KXS_AddVideoMgr::jobProxy()
{
    std::string proxy = systemProxyServer();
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
    if (failure)
        failure->clear();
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
