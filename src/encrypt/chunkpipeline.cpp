#include "chunkpipeline.h"

#include "kxutil.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace chunkpipeline {
namespace {

// Batches hand work between threads: large enough that the hand-overs cost nothing next to the
// cipher and the file calls, and three of them keep reading, cipher and writing all busy.
constexpr size_t kBatchBytes = 1 << 20;
constexpr size_t kBatchesInFlight = 3;

enum class BatchState { Read, Armed, Enciphered, Failed };

struct Batch {
    std::vector<uint8_t> data;      // enciphered in place
    std::vector<size_t> sizes;      // chunk sizes, padded
    std::vector<std::string> keys;  // per chunk, once armed
    int64_t firstOffset = 0;
    bool readError = false;         // the chunk after the last one listed could not be read
    bool armed = false;             // the calling thread's own mark: handed to the worker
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
            std::unique_ptr<Batch> b = std::move(inFlight_.front());
            inFlight_.pop_front();
            const int code = b->armed ? finishArmed(*b) : finishInTurn(*b);
            if (code != kDone)
                return code;
            spare_ = std::move(b);
        }
    }

private:
    std::unique_ptr<Batch> readBatch()
    {
        std::unique_ptr<Batch> b = spare_ ? std::move(spare_) : std::make_unique<Batch>();
        b->data.resize(chunksPerBatch_ * loop_.chunkSize);
        b->sizes.clear();
        b->keys.clear();
        b->readError = false;
        b->armed = false;
        b->state = BatchState::Read;
        b->firstOffset = nextOffset_;
        const size_t want = b->data.size();
        const size_t n = std::fread(b->data.data(), 1, want, loop_.in);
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
                std::memset(b->data.data() + n, 0, padded - tail);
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
            done_.wait(lock, [&] {
                return b.state == BatchState::Enciphered || b.state == BatchState::Failed;
            });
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
        if (bytes > 0 && std::fwrite(b.data.data(), 1, bytes, loop_.out) != bytes)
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
            uint8_t *chunk = b.data.data() + at;
            if (!cipher_.encryptBlocks(chunk, chunk, n / 16))
                return kCipherFailed;
            if (n > 0 && std::fwrite(chunk, 1, n, loop_.out) != n)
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
                ok = ok && aes.encryptBlocks(b->data.data() + at, b->data.data() + at,
                                             b->sizes[i] / 16);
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
    std::unique_ptr<Batch> spare_;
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
