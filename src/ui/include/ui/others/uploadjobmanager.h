#pragma once
// The add-videos window's narrow view of a job manager: the ordinary-course manager and the
// sliced-course manager behind one interface, so that the window treats both alike and tests
// can put a recording manager in their place. GUI thread.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace kx2 {
class VideoData;
}

class UploadJobManager : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Turns picked paths into jobs (the manager refuses or warns about single files itself).
    virtual void addFiles(const QStringList &paths) = 0;
    // Per-student copies of the sliced file with that HLS id: each job carries the id and the
    // student number in front of its name. Only the sliced-course manager makes such jobs; any
    // other adds the files as they are.
    virtual void addStudentFiles(const QStringList &paths, int hlsId) { addFiles(paths); }
    // The items of the last addFiles call, and all queued items of the next run.
    virtual QList<kx2::VideoData *> addedFiles() const = 0;
    virtual QList<kx2::VideoData *> fileList() const = 0;
    // Removes and deletes one item, or every item.
    virtual void removeFile(kx2::VideoData *item) = 0;
    virtual void clearFiles() = 0;
    // Starts a run; false when the manager refused because a run is still under way.
    virtual bool start(bool transcode) = 0;
    virtual void stop() = 0;

Q_SIGNALS:
    // The end of a run, queued to the GUI thread (also for runs someone else started, and for
    // a run of per-student copies).
    void finished(bool success, QString msg, bool transcodeerror, QStringList failedList);
};

// The process-wide ordinary-course manager (AddVideoMgr) and sliced-course manager
// (KXS_AddVideoMgr), each wrapped once.
UploadJobManager *ordinaryJobManager();
UploadJobManager *slicedJobManager();
