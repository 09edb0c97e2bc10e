#pragma once
// One media file of a course. The same object is a file record of the service (made by the
// file-list parsers and shown by the file table) and, later, a local job item that the job
// managers carry through transcoding, encryption, upload and registration.
//
// The item lives on the GUI thread: it is made there and its slots run there. Workers that
// report into its list row use postUploadState/postUploadErrMsg, which invoke the slots by
// name, so the label updates always happen on the GUI thread.

#include "AwsLib/awslib.h"
#include "data/basedata.h"
#include "encrypt/kxencrypt.h"
#include "UpLoad/upload.h"
#include "uploadVideo/videosolution.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <json/json.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QLabel;
class QWidget;

namespace kx2 {

// The upload engine's file interface with the operations whose names the item already uses for
// its record fields (kind, fileName, fileId, uploadTarget, uploadUuid) routed to differently
// named hooks: the item keeps its public fields, and the engine still calls the interface's
// own names through a share::IUpFile pointer.
class VideoUpFile : public share::IUpFile {
public:
    std::string fileName() final { return upFileName(); }
    int fileId() final { return upFileId(); }
    std::string uploadTarget() final { return upUploadTarget(); }
    std::string uploadUuid() final { return upUploadUuid(); }
    int kind() final { return upKind(); }

protected:
    virtual std::string upFileName() = 0;
    virtual int upFileId() = 0;
    virtual std::string upUploadTarget() = 0;
    virtual std::string upUploadUuid() = 0;
    virtual int upKind() = 0;
};

class VideoData : public VideoSolution, public VideoUpFile, public kx::BaseData, public KXEncrypt, public AwsLib {
    Q_OBJECT

public:
    VideoData();
    ~VideoData() override;

    // Where an upload-engine error of a course cover or an image goes: the course dialog
    // installs its own handler (it shows the text there). Any thread; without a handler the
    // text is only logged. An empty handler restores that.
    using CoverErrorHandler = std::function<void(const QString &text)>;
    static void setCoverErrorHandler(CoverErrorHandler handler);

    // Fills the record fields from one element of a file list (or of a per-student list).
    // Members that are missing or of another type read as 0 or empty.
    void fromJson(const Json::Value &record);

    void setKind(int value) { kind = value; }
    void setFileName(const QString &value) { fileName = value; }
    void setCourseId(const QString &value) { courseId = value; }
    void setUuid(const QString &value) { uuid = value; }
    void setFileMd5(const QString &value) { fileMd5 = value; }
    void setInputPath(const QString &value) { inputPath = value; }
    void setTranscodePath(const QString &value) { transcodePath = value; }
    void setSuffix(const QString &value) { suffix = value; }
    void setStorageBase(const std::string &value) { storageBase = value; }
    void setRegisterFlag(int value) { registerFlag = value; }
    void setFileSize(qint64 value) { uploadSize = value; }
    qint64 fileSize() const { return uploadSize; }

    // The widgets of the item's list row; not owned, each may be null, and each reads null
    // once its row has been destroyed.
    void setRowLabels(QLabel *encrypt, QLabel *upload, QLabel *transcode);
    void setTipWidget(QWidget *widget);
    void setRowWidget(QWidget *widget);

    // duration as "HH:mm:ss"; empty from 24 hours on (a time of day cannot show it).
    QString durationText() const;

    // Any thread: hand a row update to the GUI thread (queued when called from elsewhere).
    void postUploadState(const QString &type, const QString &state, const QString &solution);
    void postUploadErrMsg(const QString &errMsg);

    // --- the job's operations on the item (job worker thread unless said otherwise) ---

    // Any thread: sets the stop flag and kills a running ffmpeg. The flag stays set: later
    // uploads and KX8 runs of the item end at their first progress check.
    void setStop(bool stop);
    // KX6 run with the key; `encrypting` is set for its duration so that a stop can cancel it.
    bool encryptKX6(const char *key);
    // Any thread: cancels a running KX6 encryption of the item.
    void cancelEncryption();
    // The four integers of the KX8 key reply; always true.
    bool parseKX8Key(const Json::Value &reply);
    // Move the working file into the current storage folder (it may have changed since the
    // file was added) and return the new path.
    QString localEncryptedPath();
    QString localTranscodePath();
    // ffmpeg arguments of the transcode; empty when the item has no output path.
    QStringList transcodeArguments();
    bool removeTranscodedFile();
    // Base of the uploaded file's address by the account's upload way.
    std::string remoteBase() const;
    void updateRemoteUrl();
    // The item's own S3 upload of its upload file under its stored name.
    bool uploadToStorage(bool logging, std::string *errorText, const std::string &endpoint, const std::string &bucket,
                         const std::string &accessKey, const std::string &secretKey, const std::string &token);

    // Handed to the engine when no block key could be obtained; the run then stops at its next
    // progress check (the item has stopped itself), so the text never protects real data.
    static const char *placeholderBlockKey();

    // Whether the encrypted copy goes up rather than the input file itself: pictures (kind 5)
    // and kind 3 go up plain, audio (kind 1) encrypted only when the account encrypts audio,
    // everything else encrypted. Every job manager asks here, so the choice lives in one place.
    bool uploadsEncrypted() const;
    // The service's type word of the item's kind: "video", "audio", "pdf", else "image".
    const char *typeWord() const { return kind == 0 ? "video" : kind == 1 ? "audio" : kind == 2 ? "pdf" : "image"; }

    // --- share::IUpFile (upload engine threads) ---
    std::string uploadFilePath() override;
    std::string uploadUrl() override;
    // (fileName, fileId, uploadTarget, uploadUuid and kind through VideoUpFile: the stored
    // name in the local 8-bit encoding, and the fields of those names.)
    std::string upFileName() override;
    int upFileId() override { return fileId; }
    std::string upUploadTarget() override { return uploadTarget; }
    std::string upUploadUuid() override { return uploadUuid; }
    int upKind() override { return kind; }
    int accountNumber() override;
    bool isStopped() override;
    QString itemUuid() override;
    std::string flowParam1() override;
    std::string flowParam2() override;
    std::string flowParam3() override;
    std::string flowParam4() override;
    int chunkSize() override;
    // The digest the job took of the file it hands over (after encryption, or when a plain
    // file was added), so that block uploads do not read the whole file again for it.
    std::string knownFileMd5() override;
    // fileSha256 when it was taken of the file that goes up now, else "".
    std::string knownFileSha256();
    void onProgress(std::string tag, qint64 total, qint64 done) override;
    void onFinished(std::string tag, std::string name, std::string extra) override;
    void onError(int code, std::string text) override;

    // --- KXEncrypt (encrypting thread) ---
    void kx6Progress(const char *outPath, int64_t current, int64_t total) override;
    bool kx4aProgress(const std::string &name, int64_t total, int64_t done, int code) override;
    bool kx8Progress(const std::string &name, int64_t total, int64_t done) override;
    void kx8BlockKey(std::string &key, const std::string &name, int64_t blockCount, int64_t blockSize,
                     int64_t blockIndex) override;

    // --- AwsLib (transfer threads) ---
    bool onUploadProgress(const std::string &key, quint64 transferred, quint64 total) override;

    // Any thread: the engine-facing view of the item (the item itself, as share::IUpFile).
    share::IUpFile *upFile() { return this; }

protected:
    // --- VideoSolution (GUI thread, the item's own) ---
    void onProcessFinished(int exitCode) override;
    void onProcessOutput() override;
    void onProgressText(const QString &text) override;

public:
    // --- the service record and the job's values (public: the managers write them directly) ---
    qint64 duration = 0; // play time in whole seconds
    int kind = 0;        // 0 video, 1 audio, 2 document, 3 course cover, 5 image
    int recordId = 0;    // the service's file id; 0 for local items
    int sequence = 0;    // shown order: 1000 - the record's order value
    int registerFlag = 0;
    qint64 sourceSize = 0;
    QString fileMd5;
    // The local file fileMd5 was taken of by this run's job ("" when it came from elsewhere,
    // such as a stored record): only then is it handed to the upload engine.
    QString fileMd5Path;
    // SHA-256 (lower-case hex) of the encrypted container, taken by the writer as it wrote it,
    // and the file it belongs to: a signed storage PUT carries it instead of reading the file
    // once more. Empty when no writer of this run took it.
    QString fileSha256;
    QString fileSha256Path;
    // The SHA-256 of each part of that file, taken in the same pass, for a multipart upload.
    AwsLib::PartSha256 filePartSha256;
    QString fileName;
    QString courseId; // uuid of the node the file belongs to
    QString remoteUrl;
    QString storedName;
    QString uuid;
    QString createTime; // "yyyy-MM-dd"
    int hlsId = 0;
    int studentId = 0;
    QString userName;
    int parentCid = 0;
    QString courseUuid;
    std::string storageBase;
    int uploadServerId = 0;
    std::string uploadUrlOverride;
    int state = 0;
    int snum = 0;
    // The row's widgets belong to the table and go with their row, often before the item (a
    // rebuilt list, a cleared upload list) while a job may still post states to it: guarded,
    // so that a post after the row went finds null and changes nothing.
    QPointer<QLabel> encryptLabel;
    QPointer<QLabel> uploadLabel;
    QPointer<QLabel> transcodeLabel;
    QPointer<QWidget> rowWidget;
    QPointer<QWidget> tipWidget;
    QString encryptedPath;
    QString inputPath;
    QString transcodePath;
    QString lastError;
    QString suffix;
    std::map<int, std::string> timeKeys;
    int keyVersion = 0;
    int encryptKind = 0;
    int businessTag = 0;
    int nodeId = 0;
    int keyInterval = 0;
    qint64 uploadSize = 0;
    // Written by the GUI thread (stop) and the engines' threads, polled by the workers.
    std::atomic<bool> stopped{false};
    QString kx6Key;
    std::atomic<bool> encrypting{false};
    // -1 until a KX8 run reports its blocks; the registration sends them as they stand.
    qint64 keyBlockCount = -1;
    qint64 keyBlockSize = -1;
    int fileId = 0;
    std::string uploadTarget;
    std::string uploadUuid;
    // The sliced-course manager's local slicing road (KXS_AddVideoMgr::sliceLocally and
    // encryptSegments): the plain playlist, its segment count, the source's file name as UTF-8,
    // and what the segment cipher wrote (the output playlist, then the segments in order) with
    // the bytes written.
    QString playlistPath;
    int segmentCount = 0;
    std::string fileNameUtf8;
    std::vector<std::string> cipheredFiles;
    quint64 cipheredBytes = 0;

public Q_SLOTS:
    // GUI thread. Each non-empty text updates its column's label (encryption, upload,
    // transcode) and the label's "type" property that the style sheet colours by.
    void slot_setUploadState(QString type, QString state, QString solution = QString());
    // GUI thread. The tooltip of the row's tip widget; the widget shows only with a text.
    void slot_setUploadErrMsg(QString errMsg);
};

} // namespace kx2
