// The KX6 mode: one media file, one key, described by a JSON job document that also becomes
// the container's header.
#pragma once

#include "encrypt/container.h"
#include "encrypt/kxutil.h"
#include "encrypt/outputfile.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// Product values carried into every KX6 header (defaults of the job document); the player
// shows the address, the author word names the maker.
namespace kx6 {
constexpr const char *kMakerWebAddress = "www.kxencrypt.com";
constexpr const char *kMakerAuthor = "kxencrypt";
constexpr int kChunkSize = 40960;
} // namespace kx6

// The cipher hook of the KX6 engine.
class Abstract_Encrypt_Callback {
public:
    virtual ~Abstract_Encrypt_Callback() = default;
    // The default of the job member "app_author".
    virtual std::string author() = 0;
    // Derives a key text from job values; kept for hosts that build keys locally.
    virtual std::string buildKey(const std::string &a, const std::string &b, int c, int d) = 0;
    // Enciphers length / 16 whole blocks from in to out (AES-256 ECB, first 32 bytes of the key
    // text). Bytes past the last whole block are left as they are. False when no key schedule
    // could be prepared; the output is then untouched.
    virtual bool encrypt(const uint8_t *in, int64_t length, uint8_t *out, const char *key) = 0;
};

class EncryptDefault : public Abstract_Encrypt_Callback {
public:
    std::string author() override;
    std::string buildKey(const std::string &a, const std::string &b, int c, int d) override;
    bool encrypt(const uint8_t *in, int64_t length, uint8_t *out, const char *key) override;

private:
    // The schedule of the last key: a run enciphers every chunk with the same key.
    AesEcb256 aes_;
    std::string scheduledKey_;
};

namespace kx {
class EncryptLibV6;
}

// The working object of one KX6 job.
class EncryptorV6 {
public:
    EncryptorV6(kx::EncryptLibV6 *owner, HeaderDocument job);

    // Checks the six required members and adds the defaults of the missing optional ones.
    bool checkJob(std::string &error);
    bool encryptFile(std::string &error, const char *key);
    void stop() { stop_ = true; }

    const HeaderDocument &job() const { return job_; }

private:
    kx::EncryptLibV6 *owner_;
    HeaderDocument job_;
    // Written by the thread that stops the job while the loop runs on another.
    std::atomic<bool> stop_{false};
};

namespace kx {

class EncryptLibV6 {
public:
    EncryptLibV6();
    virtual ~EncryptLibV6();

    // Called after every chunk with (output path, bytes written - 1, input size) and once at
    // the end with (path, written, written). The base prints a line to standard output.
    virtual void progress(const char *outPath, int64_t current, int64_t total);

    bool init(const std::string &jobText);
    bool encrypt(const char *key);
    void cancel();
    std::string lastError() const { return lastError_; }

    Abstract_Encrypt_Callback *callback() const { return callback_.get(); }
    // Where a run leaves the digests of its container, when set; null for none.
    void setDigests(OutputDigests *digests) { digests_ = digests; }
    OutputDigests *digests() const { return digests_; }
    const EncryptorV6 *encryptor() const { return encryptor_.get(); }

private:
    std::string lastError_;
    std::unique_ptr<Abstract_Encrypt_Callback> callback_;
    std::unique_ptr<EncryptorV6> encryptor_;
    OutputDigests *digests_ = nullptr;
};

} // namespace kx
