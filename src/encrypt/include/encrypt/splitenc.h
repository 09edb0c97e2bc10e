// The split modes: the key changes from block to block of the input. KX8 asks its user for
// each block's key; KX4A derives them locally from a base key and an operator text.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

struct OutputDigests;

// Result codes of a split run.
namespace splitenc {
constexpr int kOk = 0;
constexpr int kNoBlockKey = -99; // KX8: the user gave an empty key for a block
constexpr int kOpenInputFailed = -100;
constexpr int kOpenOutputFailed = -101;
constexpr int kKeyScheduleFailed = -102;
constexpr int kStopped = -103;      // a progress callback answered false
constexpr int kIoFailed = -104;     // a read or write failed (full disk, damaged medium,
                                    // a directory as input); what the run wrote is removed
constexpr int kBadArguments = -105; // KX8: b = 0 or a / b = -1, no block layout exists
// The output path names the input file (another spelling, a hard link or a symbolic link):
// refused before anything is opened for writing, the input left as it was.
constexpr int kOutputIsInput = -106;

constexpr int64_t kKX8ChunkSize = 262144;
constexpr int64_t kKX4AChunkSize = 16384;

// KX4A's block-key constants: whatever reads KX4A containers derives the same keys with them.
constexpr int kKX4AModeValue = 4;
constexpr int64_t kKX4ABlockSize = 1048576; // a multiple of the KX4A chunk size
constexpr int64_t kKX4AAddPlus = 3;
constexpr int64_t kKX4AAddMinus = 5;
constexpr int64_t kKX4AAddTimes = 7;
constexpr int64_t kKX4AAddDivide = 11;

// KX8 block layout for an input of `size` bytes and n = a / b key intervals.
struct BlockLayout {
    int64_t blockSize = kKX8ChunkSize;
    int64_t blockCount = 0;
};
BlockLayout kx8Layout(int64_t size, int64_t n);
} // namespace splitenc

class SplitEncNetImpl;
class SplitEncImpl;

class SplitEncNetCore {
public:
    explicit SplitEncNetCore(SplitEncNetImpl *owner) : owner_(owner) {}

    bool setup(int busiTag, int version, const std::string &inPath, const std::string &outPath,
               const std::string &header);
    int run(const std::string &name, int a, int b);
    std::string keyForOffset(int64_t offset, int64_t blockSize);
    bool running() const { return !stop_; }

private:
    int encryptFile();
    bool report(int64_t total, int64_t done);

    SplitEncNetImpl *owner_;
    std::string inPath_, outPath_, header_, name_;
    int busiTag_ = 0;
    int version_ = 0;
    std::atomic<bool> stop_{true}; // true also means "not running"
    int64_t a_ = 0, b_ = 0;
    int64_t blockCount_ = 0;
    std::map<int64_t, std::string> keyCache_;
};

class SplitEncNetImpl {
public:
    SplitEncNetImpl();
    virtual ~SplitEncNetImpl();
    virtual bool progress(const std::string &name, int64_t total, int64_t done) = 0;
    virtual void blockKey(std::string &key, const std::string &name, int64_t blockCount, int64_t blockSize,
                          int64_t blockIndex) = 0;

    bool setup(int busiTag, int version, const std::string &inPath, const std::string &outPath,
               const std::string &header);
    int run(const std::string &name, int a, int b);
    bool isRunning() const { return core_->running(); }
    // Where a run leaves the digests of its container, when set; null for none.
    void setDigests(OutputDigests *digests) { digests_ = digests; }
    OutputDigests *digests() const { return digests_; }

private:
    std::unique_ptr<SplitEncNetCore> core_;
    OutputDigests *digests_ = nullptr;
};

// Derives KX4A block keys; answers repeated blocks from its cache.
class BlockKeyProvider {
public:
    void init(const std::string &baseKey, const std::string &operators);
    std::string keyFor(int64_t offset, int mode);

private:
    std::string baseKey_;
    std::string operators_;
    int64_t seed_ = 0;
    std::map<int32_t, std::string> cache_;
};

class SplitEncCore {
public:
    explicit SplitEncCore(SplitEncImpl *owner) : owner_(owner) {}

    bool setup(int busiTag, const std::string &inPath, const std::string &outPath, const std::string &header);
    bool run(const std::string &name, const std::string &baseKey, const std::string &operators);
    bool running() const { return !stop_; }

private:
    int encryptFile();
    bool report(int64_t total, int64_t done, int code);

    SplitEncImpl *owner_;
    std::string inPath_, outPath_, header_, name_;
    int busiTag_ = 0;
    std::unique_ptr<BlockKeyProvider> provider_;
    std::atomic<bool> stop_{true};
};

class SplitEncImpl {
public:
    SplitEncImpl();
    virtual ~SplitEncImpl();
    virtual bool progress(const std::string &name, int64_t total, int64_t done, int code) = 0;

    bool setup(int busiTag, const std::string &inPath, const std::string &outPath, const std::string &header);
    bool run(const std::string &name, const std::string &baseKey, const std::string &operators);
    bool isRunning() const { return core_->running(); }
    // Where a run leaves the digests of its container, when set; null for none.
    void setDigests(OutputDigests *digests) { digests_ = digests; }
    OutputDigests *digests() const { return digests_; }

private:
    std::unique_ptr<SplitEncCore> core_;
    OutputDigests *digests_ = nullptr;
};
