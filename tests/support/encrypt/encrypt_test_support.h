// Test-side helpers: scratch folders, generated inputs, and a container decrypter that uses
// OpenSSL directly and nothing of the library, so that it checks the writers independently.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace enctest {

#ifdef KX_ENCRYPT_TEST_DATA
// Fixture files (damaged containers) committed beside the tests; only the encryption tests
// are built with their folder.
inline std::string dataFile(const std::string &name)
{
    return std::string(KX_ENCRYPT_TEST_DATA) + "/" + name;
}
#endif

// Lets this process map only `extra` more bytes while it lives, so that a reader that believes
// a length from a damaged file and allocates it fails the test instead of quietly succeeding
// on a machine with memory to spare. Measured from the current size: the sanitizers' shadow
// memory is already mapped and stays usable.
class ScopedAddressSpaceLimit {
public:
    explicit ScopedAddressSpaceLimit(rlim_t extra)
    {
        getrlimit(RLIMIT_AS, &saved_);
        long pages = 0;
        if (FILE *f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(f);
        }
        rlimit l = saved_;
        l.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + extra;
        if (saved_.rlim_max != RLIM_INFINITY && l.rlim_cur > saved_.rlim_max)
            l.rlim_cur = saved_.rlim_max;
        setrlimit(RLIMIT_AS, &l);
    }
    ~ScopedAddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved_); }
    ScopedAddressSpaceLimit(const ScopedAddressSpaceLimit &) = delete;
    ScopedAddressSpaceLimit &operator=(const ScopedAddressSpaceLimit &) = delete;

private:
    rlimit saved_{};
};

// A disk that fills up after `bytes`: writes past that size fail with EFBIG (SIGXFSZ ignored
// meanwhile) for every file this process writes, which /dev/full cannot stand in for when the
// question is whether the writer removes its partial output.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes)
    {
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit l = saved_;
        l.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &l);
    }
    ~ScopedFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit &) = delete;
    ScopedFileSizeLimit &operator=(const ScopedFileSizeLimit &) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};

class ScratchDir {
public:
    ScratchDir()
    {
        char tmpl[] = "/tmp/kxenc-test-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~ScratchDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::vector<uint8_t> randomBytes(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    std::mt19937 gen(seed);
    for (auto &b : v)
        b = uint8_t(gen());
    return v;
}

inline void writeFile(const std::string &path, const std::vector<uint8_t> &data)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
}

inline std::vector<uint8_t> readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline int32_t le32(const uint8_t *p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

inline std::string md5Hex(const std::string &text)
{
    unsigned char d[16];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), d, &len, EVP_md5(), nullptr);
    char hex[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return std::string(hex, 32);
}

inline std::string sha256Hex(const std::string &text)
{
    unsigned char d[32];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), d, &len, EVP_sha256(), nullptr);
    char hex[65];
    for (int i = 0; i < 32; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return std::string(hex, 64);
}

// The three parts of a container as found from its trailer.
struct Parts {
    bool ok = false;
    int32_t busiTag = 0, second = 0, headerLength = 0;
    std::vector<uint8_t> payload;
    std::string header;
    std::vector<uint8_t> trailer;
};

inline Parts splitContainer(const std::vector<uint8_t> &file)
{
    Parts p;
    if (file.size() < 256)
        return p;
    const uint8_t *t = file.data() + file.size() - 256;
    p.trailer.assign(t, t + 256);
    p.busiTag = le32(t + 100);
    p.second = le32(t + 150);
    p.headerLength = le32(t + 200);
    if (p.headerLength < 0 || size_t(p.headerLength) > file.size() - 256)
        return p;
    const size_t payloadSize = file.size() - 256 - size_t(p.headerLength);
    p.payload.assign(file.begin(), file.begin() + long(payloadSize));
    p.header.assign(reinterpret_cast<const char *>(file.data() + payloadSize), size_t(p.headerLength));
    p.ok = true;
    return p;
}

// Deciphers [from, from + n) of the payload in place with one AES-256-ECB key.
inline void decipher(std::vector<uint8_t> &payload, size_t from, size_t n, const std::string &key)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, reinterpret_cast<const unsigned char *>(key.data()), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int out = 0;
    EVP_DecryptUpdate(ctx, payload.data() + from, &out, payload.data() + from, int(n));
    EVP_CIPHER_CTX_free(ctx);
}

// Deciphers a split-mode payload whose keys change per `blockSize` bytes, cut to `size`.
inline std::vector<uint8_t> decipherBlocks(std::vector<uint8_t> payload, int64_t size, int64_t blockSize,
                                           const std::function<std::string(int64_t)> &keyOf)
{
    for (int64_t off = 0; off < int64_t(payload.size()); off += blockSize) {
        const int64_t n = std::min<int64_t>(blockSize, int64_t(payload.size()) - off);
        decipher(payload, size_t(off), size_t(n), keyOf(off / blockSize));
    }
    payload.resize(size_t(size));
    return payload;
}

// base64 decode with OpenSSL's block decoder, dropping what the padding stands for.
inline std::string unbase64(std::string text)
{
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    std::string out(3 * text.size() / 4 + 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(&out[0]),
                                  reinterpret_cast<const unsigned char *>(text.data()), int(text.size()));
    if (n < 0)
        return std::string();
    size_t pad = 0;
    while (pad < text.size() && text[text.size() - 1 - pad] == '=')
        ++pad;
    out.resize(size_t(n) - pad);
    return out;
}

} // namespace enctest
