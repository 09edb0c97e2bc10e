#include "encrypt/outputfile.h"

#include "encrypt/kxutil.h"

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

// One thread that takes every posted piece in order: the writer, or one digest.
struct OutputFile::Stage {
    ~Stage()
    {
        if (digest)
            EVP_MD_CTX_free(digest);
    }
    EVP_MD_CTX *digest = nullptr; // null for the writing thread
    std::deque<Item> queue;
    std::condition_variable wake;
    bool quit = false;
    std::thread thread;
};

OutputFile::OutputFile() = default;

OutputFile::~OutputFile()
{
    stopStages();
    if (fd_ >= 0)
        ::close(fd_);
}

OutputFile::OpenResult OutputFile::open(const std::string &path, FILE *input,
                                        const std::string &inputPath, bool digests)
{
    path_ = path;
    struct stat in;
    const bool haveInput = input && fstat(fileno(input), &in) == 0;
    struct stat out;
    if (haveInput && ::stat(path.c_str(), &out) == 0 && out.st_dev == in.st_dev &&
        out.st_ino == in.st_ino)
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
    startStages(digests);
    return Opened;
}

void OutputFile::startStages(bool digests)
{
    stages_.push_back(std::make_unique<Stage>());
    if (digests) {
        for (const EVP_MD *md : {EVP_md5(), EVP_sha256()}) {
            auto stage = std::make_unique<Stage>();
            stage->digest = EVP_MD_CTX_new();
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
            if (EVP_DigestUpdate(stage.digest, item.data, item.n) != 1)
                failed_ = true;
        } else if (!failed_ && !writeAll(item.data, item.n)) {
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

bool OutputFile::close()
{
    if (fd_ < 0)
        return true;
    stopStages();
    bool ok = !failed_;
    if (ok && stages_.size() == 3) {
        md5Hex_ = finalHex(stages_[1]->digest);
        sha256Hex_ = finalHex(stages_[2]->digest);
        ok = !md5Hex_.empty() && !sha256Hex_.empty();
    }
    stages_.clear();
    // A file system that writes back late (NFS, a full quota) may report it only here.
    if (::close(fd_) != 0)
        ok = false;
    fd_ = -1;
    if (!ok) {
        md5Hex_.clear();
        sha256Hex_.clear();
    }
    return ok;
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
