#include "chunkpipeline.h"

#include "encrypt/kxutil.h"
#include "encrypt/outputfile.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace chunkpipeline {
namespace {

// Batches hand work between threads: large enough that the hand-overs cost nothing next to the
// cipher and the file calls, small enough to stay in the processor's caches between reading,
// the cipher and writing. Three between reading and writing keep the cipher busy, three more
// queued at the output keep its writing busy.
constexpr size_t kBatchBytes = 1 << 20;
constexpr size_t kBatchesInFlight = 3;
constexpr size_t kBatchesPosted = 3;
// Chunk sizes are multiples of 4096, so batches start on page boundaries of both files; page-
// aligned buffers let the kernel copy whole pages.
constexpr size_t kBufferAlignment = 4096;

enum class BatchState { Read, Armed, Enciphered, Failed };

struct FreeDeleter {
    void operator()(uint8_t *p) const { std::free(p); }
};

struct Batch {
    std::unique_ptr<uint8_t, FreeDeleter> buffer; // enciphered in place
    size_t capacity = 0;
    uint8_t *data() { return buffer.get(); }
    std::atomic<int> pending{0};   // output threads still reading this batch
    std::vector<size_t> sizes;     // chunk sizes, padded
    std::vector<std::string> keys; // per chunk, once armed
    int64_t firstOffset = 0;
    bool readError = false;              // the chunk after the last one listed could not be read
    bool armed = false;                  // the calling thread's own mark: handed to the worker
    BatchState state = BatchState::Read; // shared with the worker: under the mutex
};

class Pipeline {
public:
    explicit Pipeline(const Loop &loop)
        : loop_(loop), chunksPerBatch_(std::max<size_t>(1, kBatchBytes / loop.chunkSize))
    {
    }

    ~Pipeline()
    {
        // The output may still be writing from batches that are about to be freed.
        for (auto &b : posted_)
            loop_.out->waitReleased(b->pending);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        work_.notify_all();
        if (worker_.joinable())
            worker_.join();
    }

    int run()
    {
        worker_ = std::thread([this] { workerLoop(); });
        while (true) {
            while (!eof_ && inFlight_.size() < kBatchesInFlight)
                inFlight_.push_back(readBatch());
            armKnownBatches();
            if (inFlight_.empty())
                return kDone;
            posted_.push_back(std::move(inFlight_.front()));
            inFlight_.pop_front();
            Batch &b = *posted_.back();
            const int code = b.armed ? finishArmed(b) : finishInTurn(b);
            if (code != kDone)
                return code;
        }
    }

private:
    std::unique_ptr<Batch> readBatch()
    {
        std::unique_ptr<Batch> b;
        if (posted_.size() >= kBatchesPosted) {
            b = std::move(posted_.front());
            posted_.pop_front();
            loop_.out->waitReleased(b->pending);
        } else {
            b = std::make_unique<Batch>();
        }
        const size_t want = chunksPerBatch_ * loop_.chunkSize;
        if (b->capacity < want) {
            const size_t bytes = (want + kBufferAlignment - 1) & ~(kBufferAlignment - 1);
            b->buffer.reset(static_cast<uint8_t *>(std::aligned_alloc(kBufferAlignment, bytes)));
            if (!b->buffer)
                throw std::bad_alloc();
            b->capacity = bytes;
        }
        b->sizes.clear();
        b->keys.clear();
        b->readError = false;
        b->armed = false;
        b->state = BatchState::Read;
        b->firstOffset = nextOffset_;
        const size_t n = std::fread(b->data(), 1, want, loop_.in);
        for (size_t i = 0; i < n / loop_.chunkSize; ++i)
            b->sizes.push_back(loop_.chunkSize);
        if (n < want) {
            eof_ = true;
            if (std::ferror(loop_.in)) {
                b->readError = true;
            } else {
                // The last chunk: short, possibly empty, padded with zeros to whole blocks.
                const size_t tail = n % loop_.chunkSize;
                const size_t padded = (tail + 15) & ~size_t(15);
                std::memset(b->data() + n, 0, padded - tail);
                b->sizes.push_back(padded);
            }
        }
        nextOffset_ += int64_t(b->sizes.size() * loop_.chunkSize);
        return b;
    }

    // Hands to the worker, in order, every batch whose keys are all known without a callback.
    void armKnownBatches()
    {
        for (auto &b : inFlight_) {
            if (b->armed)
                continue;
            std::vector<std::string> keys;
            for (size_t i = 0; i < b->sizes.size(); ++i) {
                std::string key;
                const int64_t offset = b->firstOffset + int64_t(i * loop_.chunkSize);
                if (loop_.key(offset, false, key) != kDone || key.size() < 32)
                    return; // this batch runs in its turn, and so do the ones after it
                keys.push_back(std::move(key));
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                b->keys = std::move(keys);
                b->armed = true;
                b->state = BatchState::Armed;
                queue_.push_back(b.get());
            }
            work_.notify_one();
        }
    }

    // Reports the chunks of an enciphered batch, then writes what was reported.
    int finishArmed(Batch &b)
    {
        bool failed;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait(lock, [&] { return b.state == BatchState::Enciphered || b.state == BatchState::Failed; });
            failed = b.state == BatchState::Failed;
        }
        if (failed)
            return kCipherFailed;
        size_t bytes = 0;
        bool stopped = false;
        for (size_t n : b.sizes) {
            bytes += n;
            if (!loop_.afterChunk(n)) {
                stopped = true;
                break;
            }
        }
        loop_.out->post(b.data(), bytes, &b.pending);
        if (loop_.out->failed())
            return kWriteFailed;
        if (stopped)
            return kStoppedByCaller;
        return b.readError ? kReadFailed : kDone;
    }

    // A batch with a key not yet known: chunk by chunk on this thread, asking for each key in
    // its chunk's turn.
    int finishInTurn(Batch &b)
    {
        size_t at = 0;
        for (size_t i = 0; i < b.sizes.size(); ++i) {
            std::string key;
            const int code = loop_.key(b.firstOffset + int64_t(i * loop_.chunkSize), true, key);
            if (code != kDone)
                return code;
            if (!cipher_.ready() || key != scheduledKey_) {
                scheduledKey_ = key;
                if (!cipher_.init(key))
                    return kCipherFailed;
            }
            const size_t n = b.sizes[i];
            uint8_t *chunk = b.data() + at;
            if (!cipher_.encryptBlocks(chunk, chunk, n / 16))
                return kCipherFailed;
            loop_.out->post(chunk, n, &b.pending);
            if (loop_.out->failed())
                return kWriteFailed;
            at += n;
            if (!loop_.afterChunk(n))
                return kStoppedByCaller;
            // Later batches may have become known with this key.
            armKnownBatches();
        }
        return b.readError ? kReadFailed : kDone;
    }

    void workerLoop()
    {
        AesEcb256 aes;
        std::string scheduled;
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            work_.wait(lock, [&] { return quit_ || !queue_.empty(); });
            if (quit_)
                return;
            Batch *b = queue_.front();
            queue_.pop_front();
            lock.unlock();
            bool ok = true;
            size_t at = 0;
            for (size_t i = 0; ok && i < b->sizes.size(); ++i) {
                if (!aes.ready() || b->keys[i] != scheduled) {
                    scheduled = b->keys[i];
                    ok = aes.init(scheduled);
                }
                ok = ok && aes.encryptBlocks(b->data() + at, b->data() + at, b->sizes[i] / 16);
                at += b->sizes[i];
            }
            lock.lock();
            b->state = ok ? BatchState::Enciphered : BatchState::Failed;
            done_.notify_all();
        }
    }

    const Loop &loop_;
    const size_t chunksPerBatch_;
    std::deque<std::unique_ptr<Batch>> inFlight_;
    // Finished batches, oldest first, possibly still being written; reused once released.
    std::deque<std::unique_ptr<Batch>> posted_;
    int64_t nextOffset_ = 0;
    bool eof_ = false;
    AesEcb256 cipher_; // for batches enciphered in their turn
    std::string scheduledKey_;

    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::deque<Batch *> queue_;
    bool quit_ = false;
    std::thread worker_;
};

} // namespace

int run(const Loop &loop)
{
    Pipeline p(loop);
    return p.run();
}

} // namespace chunkpipeline
