// The files of one container writer run: the input it reads and the container it writes. Shared
// by the three writers so that they refuse and clean up alike.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

// Size of an input opened for reading, for the progress figures. False for a directory: Linux
// opens one for reading, yet it reads nothing, and some file systems give its end position as
// INT64_MAX, which no size arithmetic survives. An input whose end cannot be found counts as 0.
bool inputSize(FILE *in, int64_t &size);

// Digests of a whole container as written, asked for by the caller before a run. The job hands
// them to the upload (the service checks the MD5; a signed PUT carries the SHA-256, each part of
// a multipart upload its own), so that it does not read the file again after writing it.
struct OutputDigests {
    bool wanted = false;
    // With digests wanted and this not 0, the SHA-256 of every consecutive piece of this many
    // bytes (the last one shorter) is taken too: the parts the storage upload will send.
    uint64_t partSize = 0;
    // Lower-case hex of the whole container after a run that completed it; empty otherwise.
    std::string md5;
    std::string sha256;
    // One per piece of partSize bytes, in order; empty for an empty container or when no part
    // size was asked for.
    std::vector<std::string> partSha256;
    uint64_t size = 0; // bytes of the container the digests are of

    // Forgets the results of the last run; what is asked for stays.
    void clear();
};

// The container being written. Bytes handed to it are written, and digested when asked, on
// threads of its own and in the order they were handed, so that the writer's own thread goes
// on reading and enciphering meanwhile: a copy of the file costs the longer of reading and
// writing instead of their sum, and the digests cost no pass of their own.
class OutputFile {
public:
    enum OpenResult { Opened, CannotOpen, IsInput };

    OutputFile();
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Opens `path` for binary writing, created or emptied. Refuses, before anything is emptied,
    // a path that names the input: the same device and inode through any spelling, hard link or
    // symbolic link, or the same canonical path. Writing over the input would destroy the very
    // bytes still to be read. With `digests` the MD5 and SHA-256 of everything written are
    // taken as it goes out, and with `partSize` also the SHA-256 of each piece of that size.
    OpenResult open(const std::string &path, FILE *input, const std::string &inputPath, bool digests = false,
                    uint64_t partSize = 0);

    // Queues n bytes to be written after everything queued before. They must stay unchanged
    // until `pending` is back to zero: it is raised here by one per thread that reads them.
    void post(const uint8_t *data, size_t n, std::atomic<int> *pending);
    // Waits until the threads are done with bytes posted against `pending`.
    void waitReleased(const std::atomic<int> &pending);
    // Writes n bytes after everything queued, and waits for them; false once any write failed.
    bool write(const void *data, size_t n);
    // A write already failed (a full disk, a file size limit); later bytes are not written.
    bool failed() const { return failed_; }

    // Writes out what is queued and closes; false when any write or the close failed.
    bool close();
    // After a failed run: closes, and removes what this run wrote, so that no partial
    // container is left to be taken for a whole one. Only the regular file this object opened
    // is touched: a device such as /dev/full, or a file put in its place since, stays. When the
    // path is a symbolic link the link stays and its target is emptied.
    void discard();

    // Lower-case hex digests of everything written, once close() succeeded with digests asked
    // for; empty otherwise.
    const std::string &md5Hex() const { return md5Hex_; }
    const std::string &sha256Hex() const { return sha256Hex_; }
    // The pieces' SHA-256 likewise, when a part size was given.
    const std::vector<std::string> &partSha256Hex() const { return partSha256Hex_; }
    // Copies the digests of a completed container into `digests`.
    void digestsTo(OutputDigests &digests) const;

private:
    struct Item {
        const uint8_t *data;
        size_t n;
        std::atomic<int> *pending;
    };
    struct Stage;

    void startStages(bool digests, uint64_t partSize);
    void stopStages();
    void stageLoop(Stage &stage);
    bool writeAll(const uint8_t *data, size_t n);

    std::string path_;
    int fd_ = -1;
    bool regular_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    std::atomic<bool> failed_{false};
    std::string md5Hex_, sha256Hex_;
    std::vector<std::string> partSha256Hex_;
    uint64_t bytesWritten_ = 0;

    std::mutex mutex_;
    std::condition_variable released_;
    std::vector<std::unique_ptr<Stage>> stages_;
};
