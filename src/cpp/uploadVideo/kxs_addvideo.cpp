#include "uploadVideo/kxs_addvideo.h"

#include "data/coursetree.h"
#include "data/datamgr.h"
#include "data/videodata.h"
#include "net/jsonhelpers.h"
#include "uploadVideo/coveruploadtool.h"

#include <QCoreApplication>
#include <QDebug>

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

KXS_AddVideoMgr::~KXS_AddVideoMgr() = default;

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
