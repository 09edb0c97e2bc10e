#pragma once
// The job manager of sliced courses (course type 3) and of per-student copies of sliced
// videos, and the upload of a sliced course's cover picture.
//
// Threads: the manager lives on the GUI thread, like AddVideoMgr; its public operations are
// called there, except uploadCoverImage, which runs on its caller's thread (the course
// dialog's background task) and touches none of the manager's state.

#include "net/netbase.h"

#include <QString>
#include <QStringList>

namespace kx2 {
class CourseData;
class VideoData;
}

class KXS_AddVideoMgr : public NetBase {
    Q_OBJECT

public:
    // The process-wide manager, made on first use and kept until exit; it belongs to the
    // application's thread also when a worker asked first.
    static KXS_AddVideoMgr *instance();

    KXS_AddVideoMgr();
    ~KXS_AddVideoMgr() override;

    // Uploads the cover item's picture for the course and registers it. False with *failure
    // set to the service's text when the parameter query or the registration was refused;
    // false with an empty text for every other failure.
    static bool uploadCoverImage(kx2::CourseData *course, kx2::VideoData *cover, QString *failure);

    // The job text of a cover: the picture, the course and the connection values. It carries
    // no login token (the tool signs its requests with the account's own).
    static std::string coverJobText(kx2::CourseData *course, kx2::VideoData *cover);
    // The system proxy as the jobs hand it on: "http://" in front of a bare 127.0.x or 192.x
    // address, anything else unchanged, "" without a proxy.
    static std::string jobProxy();

Q_SIGNALS:
    void sig_finished(bool success, QString message, bool transcodeerror = false, QStringList failedList = QStringList());
    void sig_hlsFinished(bool success, QString message, QStringList failedList = QStringList());
    void sig_updateTitleData();
    void sig_showErrMsg(QString message);
    void sig_hlsShowErrMsg(QString message);
};
