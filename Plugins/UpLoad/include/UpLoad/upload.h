#pragma once
// The upload engine's face to its callers (job managers, course dialog, sliced-course
// uploader): one stateless share::UpLoad object, the share::IUpFile interface through which
// the engine reads the file to send and reports back, and UploadPart, one local file of a
// packed segment upload.
//
// Results of the int operations: 0 success; -1 a local file or piece could not be opened,
// created or read; 42 the file asked to stop during a transfer; anything else is the failing
// transfer's libcurl result, HTTP status or the service's error code. Whenever the result is
// not 0 and an error text is given, it holds a user message.
//
// Resume state (part index, offset, body counter, done flag, part list) belongs to the caller
// and is passed by pointer; the engine advances it after every piece the server accepted, so a
// later call with the same state starts with the piece that failed.

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <string>

// One local file that a segment upload packs from; the engine advances offset and counter.
struct UploadPart {
    QString path;
    qint64 size = 0;    // the file's size when the list was built
    qint64 offset = 0;  // bytes already packed
    qint64 counter = 0; // records of this file already packed
};
Q_DECLARE_TYPEINFO(UploadPart, Q_MOVABLE_TYPE);

namespace share {

// What the engine needs of a file. Called from the thread that runs the operation; isStopped
// also from libcurl's progress callback on that thread. An implementation must be safe to call
// from worker threads and queue anything that touches widgets.
class IUpFile {
public:
    virtual ~IUpFile() = default;
    // Full local path (UTF-8) of the file to upload.
    virtual std::string uploadFilePath() = 0;
    // Address to post to; may end in "/" + fileName(), which the engine removes.
    virtual std::string uploadUrl() = 0;
    // Stored name of the file (form file name, block "upload_key").
    virtual std::string fileName() = 0;
    // Segment uploads: file id ("fid"), target and upload uuid.
    virtual int fileId() = 0;
    virtual std::string uploadTarget() = 0;
    virtual std::string uploadUuid() = 0;
    virtual int accountNumber() = 0;
    // True once the user asked to stop this file; polled on every progress tick.
    virtual bool isStopped() = 0;
    virtual int kind() = 0;
    // The item's own uuid (block uploads: "uuid" and the temporary folder name).
    virtual QString itemUuid() = 0;
    virtual std::string flowParam1() = 0;
    virtual std::string flowParam2() = 0;
    virtual std::string flowParam3() = 0;
    virtual std::string flowParam4() = 0;
    virtual int chunkSize() = 0;
    // The whole file's MD5 (lower-case hex) when the caller already holds it, taken from the
    // very bytes it wrote (the job digests the encrypted file once it is written); "" when not
    // known, and the engine then reads the whole file for it before the first block.
    virtual std::string knownFileMd5() { return std::string(); }
    // After every part, block or body the server accepted; the tag is a single space.
    virtual void onProgress(std::string tag, qint64 total, qint64 done) = 0;
    // Synchronous whole-file job confirmed: ("", name sent, "").
    virtual void onFinished(std::string tag, std::string name, std::string extra) = 0;
    // Synchronous whole-file job refused: the service's "errid" (-1 when none) and its text.
    virtual void onError(int code, std::string text) = 0;
};

class IUpLoad {
public:
    virtual ~IUpLoad() = default;
    virtual bool uploadJob(IUpFile *file, bool detached) = 0;
    virtual bool uploadCover(const std::string &path, const std::string &name, const std::string &url, int unused) = 0;
};

// Holds no state: every operation hands its arguments to the process-wide CurlManager. May be
// used from several threads at once for different files and different resume state.
class UpLoad : public IUpLoad {
public:
    ~UpLoad() override = default;

    // Whole file in one multipart request. detached false: runs here, true when the server
    // confirmed it (onFinished/onError called once a reply was read). detached true: sent by
    // a detached thread with the flow-part request; returns true at once, and the outcome is
    // logged and kept in CurlManager::jobResults().
    bool uploadJob(IUpFile *file, bool detached) override;
    // A cover image with the form field "path" = "device_cover"; true when the server took it.
    bool uploadCover(const std::string &path, const std::string &name, const std::string &url, int unused) override;
    // Flow-server parts of 2 MiB from *partIndex on; namePrefix begins every part name.
    virtual int uploadSplit(IUpFile *file, int *partIndex, QString *errorText, int unused, std::string namePrefix);
    // One group of a sliced upload as packed bodies of at most blockSize bytes.
    virtual int uploadSegments(IUpFile *file, qint64 blockSize, QVector<UploadPart> *parts, qint64 *blockCounter,
                               qint64 *partIndex, int group, int groupCount, bool imageMode, bool *done,
                               std::string resolveAddress, QString *errorText);
    // Deletes the temporary body folders of groups 0 .. groupCount - 1 of the segment upload
    // with this uuid (bodies kept for a resume included) and nothing else in the engine's
    // temporary folder.
    virtual void removePieceFolders(const std::string &uuid, int groupCount);
    // Object-storage upload service in blocks of blockSize; format 0 "kx6", 1 "kx8", 2 "image".
    virtual int uploadBlocks(IUpFile *file, qint64 blockSize, int *partIndex, qint64 *offset, qint64 fileSize,
                             int format, QString *errorText);
};

} // namespace share
