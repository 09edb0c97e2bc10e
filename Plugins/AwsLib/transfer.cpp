/*
 * Uploads a local file to a bucket and key, either as one streamed put or as a multipart upload
 * whose parts run as separate tasks on a shared thread pool. TransferManager opens the file, plans
 * parts when the size exceeds the threshold and queues the handle on the executor. runMultipart
 * creates or reuses the upload id and queues one runPart per unfinished part; the part that brings
 * outstanding_ to zero calls finishMultipart. TransferHandle keeps status, the descriptor and part
 * state under its mutex and byte counts under a separate progress mutex, while waiters block on
 * finished_ until a terminal status. A failed handle keeps its descriptor and finished parts, so
 * retryUpload resumes where it stopped.
 */
#include "AwsLib/transfer.h"

#include "AwsLib/awslog.h"
#include "AwsLib/awsnames.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kxaws {

namespace {
// Process-wide defaults, read by each manager constructor for any configuration field left at
// zero.
std::atomic<uint64_t> g_partSize{kDefaultPartSize};
std::atomic<uint64_t> g_threshold{kDefaultMultipartThreshold};
} // namespace

void setTransferSizes(uint64_t partSize, uint64_t multipartThreshold)
{
    // Zero restores the default, so the part size kept here is never zero; planParts would never
    // advance its offset with a zero part size.
    g_partSize = partSize ? partSize : kDefaultPartSize;
    g_threshold = multipartThreshold ? multipartThreshold : kDefaultMultipartThreshold;
}

uint64_t transferPartSize()
{
    return g_partSize.load();
}
uint64_t transferMultipartThreshold()
{
    return g_threshold.load();
}

// ---- executor ----

PooledThreadExecutor::PooledThreadExecutor(int threads)
{
    // Each thread runs run() until the destructor stops it; with zero or fewer threads none is
    // started and submitted tasks only queue.
    for (int i = 0; i < threads; ++i)
        threads_.emplace_back([this] { run(); });
}

PooledThreadExecutor::~PooledThreadExecutor()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock, so a worker between its predicate check and its wait cannot miss the
        // wakeup that follows.
        stopping_ = true;
    }
    wake_.notify_all();
    // Joining waits for the queue to drain: run() returns only when stopping and no task is left,
    // so tasks queued before destruction still run.
    for (auto &t : threads_)
        t.join();
}

void PooledThreadExecutor::submit(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void PooledThreadExecutor::run()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty())
                return; // stopping, and nothing left to do
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Runs outside the lock, so other workers keep taking tasks and a task may submit more, as
        // runMultipart does with its parts.
        task();
    }
}

// ---- handle ----

TransferHandle::TransferHandle(std::string localPath, std::string bucket, std::string key, std::string contentType,
                               uint64_t totalBytes)
    : localPath_(std::move(localPath)), bucket_(std::move(bucket)), key_(std::move(key)),
      contentType_(std::move(contentType)), total_(totalBytes)
{
}

TransferHandle::~TransferHandle()
{
    // The descriptor stays open across failed attempts for retries; it is closed here unless
    // closeFile already did it.
    if (fd_ >= 0)
        close(fd_);
}

TransferStatus TransferHandle::status() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

std::string TransferHandle::lastError() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastError_;
}

void TransferHandle::cancel()
{
    // A running transfer sees the flag through shouldContinue and reports Cancelled itself; only a
    // transfer that never started is finished here.
    cancelled_ = true;
    std::lock_guard<std::mutex> lock(mutex_);
    // A transfer that is not running has nobody else to notice the flag.
    if (status_ == TransferStatus::NotStarted) {
        status_ = TransferStatus::Cancelled;
        finished_.notify_all();
    }
}

void TransferHandle::waitUntilFinished() const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits only for Completed, Failed or Cancelled; NotStarted and InProgress keep the caller
    // blocked.
    finished_.wait(lock, [this] {
        return status_ == TransferStatus::Completed || status_ == TransferStatus::Failed
               || status_ == TransferStatus::Cancelled;
    });
}

void TransferHandle::closeFile()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ >= 0)
        close(fd_);
    // Minus one marks the file closed, after which retryUpload refuses the handle.
    fd_ = -1;
}

void TransferHandle::setStatus(TransferStatus status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
    finished_.notify_all();
}

void TransferHandle::fail(const std::string &message)
{
    std::lock_guard<std::mutex> lock(mutex_);
    lastError_ = message;
    status_ = TransferStatus::Failed;
    finished_.notify_all();
}

// ---- manager ----

std::shared_ptr<TransferManager> TransferManager::create(const TransferManagerConfiguration &config)
{
    return std::shared_ptr<TransferManager>(new TransferManager(config));
}

TransferManager::TransferManager(const TransferManagerConfiguration &config) : config_(config)
{
    if (!config_.partSize)
        config_.partSize = transferPartSize();
    if (!config_.multipartThreshold)
        config_.multipartThreshold = transferMultipartThreshold();
}

std::shared_ptr<TransferHandle> TransferManager::uploadFile(const std::string &localPath, const std::string &bucket,
                                                            const std::string &key, const std::string &contentType,
                                                            const std::string &payloadSha256Hex,
                                                            const PartHashes &partHashes)
{
    struct stat st;
    uint64_t size = 0;
    // Opened once here; every later read of this upload, single or per part, uses this descriptor
    // at explicit offsets.
    int fd = open(localPath.c_str(), O_RDONLY | O_CLOEXEC);
    std::string openError;
    if (fd < 0)
        openError = "cannot open " + localPath + ": " + strerror(errno);
    else if (fstat(fd, &st) == 0)
        size = static_cast<uint64_t>(st.st_size);

    // A handle is returned even when the open fails; the size stays 0 when fstat fails.
    auto handle = std::make_shared<TransferHandle>(localPath, bucket, key, contentType, size);
    handle->fd_ = fd;
    handle->payloadSha256_ = payloadSha256Hex;
    if (fd < 0) {
        // Never started; retryUpload also rejects it, because fd_ is negative.
        handle->fail(openError);
        return handle;
    }
    // Strictly greater: a file exactly at the threshold goes as a single put.
    handle->multipart_ = size > config_.multipartThreshold;
    if (handle->multipart_)
        planParts(*handle, partHashes);
    start(handle);
    return handle;
}

void TransferManager::planParts(TransferHandle &handle, const PartHashes &partHashes) const
{
    const uint64_t size = handle.total_;
    uint64_t offset = 0;
    // Parts are numbered from 1 and the last takes the remainder; for a size of 25 and a part size
    // of 10 the parts are (1, 0, 10), (2, 10, 10) and (3, 20, 5).
    for (int number = 1; offset < size; ++number) {
        TransferHandle::Part p;
        p.number = number;
        p.offset = offset;
        p.size = std::min<uint64_t>(config_.partSize, size - offset);
        handle.parts_.push_back(p);
        offset += p.size;
    }
    // Without caller hashes every part's sha256 stays empty.
    if (partHashes.sha256Hex.empty())
        return;
    // Hashes of other pieces than these parts, or of a file of another size, would be signed
    // for bytes they are not the hash of: then every part is hashed here instead.
    if (partHashes.partSize != config_.partSize || partHashes.fileSize != size
        || partHashes.sha256Hex.size() != handle.parts_.size()) {
        logLine(LogLevel::Debug, "TransferManager",
                "part hashes of /%s/%s not used: %zu for parts of %llu bytes of %llu, the upload has %zu of "
                "%llu bytes of %llu",
                handle.bucket_.c_str(), handle.key_.c_str(), partHashes.sha256Hex.size(),
                static_cast<unsigned long long>(partHashes.partSize),
                static_cast<unsigned long long>(partHashes.fileSize), handle.parts_.size(),
                static_cast<unsigned long long>(config_.partSize), static_cast<unsigned long long>(size));
        return;
    }
    // Hashes are matched by position: entry i belongs to part number i + 1.
    for (size_t i = 0; i < handle.parts_.size(); ++i)
        handle.parts_[i].sha256 = partHashes.sha256Hex[i];
}

void TransferManager::retryUpload(const std::shared_ptr<TransferHandle> &handle)
{
    // Only failed handles that still hold their descriptor restart; running, completed or
    // cancelled ones are ignored.
    if (!handle || handle->status() != TransferStatus::Failed || handle->fd_ < 0)
        return;
    start(handle);
}

void TransferManager::start(const std::shared_ptr<TransferHandle> &handle)
{
    {
        std::lock_guard<std::mutex> lock(handle->mutex_);
        // Reset before queueing, so a part failure from the previous attempt does not fail
        // finishMultipart again.
        handle->status_ = TransferStatus::InProgress;
        handle->attemptFailed_ = false;
    }
    // The tasks hold shared pointers to the manager and the handle, so both outlive the queued
    // work; the manager must be owned by a shared_ptr, as create makes it.
    auto self = shared_from_this();
    if (handle->multipart_)
        config_.executor->submit([self, handle] { self->runMultipart(handle); });
    else
        config_.executor->submit([self, handle] { self->runSinglePut(handle); });
}

S3Client::SendProgress TransferManager::progressFor(const std::shared_ptr<TransferHandle> &handle, uint64_t *counted)
{
    // The handle is held weakly so the progress callback does not keep it alive; once it is gone,
    // sending stops.
    auto callback = config_.uploadProgress;
    std::weak_ptr<TransferHandle> weak = handle;
    return [callback, weak, counted](uint64_t sent) -> bool {
        auto h = weak.lock();
        if (!h || !h->shouldContinue())
            return false;
        // sent is the running total of this one request, so only its increase is added: with
        // counted 300 and sent 500, transferred_ grows by 200 and counted becomes 500.
        if (sent > *counted) {
            std::lock_guard<std::mutex> lock(h->progressMutex_);
            // Another part may have been stopped while this one waited for its turn.
            if (!h->shouldContinue())
                return false;
            h->transferred_ += sent - *counted;
            *counted = sent;
            if (callback)
                callback(h);
        }
        // Returning false asks the client to stop sending.
        return h->shouldContinue();
    };
}

// Bytes of a request that did not arrive no longer count as transferred, so that a retry
// reports the true amount.
void TransferManager::uncount(const std::shared_ptr<TransferHandle> &handle, uint64_t counted)
{
    std::lock_guard<std::mutex> lock(handle->progressMutex_);
    // Clamped, so the unsigned total never wraps below zero.
    handle->transferred_ -= std::min<uint64_t>(counted, handle->transferred_.load());
}

void TransferManager::runSinglePut(const std::shared_ptr<TransferHandle> &handle)
{
    if (!handle->shouldContinue()) {
        handle->setStatus(TransferStatus::Cancelled);
        return;
    }
    // The body is read from the file while it is sent, never held in memory.
    const FileBody body{handle->fd_, 0, handle->total_, handle->localPath_, handle->payloadSha256_};
    // The counter lives on this frame, which outlives the putObject call that reports into it.
    uint64_t counted = 0;
    S3Outcome out = config_.client->putObject(handle->bucket_, handle->key_, body, handle->contentType_,
                                              progressFor(handle, &counted));
    if (out.ok) {
        handle->setStatus(TransferStatus::Completed);
        return;
    }
    uncount(handle, counted);
    // An aborted request or a raised flag means cancellation; anything else is a failure that
    // retryUpload can restart.
    if (out.aborted || !handle->shouldContinue())
        handle->setStatus(TransferStatus::Cancelled);
    else
        handle->fail(out.message);
}

void TransferManager::runMultipart(const std::shared_ptr<TransferHandle> &handle)
{
    if (!handle->shouldContinue()) {
        handle->setStatus(TransferStatus::Cancelled);
        return;
    }
    std::string uploadId;
    {
        std::lock_guard<std::mutex> lock(handle->mutex_);
        // A non-empty id means a retry: the same server-side upload is continued and only
        // unfinished parts are sent.
        uploadId = handle->uploadId_;
    }
    if (uploadId.empty()) {
        S3Outcome out =
            config_.client->createMultipartUpload(handle->bucket_, handle->key_, handle->contentType_, &uploadId);
        if (!out.ok) {
            if (!handle->shouldContinue())
                handle->setStatus(TransferStatus::Cancelled);
            else
                handle->fail(out.message);
            return;
        }
        std::lock_guard<std::mutex> lock(handle->mutex_);
        // Stored, so retries reuse it and abortMultipartUpload can find it.
        handle->uploadId_ = uploadId;
    }

    std::vector<size_t> todo;
    {
        std::lock_guard<std::mutex> lock(handle->mutex_);
        for (size_t i = 0; i < handle->parts_.size(); ++i)
            if (!handle->parts_[i].done)
                todo.push_back(i);
        // Set before any part is queued, so a part finishing early cannot bring the count to zero
        // while others are still unqueued.
        handle->outstanding_ = static_cast<int>(todo.size());
    }
    // Every part was sent by an earlier attempt: only the completion request is left.
    if (todo.empty()) {
        finishMultipart(handle);
        return;
    }
    auto self = shared_from_this();
    for (size_t index : todo)
        config_.executor->submit([self, handle, index] { self->runPart(handle, index); });
}

void TransferManager::runPart(const std::shared_ptr<TransferHandle> &handle, size_t index)
{
    TransferHandle::Part part;
    std::string uploadId;
    {
        std::lock_guard<std::mutex> lock(handle->mutex_);
        // A copy, so the request runs without the handle's lock held.
        part = handle->parts_[index];
        uploadId = handle->uploadId_;
    }
    bool ok = false;
    std::string error, etag;
    // A cancelled part sends nothing but still counts down below, so the last part reaches
    // finishMultipart, which aborts the upload.
    if (handle->shouldContinue()) {
        // Unless the caller handed it over, the part's own hash is taken on this thread, beside
        // the other parts'.
        const FileBody body{handle->fd_, part.offset, part.size, handle->localPath_, part.sha256};
        uint64_t counted = 0;
        S3Outcome out = config_.client->uploadPart(handle->bucket_, handle->key_, uploadId, part.number, body,
                                                   progressFor(handle, &counted), &etag);
        ok = out.ok;
        if (!ok) {
            uncount(handle, counted);
            error = out.message;
        }
    }
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(handle->mutex_);
        if (ok) {
            handle->parts_[index].done = true;
            handle->parts_[index].etag = etag;
        } else if (handle->shouldContinue()) {
            handle->attemptFailed_ = true;
            handle->lastError_ = error;
        }
        // Exactly one part sees the count reach zero and finishes the upload.
        last = --handle->outstanding_ == 0;
    }
    if (last)
        finishMultipart(handle);
}

void TransferManager::finishMultipart(const std::shared_ptr<TransferHandle> &handle)
{
    if (!handle->shouldContinue()) {
        // Parts that were sent before the stop would otherwise stay stored (and billed).
        abortMultipartUpload(handle);
        handle->setStatus(TransferStatus::Cancelled);
        return;
    }
    std::vector<CompletedPart> done;
    std::string uploadId;
    {
        std::lock_guard<std::mutex> lock(handle->mutex_);
        // Any failed part fails the attempt, keeping the upload id and the finished parts for a
        // retry.
        if (handle->attemptFailed_) {
            handle->status_ = TransferStatus::Failed;
            handle->finished_.notify_all();
            return;
        }
        for (const auto &p : handle->parts_)
            done.push_back(CompletedPart{p.number, p.etag});
        uploadId = handle->uploadId_;
    }
    S3Outcome out = config_.client->completeMultipartUpload(handle->bucket_, handle->key_, uploadId, done);
    if (out.ok) {
        std::lock_guard<std::mutex> lock(handle->mutex_);
        // Cleared, so nothing later tries to abort or continue an upload the server has already
        // joined.
        handle->uploadId_.clear();
        handle->status_ = TransferStatus::Completed;
        handle->finished_.notify_all();
        return;
    }
    // With the upload gone on the server, the parts marked done no longer exist there, so all are
    // marked unsent and the next attempt creates a new upload.
    if (out.errorCode == "NoSuchUpload") {
        // The upload is gone on the server side: a retry has to start from the beginning.
        {
            std::lock_guard<std::mutex> lock(handle->mutex_);
            handle->uploadId_.clear();
            for (auto &p : handle->parts_)
                p.done = false;
        }
        // Taken alone: a progress report holds this lock while it may cancel (which takes
        // the handle's own lock).
        std::lock_guard<std::mutex> plock(handle->progressMutex_);
        // The count starts over along with the parts.
        handle->transferred_ = 0;
    }
    // For any other error the id and finished parts stay, so a retry finds no part left to send
    // and only repeats the completion.
    handle->fail(out.message);
}

void TransferManager::abortMultipartUpload(const std::shared_ptr<TransferHandle> &handle)
{
    if (!handle)
        return;
    std::string uploadId;
    {
        std::lock_guard<std::mutex> lock(handle->mutex_);
        // The swap takes the id out and leaves it empty, so a second abort finds nothing and
        // returns.
        uploadId.swap(handle->uploadId_);
        for (auto &p : handle->parts_)
            p.done = false;
    }
    if (uploadId.empty())
        return;
    S3Outcome out = config_.client->abortMultipartUpload(handle->bucket_, handle->key_, uploadId);
    // A failed abort is only logged; the handle's status is left to the caller.
    if (!out.ok)
        logLine(LogLevel::Warn, "TransferManager", "abort of a multipart upload of /%s/%s failed: %s",
                handle->bucket_.c_str(), handle->key_.c_str(), out.message.c_str());
}

} // namespace kxaws
