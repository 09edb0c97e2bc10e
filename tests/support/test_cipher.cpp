/*
 * Implements the body cipher with OpenSSL. encryptText hashes the key text into a 32-byte
 * AES-256-GCM key and encrypts under a fresh random 12-byte nonce. It then base64-encodes nonce,
 * cipher text and 16-byte tag as one string. decryptText undoes each step and lets the GCM tag
 * check reject a wrong key or changed byte. The base64 pair is written here so that decoding
 * accepts only padded standard text. Each call makes and frees its own cipher context; nothing is
 * shared.
 */
#include "test_cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace kxtest {

namespace {

constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

// Any key text becomes a 32-byte key through SHA-256; both directions derive it the same way.
std::string keyOf(const std::string &keyText)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(keyText.data(), keyText.size(), digest, &len, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char *>(digest), len);
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Index of c in kAlphabet, or -1 for '=', whitespace or anything else, which the decoder then
// rejects.
int valueOf(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string base64Encode(const std::string &bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const size_t rest = bytes.size() - i;
    // Example: "Ma" leaves two bytes, v = 0x4D6100, giving 'T', 'W', 'E' and one '=', so "TWE=".
    if (rest == 1) {
        const unsigned v = p[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const unsigned v = (p[i] << 16) | (p[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

bool base64Decode(const std::string &text, std::string *bytes)
{
    // Padding is mandatory, so the length must be a multiple of four. '=' is accepted only in the
    // last group at positions 2 and 3, and a data character after it fails.
    if (text.size() % 4 != 0)
        return false;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad) // data after padding
                return false;
            v[k] = valueOf(c);
            if (v[k] < 0)
                return false;
        }
        // Each pad character drops one output byte: "TWE=" has pad 1 and yields the two bytes of
        // "Ma".
        const unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out += static_cast<char>((n >> 16) & 0xff);
        if (pad < 2)
            out += static_cast<char>((n >> 8) & 0xff);
        if (pad < 1)
            out += static_cast<char>(n & 0xff);
    }
    *bytes = std::move(out);
    return true;
}

std::string encryptText(const std::string &plain, const std::string &keyText)
{
    const std::string key = keyOf(keyText);
    // A fresh nonce per call, so the same text encrypts differently each time.
    unsigned char nonce[kNonceSize];
    if (RAND_bytes(nonce, kNonceSize) != 1)
        return std::string();

    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.data()), nonce)
               != 1)
        return std::string();

    // Layout is 12 + n + 16 bytes: an empty plain text gives 28 bytes, that is 40 base64
    // characters.
    std::string out(reinterpret_cast<char *>(nonce), kNonceSize);
    // GCM cipher text is as long as the plain text. The buffer has 16 spare bytes and is trimmed
    // to what the update and final steps wrote.
    std::string cipher(plain.size() + 16, '\0');
    int len = 0;
    int total = 0;
    if (!plain.empty()) {
        if (EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(&cipher[0]), &len,
                              reinterpret_cast<const unsigned char *>(plain.data()), static_cast<int>(plain.size()))
            != 1)
            return std::string();
        total = len;
    }
    if (EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(&cipher[0]) + total, &len) != 1)
        return std::string();
    total += len;
    cipher.resize(total);
    unsigned char tag[kTagSize];
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) != 1)
        return std::string();
    out += cipher;
    out.append(reinterpret_cast<char *>(tag), kTagSize);
    return base64Encode(out);
}

bool decryptText(const std::string &text, const std::string &keyText, std::string *plain)
{
    std::string raw;
    // Anything shorter than nonce plus tag (28 bytes) is refused before any OpenSSL call.
    if (!base64Decode(text, &raw) || raw.size() < static_cast<size_t>(kNonceSize + kTagSize))
        return false;
    const std::string key = keyOf(keyText);
    const auto *nonce = reinterpret_cast<const unsigned char *>(raw.data());
    const auto *cipher = nonce + kNonceSize;
    const int cipherLen = static_cast<int>(raw.size()) - kNonceSize - kTagSize;
    std::string tag = raw.substr(raw.size() - kTagSize);

    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.data()), nonce)
               != 1)
        return false;
    std::string out(static_cast<size_t>(cipherLen) + 16, '\0');
    int len = 0;
    int total = 0;
    if (cipherLen > 0) {
        if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(&out[0]), &len, cipher, cipherLen) != 1)
            return false;
        total = len;
    }
    // The expected tag must be set before the final step, which compares it.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, &tag[0]) != 1)
        return false;
    // The final step checks the tag: a wrong key or changed byte fails here.
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(&out[0]) + total, &len) != 1)
        return false;
    total += len;
    out.resize(total);
    *plain = std::move(out);
    return true;
}

} // namespace kxtest
