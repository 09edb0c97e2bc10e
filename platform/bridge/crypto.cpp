/*
 * Seals texts with AES-256-GCM and hashes files with MD5 through OpenSSL's EVP interface.
 * encryptText hashes the key text to 32 bytes, draws a random nonce, and base64-encodes the nonce,
 * cipher text and tag as one buffer. decryptText takes those steps in reverse order, and the tag
 * check decides whether it succeeds. Both methods set ok to false first, so every early return
 * reports failure.
 */
#include "bridge/bridge.h"

#include <cstdio>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace bg {

namespace {

const int kNonceBytes = 12;
const int kTagBytes = 16;

std::string base64Encode(const unsigned char *data, size_t n)
{
    // EVP_EncodeBlock writes 4 characters per 3-byte group plus a closing NUL: the 28-byte blob of
    // an empty text makes (28 + 2) / 3 = 10 groups, 41 bytes, and the returned 40 trims it.
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    int len = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&out[0]), data, static_cast<int>(n));
    out.resize(len > 0 ? static_cast<size_t>(len) : 0);
    return out;
}

// Strict standard base64 with '=' padding: false on any other character or length.
bool base64Decode(const std::string &text, std::string &out)
{
    if (text.empty() || text.size() % 4 != 0)
        return false;
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'
              || c == '='))
            return false;
    size_t pad = 0;
    if (text[text.size() - 1] == '=')
        pad = text[text.size() - 2] == '=' ? 2 : 1;
    // Padding is allowed only as the last one or two characters; an '=' any earlier is rejected.
    if (text.find('=') < text.size() - pad)
        return false;
    out.assign(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(&out[0]),
                            reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
    if (n < 0)
        return false;
    // EVP_DecodeBlock also counts the zero bytes that padding stands for, so these are taken off:
    // a 4-character text ending in "==" yields 3 bytes, of which 1 is kept.
    out.resize(static_cast<size_t>(n) - pad);
    return true;
}

void deriveKey(const std::string &keyText, unsigned char key[32])
{
    SHA256(reinterpret_cast<const unsigned char *>(keyText.data()), keyText.size(), key);
}

struct CipherCtx {
    // EVP_CIPHER_CTX_new may return null, which the callers check; the destructor frees the
    // context on every return path.
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

} // namespace

std::string Crypto::encryptText(const std::string &text, const std::string &key, bool *ok) const
{
    if (ok)
        *ok = false;
    // The key derived from "" is known to everyone: a text sealed with it is not sealed.
    if (key.empty())
        return std::string();
    unsigned char k[32];
    deriveKey(key, k);
    // The buffer holds the 12-byte nonce, then the cipher text (GCM keeps the plain text's
    // length), then the 16-byte tag, so the cipher writes straight into it.
    std::string blob(kNonceBytes + text.size() + kTagBytes, '\0');
    unsigned char *nonce = reinterpret_cast<unsigned char *>(&blob[0]);
    unsigned char *body = nonce + kNonceBytes;
    if (RAND_bytes(nonce, kNonceBytes) != 1)
        return std::string();
    CipherCtx c;
    int len = 0, fin = 0;
    // The first init picks the cipher so that the nonce length can be set before the second init
    // supplies key and nonce; GCM's final step writes no bytes, and the tag is then read into the
    // buffer's last 16 bytes.
    if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1
        || EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, k, nonce) != 1
        || EVP_EncryptUpdate(c.ctx, body, &len, reinterpret_cast<const unsigned char *>(text.data()),
                             static_cast<int>(text.size()))
               != 1
        || EVP_EncryptFinal_ex(c.ctx, body + len, &fin) != 1
        || EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, body + text.size()) != 1)
        return std::string();
    if (ok)
        *ok = true;
    return base64Encode(reinterpret_cast<const unsigned char *>(blob.data()), blob.size());
}

std::string Crypto::decryptText(const std::string &cipherText, const std::string &key, bool *ok) const
{
    if (ok)
        *ok = false;
    // Nothing sealed under the empty key is trusted, whoever made it.
    if (key.empty())
        return std::string();
    std::string blob;
    // 28 bytes is the blob of an empty text; anything shorter cannot hold a nonce and a tag.
    if (!base64Decode(cipherText, blob) || blob.size() < static_cast<size_t>(kNonceBytes + kTagBytes))
        return std::string();
    unsigned char k[32];
    deriveKey(key, k);
    const unsigned char *nonce = reinterpret_cast<const unsigned char *>(blob.data());
    const unsigned char *body = nonce + kNonceBytes;
    size_t bodyLen = blob.size() - kNonceBytes - kTagBytes;
    std::string tag = blob.substr(kNonceBytes + bodyLen);
    std::string out(bodyLen, '\0');
    CipherCtx c;
    int len = 0, fin = 0;
    unsigned char *dst = reinterpret_cast<unsigned char *>(&out[0]);
    unsigned char finBuf[16];
    if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1
        || EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, k, nonce) != 1
        || EVP_DecryptUpdate(c.ctx, dst, &len, body, static_cast<int>(bodyLen)) != 1
        || EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, &tag[0]) != 1
        // The tag check: fails on a wrong key or any changed byte of nonce, body or tag.
        || EVP_DecryptFinal_ex(c.ctx, finBuf, &fin) != 1)
        return std::string();
    if (ok)
        *ok = true;
    return out;
}

std::string Crypto::fileMd5(const std::string &path) const
{
    FILE *f = fopen(path.c_str(), "rbe");
    if (!f)
        return std::string();
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1;
    unsigned char buf[65536];
    size_t n;
    // The file is read in 64 KiB pieces, so its size does not matter; a read error, seen by
    // ferror, makes the result empty.
    while (ok && (n = fread(buf, 1, sizeof buf, f)) > 0)
        ok = EVP_DigestUpdate(ctx, buf, n) == 1;
    ok = ok && !ferror(f);
    fclose(f);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, md, &mdLen) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok)
        return std::string();
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // Each byte becomes two hex digits, high half first; MD5's 16 bytes give 32 digits.
    for (unsigned int i = 0; i < mdLen; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

} // namespace bg
