/*
 * Adapts the two upload managers to one UploadJobManager interface. OrdinaryJobs forwards to
 * AddVideoMgr and SlicedJobs forwards to KXS_AddVideoMgr, and both relay their manager's end of
 * run through finished. Each factory creates its adapter on the first call and returns that same
 * object afterwards, so every window that uses a factory shares its finished signal.
 */
#include "ui/others/uploadjobmanager.h"

#include "uploadVideo/addvideomgr.h"
#include "uploadVideo/kxs_addvideo.h"

namespace {

class OrdinaryJobs : public UploadJobManager {
public:
    // The manager's sig_finished is wired straight to finished, so its arguments pass through
    // unchanged.
    OrdinaryJobs() { connect(AddVideoMgr::instance(), &AddVideoMgr::sig_finished, this, &UploadJobManager::finished); }
    void addFiles(const QStringList &paths) override { AddVideoMgr::instance()->addFiles(paths); }
    QList<kx2::VideoData *> addedFiles() const override { return AddVideoMgr::instance()->addedFiles(); }
    QList<kx2::VideoData *> fileList() const override { return AddVideoMgr::instance()->fileList(); }
    void removeFile(kx2::VideoData *item) override { AddVideoMgr::instance()->removeFile(item); }
    void clearFiles() override { AddVideoMgr::instance()->clearFiles(); }
    bool start(bool transcode) override { return AddVideoMgr::instance()->start(transcode); }
    void stop() override { AddVideoMgr::instance()->stop(); }
};

class SlicedJobs : public UploadJobManager {
public:
    SlicedJobs()
    {
        KXS_AddVideoMgr *mgr = KXS_AddVideoMgr::instance();
        connect(mgr, &KXS_AddVideoMgr::sig_finished, this, &UploadJobManager::finished);
        // A run of per-student copies ends with its own signal; a refusal at start still comes
        // as sig_finished.
        connect(mgr, &KXS_AddVideoMgr::sig_hlsFinished, this,
                [this](bool success, const QString &msg, const QStringList &failed) {
                    // The third argument is always false for an end reported through
                    // sig_hlsFinished.
                    emit finished(success, msg, false, failed);
                });
    }
    // The add-videos window adds ordinary sliced files (no HLS id).
    void addFiles(const QStringList &paths) override { KXS_AddVideoMgr::instance()->addFiles(paths, -1); }
    // Passes the course file's HLS id, where addFiles passes -1.
    void addStudentFiles(const QStringList &paths, int hlsId) override
    {
        KXS_AddVideoMgr::instance()->addFiles(paths, hlsId);
    }
    // Reads the manager's public lists directly: newFiles backs addedFiles and files backs
    // fileList.
    QList<kx2::VideoData *> addedFiles() const override { return KXS_AddVideoMgr::instance()->newFiles; }
    QList<kx2::VideoData *> fileList() const override { return KXS_AddVideoMgr::instance()->files; }
    void removeFile(kx2::VideoData *item) override { KXS_AddVideoMgr::instance()->removeFile(item); }
    void clearFiles() override { KXS_AddVideoMgr::instance()->clearFiles(); }
    // Sliced runs always transcode; the flag is not theirs to choose.
    bool start(bool) override { return KXS_AddVideoMgr::instance()->start(); }
    void stop() override { KXS_AddVideoMgr::instance()->stop(); }
};

} // namespace

UploadJobManager *ordinaryJobManager()
{
    // Created on the first call and never deleted; being a function-local static, it is created
    // only once.
    static UploadJobManager *jobs = new OrdinaryJobs;
    return jobs;
}

UploadJobManager *slicedJobManager()
{
    static UploadJobManager *jobs = new SlicedJobs;
    return jobs;
}
