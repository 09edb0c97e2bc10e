#pragma once
// Carries out the operations of share::UpLoad: cuts a file into the pieces its upload server
// expects, writes each piece as a temporary file in the engine's private temporary folder,
// sends it with one CurlUpload, deletes it once the server accepted it, advances the caller's
// resume state and reports progress through share::IUpFile. Owns the packed body format of
// segment uploads.
//
// Packed body (segment upload), all integers unsigned 32-bit big-endian (the low 32 bits of
// 64-bit values): magic "KXSP" ("IMAG" in image mode), the group number, then records of
//   tag (0 in image mode; 10000 for the part at index 0, index - 1 above), the part file's
//   size, n, the part's record counter before this record, n data bytes from the part's offset.
// The segment server rebuilds the part files from these records, so the layout is fixed.

#include "UpLoad/upload.h"

#include <QString>
#include <QVector>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class CurlUpload;

class CurlManager {
public:
    static CurlManager *instance();

    bool uploadJob(share::IUpFile *file, bool detached);
    bool uploadCover(const std::string &path, const std::string &name, const std::string &url, int unused);
    int uploadSplit(share::IUpFile *file, int *partIndex, QString *errorText, int unused, std::string namePrefix);
    int uploadSegments(share::IUpFile *file, qint64 blockSize, QVector<UploadPart> *parts, qint64 *blockCounter,
                       qint64 *partIndex, int group, int groupCount, bool imageMode, bool *done,
                       std::string resolveAddress, QString *errorText);
    int uploadBlocks(share::IUpFile *file, qint64 blockSize, int *partIndex, qint64 *offset, qint64 fileSize,
                     int format, QString *errorText);

    // Writes one packed body of at most blockSize bytes from the parts, starting at
    // *partIndex; advances the parts' offsets and counters and *partIndex, and sets *done once
    // every part is packed. The caller's part files are only read. False when the body cannot
    // be written or a part cannot be read.
    bool packParts(const QString &bodyPath, QVector<UploadPart> *parts, qint64 blockSize, qint64 *partIndex, int group,
                   bool imageMode, bool *done);

    // Deletes the piece folders of groups 0 .. groupCount - 1 of the segment upload with this
    // uuid, with everything in them, and nothing else: the uuid is reduced as uploadSegments
    // reduces it, so it cannot name anything outside the temporary root.
    static void removePieceFolders(const std::string &uuid, int groupCount);

    // Body of a detached whole-file job's thread.
    static void runDetachedJob(share::IUpFile *file, CurlManager *manager);

    // Outcome of one whole-file job, kept until the process ends so that a detached job's
    // failure is not lost.
    struct JobResult {
        std::string name;
        std::string path;
        std::string address;
        bool detached = false;
        int code = 0; // 0 success, else the transfer's or the service's code
        QString errorText;
    };
    std::vector<JobResult> jobResults() const;
    // Blocks until every detached job started so far has ended (shutdown, tests).
    void waitForDetachedJobs();

    static constexpr qint64 kSplitPartSize = 2097152;
    // Body header (8) + one record header (16) + the budget a record needs to be started (> 20
    // bytes left after the header): a smaller block could never carry data.
    static constexpr qint64 kMinSegmentBlockSize = 29;
    // Record lengths are 32-bit and a body is assembled in one buffer.
    static constexpr qint64 kMaxSegmentBlockSize = 0x40000000;

private:
    CurlManager() = default;
    void recordJob(const CurlUpload &transfer, const std::string &path, bool detached);
    // T/<name>/, made when missing; "" when it cannot be made.
    static QString pieceFolder(const QString &name);
    // <name> of one group of a segment upload; uploadSegments and removePieceFolders must agree.
    static QString segmentFolderName(const std::string &uuid, int group);
    // Uploads of parts or blocks whose last piece the server accepted in this process, by the
    // source's state at the time (see completionKey in the source): a later call that resumes at
    // the end of that very source has nothing to send and succeeds, as the server confirmed the
    // file whole; any other call at or past the end fails.
    void noteCompleted(const std::string &key);
    bool wasCompleted(const std::string &key) const;

    mutable std::mutex mutex_;
    std::set<std::string> completed_;
    std::condition_variable jobsDone_;
    int runningDetached_ = 0;
    std::vector<JobResult> jobs_;
};
