#pragma once
// The job manager of sliced courses (course type 3) and of per-student copies of sliced
// videos, and the upload of a sliced course's cover picture.
//
// Threads: the manager lives on the GUI thread, like AddVideoMgr; its public operations are
// called there, except uploadCoverImage, which runs on its caller's thread (the course
// dialog's background task) and touches none of the manager's state.

#include "net/netbase.h"
#include "uploadVideo/batchitems.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <string>

#include <functional>
#include <unordered_map>

class HlsUploadTool;
class MY_HLS_ENCODER;
struct UploadTokenInfo;
namespace kx2 {
class CourseData;
class VideoData;
} // namespace kx2

// Progress of one file of a sliced course, kept under the item's identifier across batches,
// so that a file that failed resumes at its failed step.
struct FileTaskState {
    // 0 transcoding, 1 gathering, 2 upload, 3 session: true until that step succeeded.
    bool stepPending[4] = {true, true, true, true};
    bool groupStarted = false;
    HlsUploadTool *uploadTool = nullptr; // owned by the record (the manager frees it)
    int groupIndex = 0;                  // first segment group not yet uploaded
    qint64 partIndex = 0;
    qint64 partOffset = 0;
};

class KXS_AddVideoMgr : public NetBase {
    Q_OBJECT

public:
    // The process-wide manager, made on first use and kept until exit; it belongs to the
    // application's thread also when a worker asked first.
    static KXS_AddVideoMgr *instance();

    KXS_AddVideoMgr();
    ~KXS_AddVideoMgr() override;

    // --- the upload windows (GUI thread) ---
    // Course text and parent id copied into new items; the first order number (999 or more
    // starts again at 0). Empties the list without deleting the items (their rows may still
    // show them until clearFiles).
    void setUploadData(const QString &courseText, int parentId, int orderStart);
    // The course's service id, sent as "course_id".
    void setParentNode(int courseId);
    // Checks the files with the rules of every job manager (AddVideoMgr::admitFiles) and
    // appends one item per accepted file to files and newFiles. parentHlsId above 0 marks
    // per-student copies of that sliced video; the student id is the number in front of the
    // name's first "_" (0 when there is none). Files whose suffix the cutter does not take
    // (HlsUploadTool::takesSuffix) are left out, named in one box after the others.
    void addFiles(const QStringList &paths, int parentHlsId = 0);
    // Deletes the queued item (later, when a batch still uses it); its record stays.
    void removeFile(kx2::VideoData *item);
    // Deletes every queued item (later, when a batch still uses them).
    void clearFiles();

    // Checks and starts a batch on the global pool; refusals come back as sig_finished. A
    // second start while a batch runs is refused (false).
    bool start();
    // Asks a running batch to stop (kills its ffmpeg, stops the item's transfer); on an idle
    // manager frees a tool that a failed file kept.
    void stop();

    // The file's record (a default one when there is none) and a change to it, under the lock
    // (a change for a forgotten file is dropped). The file's tool calls them from the worker.
    FileTaskState fileState(const QString &uuid) const;
    void updateFileState(const QString &uuid, const std::function<void(FileTaskState &)> &change);

    // --- state (the windows and tests read it) ---
    bool isRunning() const { return batch_.running(); }
    bool waitIdle(int timeoutMs) const { return batch_.waitIdle(timeoutMs); }

    // The queued items, owned by the manager, and those of the last addFiles call.
    QList<kx2::VideoData *> files;
    QList<kx2::VideoData *> newFiles;
    std::atomic<kx2::VideoData *> currentItem{nullptr};
    QString courseText;
    int parentId = 0;
    int courseId = 0;
    int orderCounter = 0;
    QString outDir; // the absolute storage folder, ending in "/"

    // Uploads the cover item's picture for the course and registers it. False with *failure
    // set to the service's text when the parameter query or the registration was refused;
    // false with an empty text for every other failure.
    static bool uploadCoverImage(kx2::CourseData *course, kx2::VideoData *cover, QString *failure);

    // The job text of a cover: the picture, the course and the connection values. It carries
    // no login token (the tool signs its requests with the account's own).
    static std::string coverJobText(kx2::CourseData *course, kx2::VideoData *cover);
    // The proxy as the jobs hand it on (the one the user chose in the upload window, else the
    // system's): "http://" in front of a bare 127.0.x or 192.x address, anything else
    // unchanged, "" without a proxy.
    static std::string jobProxy();

    // --- the local slicing road of one file (not taken by the batch; each call blocks) ---
    // Cuts the item's source with ffmpeg into an HLS playlist of 5-second segments, in a folder
    // of its own (the item's identifier) under the output folder, and keeps the playlist's
    // path on the item. False (with sig_finished when ffmpeg is missing) on failure.
    bool sliceLocally(kx2::VideoData *item);
    // Counts the playlist's segments, fetches their keys and enciphers playlist and segments;
    // the item keeps the count, the ciphered files and their bytes. False, with sig_finished
    // for a playlist of one segment or none and for a failed encipherment, otherwise.
    bool encryptSegments(kx2::VideoData *item);
    // The key reply into the encoder: output playlist name, default key, one key and name per
    // segment; its key version goes to the item. False when the post fails or the reply is not
    // JSON.
    bool requestSegmentKeys(kx2::VideoData *item, MY_HLS_ENCODER *encoder);
    // Asks for the item's upload token, posting up to three times; a new record owned by the
    // caller, null when no post succeeded or the reply is not JSON.
    UploadTokenInfo *requestUploadToken(kx2::VideoData *item);
    // Completes the file's record (its id, parent, playlist and order) and reads the used space
    // the service reports (-1 when it reports none).
    bool requestFileValue(kx2::VideoData *item, qint64 *value);
    // Registers the enciphered file (name, uuid, size, segments, type, duration, order); the
    // reply's id becomes the item's record id (-1 when missing).
    bool postFileInfo(kx2::VideoData *item);

Q_SIGNALS:
    void sig_finished(bool success, QString message, bool transcodeerror = false,
                      QStringList failedList = QStringList());
    void sig_hlsFinished(bool success, QString message, QStringList failedList = QStringList());
    void sig_updateTitleData();
    void sig_showErrMsg(QString message);
    void sig_hlsShowErrMsg(QString message);

private:
    void process(QList<kx2::VideoData *> batch, QString ffmpegPath);
    // The steps of a batch: the file's upload tool (kept from an earlier batch or made now),
    // one file sent (false when it failed: its name added to *failed, why in *lastError), and
    // the batch's end reported after the last file.
    HlsUploadTool *toolFor(kx2::VideoData *item, const QString &ffmpegPath);
    bool uploadFile(kx2::VideoData *item, const QString &ffmpegPath, QStringList *failed, QString *lastError);
    void reportBatchEnd(const QStringList &failed, const QString &lastError, bool perStudent, bool ignoreErrors);
    bool checkSpace(kx2::VideoData *item);
    std::string jobText(kx2::VideoData *item, const QString &ffmpegPath) const;
    void removeDoneFiles();
    void prepareFileStates();
    // Frees the current tool and the record's pointer to it. Caller holds mutex_.
    void dropToolLocked(const std::string &key);
    void finishBatch(bool success, const QString &message, const QStringList &failed, bool perStudent,
                     bool transcodeFailed);
    void endBatch();

    std::unordered_map<std::string, FileTaskState> fileStates;
    HlsUploadTool *currentTool = nullptr; // guarded by mutex_
    // Items whose file went up; the next start takes them off the list. Guarded by mutex_.
    QSet<kx2::VideoData *> doneItems_;
    std::atomic<bool> stopped{true};
    std::atomic<bool> transcodeError{false};
    // Guards files and the per-file records; taken before the lock of batch_.
    mutable std::mutex mutex_;
    // The running flag, the retired items and the items a new target took off the list.
    BatchItems batch_;
};
