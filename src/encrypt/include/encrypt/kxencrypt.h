// The encryption library's facade. A user class derives from KXEncrypt, implements the four
// callbacks, initialises a mode and runs it. The callbacks run on the encrypting thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class EncryptPrivate;

class KXEncrypt {
public:
    KXEncrypt();
    virtual ~KXEncrypt();
    KXEncrypt(const KXEncrypt &) = delete;
    KXEncrypt &operator=(const KXEncrypt &) = delete;

    // KX6: after every 40960-byte chunk (bytes written - 1, input size), at the end (W, W).
    virtual void kx6Progress(const char *outPath, int64_t current, int64_t total) = 0;
    // KX4A: false stops the run (-103); the last call carries the run's result code.
    virtual bool kx4aProgress(const std::string &name, int64_t total, int64_t done, int code) = 0;
    // KX8: false stops the run (-103). total = input + header + 256; done never exceeds it.
    virtual bool kx8Progress(const std::string &name, int64_t total, int64_t done) = 0;
    // KX8: fills the user key of one block (asked once per index); empty ends the run (-99).
    virtual void kx8BlockKey(std::string &key, const std::string &name, int64_t blockCount, int64_t blockSize,
                             int64_t blockIndex) = 0;

    // KX6 with a JSON job document; false and "json format error ." when it does not parse.
    bool initKX6(const std::string &jobText);
    // Key text: its first 32 bytes key AES-256. True also after a stop. An output path that
    // names the input is refused ("out file is the input file") before anything is written; a
    // run that fails after opening its output removes what it wrote.
    bool encryptKX6(const char *key);
    std::string kx6ErrorString() const;
    // Safe from another thread: the loop ends after the current chunk.
    void cancelKX6();

    bool initKX8(int busiTag, int version, const std::string &inPath, const std::string &outPath,
                 const std::string &header);
    // a / b is the target number of key intervals. 0 on success, else a splitenc:: code
    // (splitenc::kOutputIsInput when the output path names the input; a run ending in
    // splitenc::kIoFailed removes what it wrote).
    int encryptKX8(const std::string &name, int a, int b);
    bool isKX8Running() const;

    bool initKX4A(int busiTag, const std::string &inPath, const std::string &outPath, const std::string &header);
    bool encryptKX4A(const std::string &name, const std::string &baseKey, const std::string &operators);
    bool isKX4ARunning() const;

    // With digests on, every mode takes the MD5 and SHA-256 of the container in the same pass
    // that writes it (on threads of its own), so that a caller who uploads the file need not
    // read it again. After a run that completed its container they are its lower-case hex
    // digests; after any other run, or with digests off, they are empty. With a part size
    // too, the SHA-256 of each consecutive piece of that many bytes (the last one shorter) is
    // taken in the same pass: the parts a multipart upload signs one by one.
    void setOutputDigests(bool on, uint64_t partSize = 0);
    std::string outputMd5() const;
    std::string outputSha256() const;
    // The pieces' SHA-256, in order (none for an empty container), and the part size and the
    // container size they were taken for; empty and 0 whenever outputSha256() is empty.
    std::vector<std::string> outputPartSha256() const;
    uint64_t outputPartSize() const;
    uint64_t outputSize() const;

private:
    std::unique_ptr<EncryptPrivate> d_;
};
