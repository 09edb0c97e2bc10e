/*
 * Encrypts a file into a split container in one of two modes. In KX8 mode, SplitEncNetCore asks
 * its owner for the block keys. In KX4A mode, SplitEncCore gets them from BlockKeyProvider, which
 * derives them from a base key and an operator text. Each core fills a SplitJob and hands it to
 * encryptSplit, which streams the input through chunkpipeline, appends the header and a trailer,
 * and maps pipeline results to splitenc codes. Progress goes through the core's report, which
 * keeps a refusal in stop_, and every run ends with one last report.
 */
#include "encrypt/splitenc.h"

#include "chunkpipeline.h"
#include "encrypt/container.h"
#include "encrypt/kxutil.h"
#include "encrypt/outputfile.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// What differs between the two split modes; the loop itself is shared.
struct SplitJob {
    std::string inPath, outPath, header;
    int busiTag = 0;
    int secondField = 0; // trailer offset 150: KX8's version, KX4A's provider mode
    int64_t chunkSize = 0;
    // Called once with the measured input size, after the output is open and before the first
    // chunk, so a key function may rely on what it computes.
    std::function<void(int64_t inputSize)> layout;
    // Fills the key of the block that holds `offset` (see chunkpipeline::Loop::key); a
    // negative result ends the run with that code.
    std::function<int(int64_t offset, bool mayCallBack, std::string &key)> key;
    std::function<bool(int64_t total, int64_t done)> progress;
    OutputDigests *digests = nullptr; // filled after a run that completed its container
};

// Writes payload, header and trailer, reporting after every chunk. total and done are the
// counts for the caller's final progress call.
int encryptSplit(const SplitJob &job, int64_t &total, int64_t &done)
{
    total = 0;
    done = 0;
    FILE *in = openUtf8File(job.inPath, "rb");
    if (!in)
        return splitenc::kOpenInputFailed;
    int64_t size = 0;
    // The progress total adds the header and the trailer to the input size; a size that leaves
    // no room for them (no real file has one) is refused like an unreadable input.
    if (!inputSize(in, size)
        || __builtin_add_overflow(size, int64_t(job.header.size()) + container::kTrailerSize, &total)) {
        // __builtin_add_overflow may already have stored a wrapped sum; resetting it makes the
        // final report show 0 of 0.
        total = 0;
        std::fclose(in);
        return splitenc::kIoFailed;
    }
    // Cleared before anything is written, so a run that does not reach its end leaves them empty.
    if (job.digests)
        job.digests->clear();
    OutputFile out;
    switch (out.open(job.outPath, in, job.inPath, job.digests && job.digests->wanted,
                     job.digests ? job.digests->partSize : 0)) {
    case OutputFile::Opened:
        break;
    case OutputFile::IsInput:
        total = 0;
        std::fclose(in);
        return splitenc::kOutputIsInput;
    case OutputFile::CannotOpen:
        total = 0;
        std::fclose(in);
        return splitenc::kOpenOutputFailed;
    }
    job.layout(size);

    // done can pass total when the input yields more bytes than its measured size; the min keeps
    // every report within total.
    const auto report = [&]() { return job.progress(total, std::min(done, total)); };
    chunkpipeline::Loop loop;
    loop.in = in;
    loop.out = &out;
    loop.chunkSize = size_t(job.chunkSize);
    loop.key = job.key;
    loop.afterChunk = [&](size_t n) {
        done += int64_t(n);
        return report();
    };
    int code = chunkpipeline::run(loop);
    switch (code) {
    case chunkpipeline::kDone:
        code = splitenc::kOk;
        break;
    case chunkpipeline::kReadFailed:
    case chunkpipeline::kWriteFailed:
        code = splitenc::kIoFailed;
        break;
    case chunkpipeline::kCipherFailed:
        code = splitenc::kKeyScheduleFailed;
        break;
    case chunkpipeline::kStoppedByCaller:
        code = splitenc::kStopped;
        break;
    default:
        break; // the key function's own code
    }

    // The header follows the payload and the trailer comes last, given the header's length. Each
    // is written only while the run is still kOk, and a refusal at either report turns the run
    // into kStopped.
    if (code == splitenc::kOk) {
        if (!out.write(job.header.data(), job.header.size())) {
            code = splitenc::kIoFailed;
        } else {
            done += int64_t(job.header.size());
            if (!report())
                code = splitenc::kStopped;
        }
    }
    if (code == splitenc::kOk) {
        uint8_t trailer[container::kTrailerSize];
        trailerBytes(trailer, job.busiTag, job.secondField, int(job.header.size()));
        if (!out.write(trailer, sizeof trailer)) {
            code = splitenc::kIoFailed;
        } else {
            done += container::kTrailerSize;
            if (!report())
                code = splitenc::kStopped;
        }
    }
    std::fclose(in);
    // A failed flush turns only a successful run into kIoFailed; an earlier failure code is kept.
    if (!out.close() && code == splitenc::kOk)
        code = splitenc::kIoFailed;
    // A run that failed to read or write leaves no partial container. A refused key or a
    // stop keeps what was written: the payload up to that point is the documented result.
    if (code == splitenc::kIoFailed)
        out.discard();
    // Digests are taken after close, and only for a complete container.
    if (code == splitenc::kOk && job.digests && job.digests->wanted)
        out.digestsTo(*job.digests);
    return code;
}

} // namespace

namespace splitenc {

BlockLayout kx8Layout(int64_t size, int64_t n)
{
    BlockLayout l;
    // Example with a chunk size of 1024: size 10000 and n 3 give perInterval 2500, rounded down to
    // 2048. 10000 / 2048 is 4 with 1808 left, so blockCount is 5. A size of 0 gives one chunk as
    // block size and 0 blocks.
    const int64_t perInterval = size / (n + 1);
    l.blockSize = perInterval - perInterval % kKX8ChunkSize;
    if (l.blockSize < kKX8ChunkSize)
        l.blockSize = kKX8ChunkSize;
    l.blockCount = size / l.blockSize + (size % l.blockSize ? 1 : 0);
    return l;
}

} // namespace splitenc

bool SplitEncNetCore::setup(int busiTag, int version, const std::string &inPath, const std::string &outPath,
                            const std::string &header)
{
    busiTag_ = busiTag;
    version_ = version;
    inPath_ = inPath;
    outPath_ = outPath;
    header_ = header;
    return true;
}

int SplitEncNetCore::run(const std::string &name, int a, int b)
{
    stop_ = false;
    name_ = name;
    a_ = a;
    b_ = b;
    // Cached keys belong to the previous run's name and layout, so each run starts with an empty
    // cache.
    keyCache_.clear();
    return encryptFile();
}

bool SplitEncNetCore::report(int64_t total, int64_t done)
{
    // stop_ keeps the owner's latest answer.
    const bool goOn = owner_->progress(name_, total, done);
    stop_ = !goOn;
    return goOn;
}

std::string SplitEncNetCore::keyForOffset(int64_t offset, int64_t blockSize)
{
    // Blocks are numbered from 0: with blockSize 2048, offset 5000 is in block 2.
    const int64_t index = offset / blockSize;
    const auto it = keyCache_.find(index);
    if (it != keyCache_.end())
        return it->second;
    std::string userKey;
    owner_->blockKey(userKey, name_, blockCount_, blockSize, index);
    // An empty answer is neither cached nor turned into a key, so the same block is asked again
    // next time, and the caller ends the run with kNoBlockKey.
    if (userKey.empty())
        return std::string();
    // The key is the MD5 hex of the user key followed by the decimal index: user key "abc" for
    // block 2 hashes "abc2".
    std::string key = md5HexOfText(userKey + std::to_string(index));
    keyCache_[index] = key;
    return key;
}

int SplitEncNetCore::encryptFile()
{
    int64_t total = 0;
    int64_t done = 0;
    int code;
    // b = 0 or a / b = -1 leaves no block layout (it would divide by zero): refuse the run
    // before touching any file.
    if (b_ == 0 || a_ / b_ == -1) {
        code = splitenc::kBadArguments;
    } else {
        splitenc::BlockLayout layout;
        SplitJob job;
        job.inPath = inPath_;
        job.outPath = outPath_;
        job.header = header_;
        job.busiTag = busiTag_;
        job.secondField = version_;
        job.chunkSize = splitenc::kKX8ChunkSize;
        // The key function below reads layout, which this fills before the first chunk. Both
        // lambdas capture locals by reference, and those locals outlive the encryptSplit call.
        job.layout = [&](int64_t size) {
            layout = splitenc::kx8Layout(size, a_ / b_);
            blockCount_ = layout.blockCount;
        };
        job.key = [&](int64_t offset, bool mayCallBack, std::string &key) {
            if (!mayCallBack) {
                // Only what the cache holds: asking the user happens in the chunk's turn.
                const auto it = keyCache_.find(offset / layout.blockSize);
                if (it == keyCache_.end())
                    return chunkpipeline::kKeyNeedsCallback;
                key = it->second;
                return splitenc::kOk;
            }
            // kNoBlockKey ends the run and keeps the payload written so far.
            key = keyForOffset(offset, layout.blockSize);
            return key.empty() ? splitenc::kNoBlockKey : splitenc::kOk;
        };
        job.progress = [&](int64_t t, int64_t d) { return report(t, d); };
        job.digests = owner_->digests();
        code = encryptSplit(job, total, done);
    }
    // Also runs after refused arguments, then with 0 of 0, so the owner always gets a last report.
    report(total, std::min(done, total));
    return code;
}

// The core keeps this object as its owner and asks it for progress, block keys and digests.
SplitEncNetImpl::SplitEncNetImpl() : core_(std::make_unique<SplitEncNetCore>(this))
{
}
SplitEncNetImpl::~SplitEncNetImpl() = default;

bool SplitEncNetImpl::setup(int busiTag, int version, const std::string &inPath, const std::string &outPath,
                            const std::string &header)
{
    return core_->setup(busiTag, version, inPath, outPath, header);
}

int SplitEncNetImpl::run(const std::string &name, int a, int b)
{
    return core_->run(name, a, b);
}

void BlockKeyProvider::init(const std::string &baseKey, const std::string &operators)
{
    cache_.clear();
    baseKey_ = baseKey;
    operators_ = operators;
    seed_ = 0;
    // The seed sums the bytes as signed chars: "AB" gives 131, and any byte of 0x80 or above
    // subtracts.
    for (char c : baseKey)
        seed_ += int64_t(static_cast<signed char>(c));
}

std::string BlockKeyProvider::keyFor(int64_t offset, int mode)
{
    // Any other mode uses the base key itself for every block.
    if (mode != splitenc::kKX4AModeValue)
        return baseKey_;
    // Blocks are numbered from 1, so offsets below kKX4ABlockSize fall in block 1.
    const int32_t block = int32_t(offset / splitenc::kKX4ABlockSize + 1);
    const auto it = cache_.find(block);
    if (it != cache_.end())
        return it->second;
    // Unsigned arithmetic so that long operator texts wrap instead of overflowing.
    uint64_t v = uint64_t(seed_);
    const uint64_t b = uint64_t(int64_t(block));
    // Operators act left to right on a running value, and any other character is skipped, so an
    // empty operator text leaves the seed. Example: seed 131 with "+" at block 2 gives 133 plus
    // kKX4AAddPlus.
    for (char op : operators_) {
        switch (op) {
        case '+':
            v = v + b + uint64_t(splitenc::kKX4AAddPlus);
            break;
        case '-':
            v = v - b + uint64_t(splitenc::kKX4AAddMinus);
            break;
        case '*':
            v = v * b + uint64_t(splitenc::kKX4AAddTimes);
            break;
        case '/':
            // '/' is a signed division by the block, skipped for block 0; its constant is added
            // either way.
            if (block != 0)
                v = uint64_t(int64_t(v) / int64_t(block));
            v += uint64_t(splitenc::kKX4AAddDivide);
            break;
        default:
            break;
        }
    }
    // The key is the MD5 hex of the base key, "-" and v read as signed: base "k" with v of -5
    // hashes "k--5".
    std::string key = md5HexOfText(baseKey_ + "-" + std::to_string(int64_t(v)));
    cache_[block] = key;
    return key;
}

bool SplitEncCore::setup(int busiTag, const std::string &inPath, const std::string &outPath, const std::string &header)
{
    busiTag_ = busiTag;
    inPath_ = inPath;
    outPath_ = outPath;
    header_ = header;
    return true;
}

bool SplitEncCore::report(int64_t total, int64_t done, int code)
{
    const bool goOn = owner_->progress(name_, total, done, code);
    stop_ = !goOn;
    return goOn;
}

bool SplitEncCore::run(const std::string &name, const std::string &baseKey, const std::string &operators)
{
    stop_ = false;
    name_ = name;
    // A fresh provider for each run drops the previous run's block cache.
    provider_ = std::make_unique<BlockKeyProvider>();
    provider_->init(baseKey, operators);
    // Only kOk counts as success; the detailed code reaches the owner only through the final
    // report.
    return encryptFile() == splitenc::kOk;
}

int SplitEncCore::encryptFile()
{
    SplitJob job;
    job.inPath = inPath_;
    job.outPath = outPath_;
    job.header = header_;
    job.busiTag = busiTag_;
    job.secondField = splitenc::kKX4AModeValue;
    job.chunkSize = splitenc::kKX4AChunkSize;
    // This mode has no size-dependent layout; its blocks come from the fixed kKX4ABlockSize.
    job.layout = [](int64_t) {};
    // keyFor never calls out to anyone, so mayCallBack is ignored and a key is always ready.
    job.key = [this](int64_t offset, bool, std::string &key) {
        key = provider_->keyFor(offset, splitenc::kKX4AModeValue);
        return splitenc::kOk;
    };
    // Reports during the run carry kOk; only the final report after encryptSplit carries the run's
    // code.
    job.progress = [this](int64_t t, int64_t d) { return report(t, d, splitenc::kOk); };
    job.digests = owner_->digests();
    int64_t total = 0;
    int64_t done = 0;
    const int code = encryptSplit(job, total, done);
    report(total, std::min(done, total), code);
    return code;
}

SplitEncImpl::SplitEncImpl() : core_(std::make_unique<SplitEncCore>(this))
{
}
SplitEncImpl::~SplitEncImpl() = default;

bool SplitEncImpl::setup(int busiTag, const std::string &inPath, const std::string &outPath, const std::string &header)
{
    return core_->setup(busiTag, inPath, outPath, header);
}

bool SplitEncImpl::run(const std::string &name, const std::string &baseKey, const std::string &operators)
{
    return core_->run(name, baseKey, operators);
}
