/*
 * Runs a KX6 job: EncryptLibV6 parses the job text into a HeaderDocument held by an EncryptorV6,
 * whose encryptFile checks the job and fills in defaults. It then enciphers the input in
 * 40960-byte chunks through chunkpipeline under one key and appends the base64 header and the
 * 256-byte trailer. Progress reaches EncryptLibV6::progress after each chunk and once at the end,
 * and cancel sets a flag the chunk loop reads after each chunk. EncryptDefault is the default
 * cipher callback and keeps the AES schedule of its last key. init must come before encrypt, which
 * otherwise returns false.
 */
#include "encrypt/encryptlibv6.h"

#include "chunkpipeline.h"
#include "encrypt/debuglines.h"
#include "encrypt/outputfile.h"

#include <cinttypes>
#include <cstring>
#include <vector>

std::string EncryptDefault::author()
{
    return kx6::kMakerAuthor;
}

std::string EncryptDefault::buildKey(const std::string &a, const std::string &b, int c, int d)
{
    // Example: ("a", "b", 1, 2) gives the text "a-b-1-2" before hashing.
    const std::string text = a + "-" + b + "-" + std::to_string(c) + "-" + std::to_string(d);
    return md5HexMasked(text.c_str());
}

bool EncryptDefault::encrypt(const uint8_t *in, int64_t length, uint8_t *out, const char *key)
{
    // Only the first 32 bytes key AES-256; a null key becomes the empty text.
    const std::string k = key ? std::string(key).substr(0, 32) : std::string();
    if (!aes_.ready() || k != scheduledKey_) {
        // Cleared before init, so after a failed init no remembered key matches and the next call
        // sets up a schedule again.
        scheduledKey_.clear();
        if (!aes_.init(k)) {
            std::fputs(" aes init failed ... \n", stderr);
            return false;
        }
        scheduledKey_ = k;
    }
    // A partial block is dropped: 40 bytes encipher two blocks and leave the last 8 bytes of out
    // as they were.
    return aes_.encryptBlocks(in, out, size_t(length / 16));
}

EncryptorV6::EncryptorV6(kx::EncryptLibV6 *owner, HeaderDocument job) : owner_(owner), job_(std::move(job))
{
}

bool EncryptorV6::checkJob(std::string &error)
{
    error.clear();
    // The check ends at the first missing member in this order; the types of present members are
    // not checked here.
    static const char *const required[] = {"busi_id", "video_id", "video_name", "video_dis", "video_in", "video_out"};
    for (const char *name : required) {
        if (!job_.hasMember(name)) {
            error = std::string("lack of ") + name + " field";
            return false;
        }
    }
    // Defaults only fill gaps: a member the job already holds keeps its value and type.
    const auto addInt = [this](const char *name, int64_t v) {
        if (!job_.hasMember(name))
            job_.setInt64(name, v);
    };
    const auto addText = [this](const char *name, const std::string &v) {
        if (!job_.hasMember(name))
            job_.setString(name, v);
    };
    addInt("video_version", 2000);
    addInt("busi_tag", 2018);
    addInt("video_width", -1);
    addInt("video_height", -1);
    addText("video_img", "");
    addInt("video_img_w", -1);
    addInt("video_img_h", -1);
    addInt("video_duration", -1);
    addInt("video_filesize", -1);
    addText("video_ad_url", kx6::kMakerWebAddress);
    addText("video_app_version", "1.0.0");
    addText("video_app_type", "windows");
    addText("app_author", owner_->callback() ? owner_->callback()->author() : kx6::kMakerAuthor);
    return error.empty();
}

bool EncryptorV6::encryptFile(std::string &error, const char *key)
{
    Abstract_Encrypt_Callback *cipher = owner_->callback();
    // A callback must exist before anything is checked or opened.
    if (!cipher) {
        error = "encryptor can not init.";
        return false;
    }
    if (!checkJob(error))
        return false;
    // The AES-256 key is the first 32 bytes of the key text: a shorter text cannot key it.
    if (!key || std::strlen(key) < 32) {
        error = "key text shorter than 32 bytes";
        return false;
    }

    // Only the low 32 bits go into the trailer; a value that is not an integer reads as -1 and
    // stays -1.
    const int busiTag = int(uint32_t(uint64_t(job_.getInt64("busi_tag"))));
    const int version = int(uint32_t(uint64_t(job_.getInt64("video_version"))));
    const std::string inPath = job_.getString("video_in");
    const std::string outPath = job_.getString("video_out");

    FILE *in = openUtf8File(inPath, "rb");
    if (!in) {
        error = "can not open input file";
        return false;
    }
    int64_t size = 0;
    if (!inputSize(in, size)) {
        error = "read input file failed";
        std::fclose(in);
        return false;
    }
    OutputDigests *digests = owner_->digests();
    // Cleared before the output opens, so a run that does not finish its container leaves them
    // empty.
    if (digests)
        digests->clear();
    OutputFile out;
    switch (out.open(outPath, in, inPath, digests && digests->wanted, digests ? digests->partSize : 0)) {
    case OutputFile::Opened:
        break;
    case OutputFile::IsInput:
        error = "out file is the input file";
        // After the input has opened, each early return closes it itself.
        std::fclose(in);
        return false;
    case OutputFile::CannotOpen:
        error = "can not open out file";
        std::fclose(in);
        return false;
    }
    int64_t written = 0;

    const char *failure = nullptr;
    // If the job was stopped before this point, no chunk is written, yet the header and trailer
    // still follow, giving a container with an empty payload.
    if (!stop_) {
        // Every chunk uses these same 32 bytes, so the key function never needs a callback.
        const std::string chunkKey(key, 32);
        chunkpipeline::Loop loop;
        loop.in = in;
        loop.out = &out;
        loop.chunkSize = kx6::kChunkSize;
        loop.key = [&](int64_t, bool, std::string &k) {
            k = chunkKey;
            return chunkpipeline::kDone;
        };
        loop.afterChunk = [&](size_t n) {
            // n is padded to 16 bytes, and a size that is a whole number of chunks adds a chunk of
            // 0: a 100-byte input reports (111, 100); a 40960-byte one reports (40959, 40960)
            // twice.
            written += int64_t(n);
            owner_->progress(outPath.c_str(), written - 1, size);
            return !stop_;
        };
        switch (chunkpipeline::run(loop)) {
        case chunkpipeline::kReadFailed:
            failure = "read input file failed";
            break;
        case chunkpipeline::kWriteFailed:
            failure = "write out file failed";
            break;
        case chunkpipeline::kCipherFailed:
            failure = "aes init failed";
            break;
        default:
            break; // done, or stopped: a stop still writes header and trailer
        }
    }

    if (!failure) {
        const std::string header = job_.base64Text();
        uint8_t trailer[container::kTrailerSize];
        // The length counts the NUL at the end of base64Text.
        trailerBytes(trailer, busiTag, version, int(header.size()));
        if (!out.write(header.data(), header.size()) || !out.write(trailer, sizeof trailer))
            failure = "write out file failed";
    }
    std::fclose(in);
    // Closing waits for the queued writes, so a write that fails only now still fails the run.
    if (!out.close() && !failure)
        failure = "write out file failed";
    if (failure) {
        // Removes what the failed run wrote, after the file is closed.
        out.discard();
        error = failure;
        return false;
    }

    // Digests are handed out only once the container is complete.
    if (digests && digests->wanted)
        out.digestsTo(*digests);
    owner_->progress(outPath.c_str(), written, written);
    return true;
}

namespace kx {

EncryptLibV6::EncryptLibV6() : callback_(std::make_unique<EncryptDefault>())
{
}

EncryptLibV6::~EncryptLibV6() = default;

void EncryptLibV6::progress(const char *outPath, int64_t current, int64_t total)
{
    if (debugLinesWanted())
        std::printf("out_file: %s current: %" PRId64 ", total: %" PRId64 "\n", outPath, current, total);
}

bool EncryptLibV6::init(const std::string &jobText)
{
    // Dropped first, so a job text that does not parse leaves no encryptor and encrypt then
    // returns false.
    encryptor_.reset();
    HeaderDocument job;
    if (!job.parse(jobText)) {
        lastError_ = "json format error .";
        return false;
    }
    encryptor_ = std::make_unique<EncryptorV6>(this, std::move(job));
    return true;
}

bool EncryptLibV6::encrypt(const char *key)
{
    if (!encryptor_)
        return false;
    // The run's error text goes into lastError_; checkJob empties it, so a successful run leaves
    // it empty.
    return encryptor_->encryptFile(lastError_, key);
}

void EncryptLibV6::cancel()
{
    if (encryptor_)
        encryptor_->stop();
}

} // namespace kx
