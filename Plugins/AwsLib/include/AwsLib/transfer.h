// One file's upload on a small pool of threads: a single PUT for small files, S3 multipart
// upload with the parts sent in parallel for large ones. A failed transfer can be retried
// through the same handle; a multipart retry sends only the parts that did not arrive.
#pragma once

#include "AwsLib/s3client.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kxaws {

// A fixed set of threads running submitted tasks in order. The destructor runs what is
// still queued, then joins.
class PooledThreadExecutor {
public:
    explicit PooledThreadExecutor(int threads);
    ~PooledThreadExecutor();
    PooledThreadExecutor(const PooledThreadExecutor &) = delete;
    PooledThreadExecutor &operator=(const PooledThreadExecutor &) = delete;
    void submit(std::function<void()> task);

private:
    void run();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

enum class TransferStatus { NotStarted, InProgress, Completed, Failed, Cancelled };

class TransferHandle {
public:
    TransferHandle(std::string localPath, std::string bucket, std::string key, std::string contentType,
                   uint64_t totalBytes);
    ~TransferHandle();

    TransferStatus status() const;
    // Message of the last failure; stays after a retry that succeeds.
    std::string lastError() const;
    uint64_t totalBytes() const { return total_; }
    uint64_t bytesTransferred() const { return transferred_.load(); }
    const std::string &bucket() const { return bucket_; }
    const std::string &key() const { return key_; }
    bool isMultipart() const { return multipart_; }

    // Thread-safe: running requests stop at their next progress step, queued parts are not
    // sent, an unfinished multipart upload is aborted; the status becomes Cancelled.
    void cancel();
    bool shouldContinue() const { return !cancelled_.load(); }
    // Blocks until the status is Completed, Failed or Cancelled.
    void waitUntilFinished() const;
    // Closes the local file once no attempt will follow (the handle itself may be kept).
    // Only while no transfer runs.
    void closeFile();

private:
    friend class TransferManager;

    struct Part {
        int number = 0;
        uint64_t offset = 0;
        uint64_t size = 0;
        bool done = false;
        std::string etag;
        std::string sha256; // handed over by the caller; "": taken before the part is sent
    };

    void setStatus(TransferStatus status);
    void fail(const std::string &message);

    const std::string localPath_, bucket_, key_, contentType_;
    const uint64_t total_;
    int fd_ = -1; // open for the whole life of the handle, as the stream of every attempt
    bool multipart_ = false;
    std::string payloadSha256_; // of the whole file, when the caller had it

    mutable std::mutex mutex_;
    mutable std::condition_variable finished_;
    TransferStatus status_ = TransferStatus::NotStarted;
    std::string lastError_;
    std::string uploadId_;
    std::vector<Part> parts_;
    int outstanding_ = 0;
    bool attemptFailed_ = false;

    std::atomic<bool> cancelled_{false};
    std::atomic<uint64_t> transferred_{0};
    std::mutex progressMutex_; // progress reports are made one at a time, in order
};

// The SHA-256 of each part of a file, taken by the caller while it wrote the file: the parts
// are consecutive pieces of partSize bytes (the last one shorter) of a file of fileSize bytes.
struct PartHashes {
    uint64_t partSize = 0;
    uint64_t fileSize = 0;
    std::vector<std::string> sha256Hex; // lower-case hex, one per part, in order
};

struct TransferManagerConfiguration {
    std::shared_ptr<S3Client> client;
    PooledThreadExecutor *executor = nullptr;
    uint64_t partSize = 0;           // 0: the default
    uint64_t multipartThreshold = 0; // files above this go in parts; 0: the default
    // Called on the executor's threads as bytes go out; the handle tells how far it is.
    std::function<void(const std::shared_ptr<TransferHandle> &)> uploadProgress;
};

class TransferManager : public std::enable_shared_from_this<TransferManager> {
public:
    static std::shared_ptr<TransferManager> create(const TransferManagerConfiguration &config);

    // Starts the upload of the file and returns at once. A file that cannot be opened gives
    // a handle that has already failed. payloadSha256Hex: the whole file's SHA-256 when the
    // caller has it (lower-case hex), used when the file goes in a single PUT instead of
    // reading the file for it. partHashes: the same for the parts of a multipart upload, used
    // only when they were taken for this part size and this file size, one per part; otherwise
    // (and without them) each part is hashed on its own thread before it is sent.
    std::shared_ptr<TransferHandle> uploadFile(const std::string &localPath, const std::string &bucket,
                                               const std::string &key, const std::string &contentType,
                                               const std::string &payloadSha256Hex = std::string(),
                                               const PartHashes &partHashes = PartHashes());
    // Starts a failed transfer again; other states are left alone.
    void retryUpload(const std::shared_ptr<TransferHandle> &handle);
    // Throws away the parts of a multipart upload that will not be completed.
    void abortMultipartUpload(const std::shared_ptr<TransferHandle> &handle);

private:
    explicit TransferManager(const TransferManagerConfiguration &config);
    void start(const std::shared_ptr<TransferHandle> &handle);
    void planParts(TransferHandle &handle, const PartHashes &partHashes) const;
    void runSinglePut(const std::shared_ptr<TransferHandle> &handle);
    void runMultipart(const std::shared_ptr<TransferHandle> &handle);
    void runPart(const std::shared_ptr<TransferHandle> &handle, size_t index);
    void finishMultipart(const std::shared_ptr<TransferHandle> &handle);
    S3Client::SendProgress progressFor(const std::shared_ptr<TransferHandle> &handle, uint64_t *counted);
    void uncount(const std::shared_ptr<TransferHandle> &handle, uint64_t counted);

    TransferManagerConfiguration config_;
};

// Part size and multipart threshold of uploads made from now on (0 restores a default).
// Tests use it to make files go in parts without writing large files.
void setTransferSizes(uint64_t partSize, uint64_t multipartThreshold);
uint64_t transferPartSize();
uint64_t transferMultipartThreshold();

} // namespace kxaws
