// A segment cipher with keys and names handed out by the test, and the inverse of the cipher
// written with OpenSSL directly, so that the tests check the bytes, not the code against itself.
#pragma once

#include "uploadVideo/hlsencoder.h"

#include <openssl/evp.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace mediatest {

inline std::string md5Hex(const std::string &text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
    static const char *hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

// Undoes the XOR mask and AES-256-ECB; the result still carries the '#' padding.
inline std::string decipher(const std::string &cipher, const std::string &key, const std::string &outputName)
{
    const std::string mask = md5Hex(outputName).substr(0, 16);
    std::string masked = cipher;
    for (size_t i = 0; i < masked.size(); ++i)
        masked[i] = char(masked[i] ^ mask[i % 16]);
    std::string plain(masked.size(), '\0');
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, reinterpret_cast<const unsigned char *>(key.data()), nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int outLen = 0;
    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(plain.data()), &outLen,
                      reinterpret_cast<const unsigned char *>(masked.data()), int(masked.size()));
    EVP_CIPHER_CTX_free(ctx);
    plain.resize(size_t(outLen));
    return plain;
}

// Size of a ciphered file: 40960-byte chunks, the last one raised to whole 16-byte blocks.
inline size_t cipheredSize(size_t plainSize)
{
    const size_t chunk = HLS_ENCODER::kChunkSize;
    const size_t full = plainSize / chunk * chunk;
    const size_t rest = plainSize - full;
    return full + (rest + 15) / 16 * 16;
}

class TestEncoder : public HLS_ENCODER {
public:
    static std::string keyOf(int index)
    {
        std::string key = "key-of-" + std::to_string(index) + "-";
        while (key.size() < 32)
            key.push_back(char('a' + key.size() % 26));
        return key + "-tail-not-used";
    }
    static std::string nameOf(int index) { return "s" + std::to_string(index) + "_cipher.ts"; }

    void keyFor(std::string &key, const std::string &inputPath, int index) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++keyRequests[index];
        key = keyOverride.empty() ? keyOf(index) : keyOverride;
    }
    void segmentName(std::string &name, const std::string &listed, int index) override
    {
        listedNames.push_back(listed);
        name = nameOverride.count(index) ? nameOverride[index] : nameOf(index);
    }
    void playlistName(std::string &name, const std::string &playlistFileName) override
    {
        givenPlaylistName = playlistFileName;
        name = outPlaylist;
    }
    void onProgress(double fraction) override { progress.push_back(fraction); }

    std::mutex mutex;
    std::map<int, int> keyRequests;
    std::vector<std::string> listedNames;
    std::map<int, std::string> nameOverride;
    std::string keyOverride;
    std::string givenPlaylistName;
    std::string outPlaylist = "play_cipher.m3u8";
    std::vector<double> progress;
};

} // namespace mediatest
