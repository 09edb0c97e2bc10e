#include "encrypt/outputfile.h"

#include "encrypt/kxutil.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

namespace {

bool sameCanonicalPath(const std::string &a, const std::string &b)
{
    std::error_code ea, eb;
    const auto ca = std::filesystem::weakly_canonical(std::filesystem::path(a), ea);
    const auto cb = std::filesystem::weakly_canonical(std::filesystem::path(b), eb);
    return !ea && !eb && ca == cb;
}

} // namespace

bool inputSize(FILE *in, int64_t &size)
{
    size = 0;
    struct stat st;
    if (fstat(fileno(in), &st) == 0 && S_ISDIR(st.st_mode))
        return false;
    if (fseeko(in, 0, SEEK_END) == 0) {
        const int64_t end = ftello(in);
        if (end > 0)
            size = end;
    }
    fseeko(in, 0, SEEK_SET);
    return true;
}

namespace {

std::string finalHex(EVP_MD_CTX *ctx)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx, d, &len) != 1)
        return std::string();
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) {
        hex += digits[d[i] >> 4];
        hex += digits[d[i] & 15];
    }
    return hex;
}

} // namespace

void OutputDigests::clear()
{
    md5.clear();
    sha256.clear();
    partSha256.clear();
    size = 0;
}

// One thread that takes every posted piece in order: the writer, one digest, or the digests of
// the upload's parts (a thread of their own, so that they cost the writer no time).
struct OutputFile::Stage {
    enum Kind { Write, Md5, Sha256, Parts };
    ~Stage()
    {
        if (digest)
            EVP_MD_CTX_free(digest);
    }
    bool update(const uint8_t *data, size_t n);
    bool finishPart();

    Kind kind = Write;
    EVP_MD_CTX *digest = nullptr; // null for the writing thread
    uint64_t partSize = 0;        // Parts: the piece size, and how much of the current one came
    uint64_t partFill = 0;
    std::vector<std::string> parts;
    std::deque<Item> queue;
    std::condition_variable wake;
    bool quit = false;
    std::thread thread;
};

// Feeds a digest; a Parts stage closes a piece's digest at every piece boundary and starts
// the next one.
bool OutputFile::Stage::update(const uint8_t *data, size_t n)
{
    if (kind != Parts)
        return EVP_DigestUpdate(digest, data, n) == 1;
    while (n > 0) {
        const size_t take = size_t(std::min<uint64_t>(n, partSize - partFill));
        if (EVP_DigestUpdate(digest, data, take) != 1)
            return false;
        partFill += take;
        data += take;
        n -= take;
        if (partFill == partSize && !finishPart())
            return false;
    }
    return true;
}

bool OutputFile::Stage::finishPart()
{
    parts.push_back(finalHex(digest));
    partFill = 0;
    return !parts.back().empty() && EVP_DigestInit_ex(digest, EVP_sha256(), nullptr) == 1;
}

OutputFile::OutputFile() = default;

OutputFile::~OutputFile()
{
    stopStages();
    if (fd_ >= 0)
        ::close(fd_);
}

OutputFile::OpenResult OutputFile::open(const std::string &path, FILE *input, const std::string &inputPath,
                                        bool digests, uint64_t partSize)
{
    path_ = path;
    struct stat in;
    const bool haveInput = input && fstat(fileno(input), &in) == 0;
    struct stat out;
    if (haveInput && ::stat(path.c_str(), &out) == 0 && out.st_dev == in.st_dev && out.st_ino == in.st_ino)
        return IsInput;
    if (sameCanonicalPath(path, inputPath))
        return IsInput;

    // Opened without truncation, and emptied only once the open file is known not to be the
    // input: a link made between the check above and this open changes nothing. On Linux a
    // UTF-8 path is the file name as it is, as for openUtf8File.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return CannotOpen;
    if (fstat(fd, &out) != 0) {
        ::close(fd);
        return CannotOpen;
    }
    if (haveInput && out.st_dev == in.st_dev && out.st_ino == in.st_ino) {
        ::close(fd);
        return IsInput;
    }
    regular_ = S_ISREG(out.st_mode);
    dev_ = out.st_dev;
    ino_ = out.st_ino;
    if (regular_ && ftruncate(fd, 0) != 0) {
        ::close(fd);
        return CannotOpen;
    }
    fd_ = fd;
    failed_ = false;
    md5Hex_.clear();
    sha256Hex_.clear();
    partSha256Hex_.clear();
    bytesWritten_ = 0;
    startStages(digests, partSize);
    return Opened;
}

void OutputFile::startStages(bool digests, uint64_t partSize)
{
    stages_.push_back(std::make_unique<Stage>());
    if (digests) {
        for (Stage::Kind kind : {Stage::Md5, Stage::Sha256, Stage::Parts}) {
            if (kind == Stage::Parts && partSize == 0)
                continue;
            auto stage = std::make_unique<Stage>();
            stage->kind = kind;
            stage->partSize = partSize;
            stage->digest = EVP_MD_CTX_new();
            const EVP_MD *md = kind == Stage::Md5 ? EVP_md5() : EVP_sha256();
            if (!stage->digest || EVP_DigestInit_ex(stage->digest, md, nullptr) != 1) {
                failed_ = true; // no digest, no run: the caller asked for it
                continue;
            }
            stages_.push_back(std::move(stage));
        }
    }
    for (auto &stage : stages_) {
        Stage *s = stage.get();
        s->thread = std::thread([this, s] { stageLoop(*s); });
    }
}

void OutputFile::stopStages()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto &stage : stages_)
            stage->quit = true;
    }
    for (auto &stage : stages_) {
        stage->wake.notify_all();
        if (stage->thread.joinable())
            stage->thread.join();
    }
}

void OutputFile::stageLoop(Stage &stage)
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        stage.wake.wait(lock, [&] { return stage.quit || !stage.queue.empty(); });
        if (stage.queue.empty())
            return; // asked to quit, and everything posted is done
        const Item item = stage.queue.front();
        stage.queue.pop_front();
        lock.unlock();
        if (stage.digest) {
            if (!stage.update(item.data, item.n))
                failed_ = true;
        } else if (!failed_) {
            if (writeAll(item.data, item.n))
                bytesWritten_ += item.n;
            else
                failed_ = true;
        }
        lock.lock();
        if (item.pending->fetch_sub(1) == 1)
            released_.notify_all();
    }
}

bool OutputFile::writeAll(const uint8_t *data, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd_, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= size_t(w);
    }
    return true;
}

void OutputFile::post(const uint8_t *data, size_t n, std::atomic<int> *pending)
{
    if (n == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto &stage : stages_) {
            pending->fetch_add(1);
            stage->queue.push_back(Item{data, n, pending});
        }
    }
    for (auto &stage : stages_)
        stage->wake.notify_one();
}

void OutputFile::waitReleased(const std::atomic<int> &pending)
{
    std::unique_lock<std::mutex> lock(mutex_);
    released_.wait(lock, [&] { return pending.load() == 0; });
}

bool OutputFile::write(const void *data, size_t n)
{
    if (fd_ < 0)
        return false;
    std::atomic<int> pending{0};
    post(static_cast<const uint8_t *>(data), n, &pending);
    waitReleased(pending);
    return !failed_;
}

bool OutputFile::close()
{
    if (fd_ < 0)
        return true;
    stopStages();
    bool ok = !failed_;
    for (auto &stage : stages_) {
        if (!ok)
            break;
        if (stage->kind == Stage::Md5) {
            md5Hex_ = finalHex(stage->digest);
            ok = !md5Hex_.empty();
        } else if (stage->kind == Stage::Sha256) {
            sha256Hex_ = finalHex(stage->digest);
            ok = !sha256Hex_.empty();
        } else if (stage->kind == Stage::Parts) {
            // The last piece is shorter; an empty container has none.
            ok = stage->partFill == 0 || stage->finishPart();
            partSha256Hex_ = std::move(stage->parts);
        }
    }
    stages_.clear();
    // A file system that writes back late (NFS, a full quota) may report it only here.
    if (::close(fd_) != 0)
        ok = false;
    fd_ = -1;
    if (!ok) {
        md5Hex_.clear();
        sha256Hex_.clear();
        partSha256Hex_.clear();
    }
    return ok;
}

void OutputFile::digestsTo(OutputDigests &digests) const
{
    digests.md5 = md5Hex_;
    digests.sha256 = sha256Hex_;
    digests.partSha256 = partSha256Hex_;
    digests.size = md5Hex_.empty() ? 0 : bytesWritten_;
}

void OutputFile::discard()
{
    if (fd_ >= 0) {
        stopStages();
        stages_.clear();
        ::close(fd_);
        fd_ = -1;
    }
    md5Hex_.clear();
    sha256Hex_.clear();
    partSha256Hex_.clear();
    if (!regular_)
        return;
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_)
        return;
    if (::lstat(path_.c_str(), &st) != 0)
        return;
    if (!S_ISLNK(st.st_mode)) {
        removeUtf8File(path_);
    } else if (::truncate(path_.c_str(), 0) != 0) {
        // Nothing more can be done for the target; the caller reports the failed run anyway.
    }
}
