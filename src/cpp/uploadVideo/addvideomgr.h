#pragma once
// The encrypt-and-upload batch of an ordinary course (every course that is not sliced). The
// add-videos windows hand it the target node and the picked files; it turns each accepted file
// into a media item, and on start runs the batch on a thread of the global pool, file after
// file: space check, transcode, encryption, upload, registration. The end comes back as one
// sig_finished. Per-file progress (FileJobState) outlives a batch, so running the same list
// again skips what already succeeded.
//
// Threads: every operation except the steps is called on the GUI thread; the steps run on the
// batch's pool thread (the course dialog also calls uploadTianYi/uploadTianYiHttp for a cover
// on its own thread). The stop flag and the current item are atomics; the item list and the
// per-file states are guarded by one mutex; the running flag and the items removed during a
// batch are kept by BatchItems (shared with the sliced-course job), so that an item removed
// while a batch runs is deleted only after the batch has let go of it.

#include "uploadVideo/batchitems.h"
#include "uploadVideo/filejobstate.h"
#include "net/netbase.h"

#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kx2 {
class VideoData;
}
namespace share {
class UpLoad;
}

class AddVideoMgr : public NetBase {
    Q_OBJECT

public:
    // The process-wide manager, made on first use and kept until exit. It always lives on the
    // application's (GUI) thread, also when the first call comes from a worker.
    static AddVideoMgr *instance();

    AddVideoMgr();
    ~AddVideoMgr() override;

    // --- the add-videos windows (GUI thread) ---
    // Target node and first sequence number (999 or more starts again at 0); empties the list.
    // The items stay alive (their rows may still show them) until clearFiles.
    void setUploadData(const QString &targetUuid, int targetId, int sequence);
    // Checks the files and appends one item per accepted file.
    void addFiles(const QStringList &paths);
    QList<kx2::VideoData *> fileList() const;
    QList<kx2::VideoData *> addedFiles() const;
    // Deletes the item (later, when a batch still uses it); its per-file state stays.
    void removeFile(kx2::VideoData *item);
    // Deletes every item (later, when a batch still uses them) and forgets the per-file states.
    void clearFiles();
    // Starts the batch on the global thread pool and returns at once. A second start while a
    // batch runs is refused (false); true when a batch was started.
    bool start(bool transcode);
    // Stops the running batch: between two files as well as inside a step.
    void stop();
    void emitUpdateTitleData();

    // The 4K check of 32-bit systems: false when a video's probe answer is unreadable or the
    // user chose "稍后再试". Never run by start() on a 64-bit build; public for callers that
    // want it.
    bool checkResolution();
    // The extension text of a configuration entry; the fallback when the entry is unset or
    // empty (or there is no bridge).
    static QString configuredExtension(const char *entry, const char *fallback);
    // Play time in whole seconds through libavformat; -1 when unreadable or below 1 s.
    static qint64 mediaDuration(const QString &path);
    // The add-files rules of every job manager, so that the ordinary and the sliced-course
    // manager refuse the same files. For each path in order: a name over 100 UTF-8 bytes, a
    // name with a quote and a file over 2 GiB are refused (one box per kind of refusal after
    // the loop); with warnLarge a file of 1 GiB or more gets the playback warning. An accepted
    // file becomes an item with its name, size, input path and kind by content type (5 image,
    // 1 audio, else 0), which fill completes; then its play time is read: unreadable for
    // anything but a picture, its box naming the file is shown and the file is left out (the
    // later files are still checked). Otherwise the item takes the next sequence number (1 to 999 in turn) and
    // goes to accept, which owns it from then on.
    static void admitFiles(const QStringList &paths, bool warnLarge, int &sequence,
                           const std::function<void(kx2::VideoData *, const QFileInfo &)> &fill,
                           const std::function<void(kx2::VideoData *)> &accept);

    // --- state (tests and the windows read it) ---
    bool isRunning() const { return batch_.running(); }
    // Waits at most timeoutMs for the running batch to end (its sig_finished has been
    // emitted); true when no batch runs. Does not process events.
    bool waitIdle(int timeoutMs) const;
    // Per-file state of an item's uuid; a default state when there is none.
    FileJobState fileState(const QString &uuid) const;
    // The longest the 4K check waits for one ffprobe (test seam).
    void setProbeTimeoutMs(int ms) { probeTimeoutMs_ = ms; }

    // --- the per-file steps (batch thread) ---
    bool checkSpace(kx2::VideoData *item);
    int transcodeStep(bool transcode, kx2::VideoData *item, QString &message, bool needTranscode);
    // 0 done; -1 no ffmpeg or no arguments; -2 ffmpeg failed, or its copy falls clearly short
    // of the play time the source declares (message: ffmpeg's last output).
    int runTranscode(kx2::VideoData *item, QString &message);
    int encryptStep(kx2::VideoData *item, QString &message, bool needEncrypt);
    bool fetchKX6Key(kx2::VideoData *item, QString &message);
    bool fetchKX8Key(kx2::VideoData *item, QString &message);
    bool encryptKX6(kx2::VideoData *item, QString &message);
    bool encryptKX8(kx2::VideoData *item, QString &message);
    static void keepWrittenDigests(kx2::VideoData *item, const QString &output);
    int uploadStep(bool transcode, kx2::VideoData *item, QString &message, bool needUpload);
    int upload(kx2::VideoData *item, QString &message, bool &registerFlag);
    int flowUpload(kx2::VideoData *item, QString &message);
    int uploadTianYiHttp(kx2::VideoData *item, QString &message, bool cover);
    bool uploadTianYi(kx2::VideoData *item, QString &message);
    bool registerFile(kx2::VideoData *item, QString &message, bool transcode, bool registerFlag);

    // The process-wide upload engine, shared with the course dialog.
    static share::UpLoad *uploadEngine();

    // --- fields (the windows write encryptMode directly) ---
    QList<kx2::VideoData *> items;
    std::atomic<kx2::VideoData *> currentItem{nullptr};
    QString targetUuid;
    int targetId = 0;
    int sequence = 0;
    std::atomic<int> encryptMode{1}; // 0 KX6, 1 KX8
    std::atomic<bool> stopFlag{false};
    QList<kx2::VideoData *> addedItems;
    std::unordered_map<std::string, FileJobState> fileStates;
    std::atomic<bool> transcodeError{false};

Q_SIGNALS:
    void sig_finished(bool success, QString message, bool transcodeerror = false,
                      QStringList failedList = QStringList());
    void sig_updateTitleData();
    void sig_reject();

private Q_SLOTS:
    void reject_slot();

private:
    void runJob(QList<kx2::VideoData *> batch, bool transcode);
    void prepareRun(const QList<kx2::VideoData *> &batch);
    int processFiles(const QList<kx2::VideoData *> &batch, QString &message, QStringList &failed, bool transcode,
                     bool ignoreErrors);
    void finishRun();
    // After a file failed or was stopped: deletes its transcoded copy and an encrypted output
    // that was not finished, so that no full-size working file stays in the storage folder;
    // a file that must be encrypted again then starts from its own source with a transcode.
    void discardWorkingFiles(kx2::VideoData *item);
    // Deletes now, or after the batch when one runs. Caller holds mutex_.
    void retireLocked(kx2::VideoData *item);
    // The item's output and transcode paths in the batch's storage folder (the data manager's
    // folder outside a batch); both also update the item's field.
    QString encryptedPathOf(kx2::VideoData *item) const;
    QStringList transcodeArgumentsOf(kx2::VideoData *item) const;
    // Reads and writes the resume state of an item under the lock (the GUI thread may clear
    // the table meanwhile; a write for a forgotten item is dropped).
    FileJobState stateOf(const kx2::VideoData *item) const;
    void updateState(const kx2::VideoData *item, const std::function<void(FileJobState &)> &change);

    // Guards the item list, the per-file states and the batch's folder; taken before the
    // lock of batch_.
    mutable std::mutex mutex_;
    // The running flag, the retired items and the items a new target took off the list.
    BatchItems batch_;
    // The storage folder of the running batch, taken by start() on the GUI thread; only the
    // batch's worker reads it meanwhile, and the batch's end empties it again.
    QString batchFolder_;
    int probeTimeoutMs_;
};
