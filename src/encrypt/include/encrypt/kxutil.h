// Small routines shared by the encryption library and the HLS code: files named by UTF-8
// paths, text conversions, MD5 digests as lower-case hex, AES-256-ECB and base64.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <openssl/evp.h>

// Opens a file by its UTF-8 path; mode as for fopen ("rb", "wb"). Null when it cannot be opened.
FILE *openUtf8File(const std::string &path, const char *mode);
// Deletes a file by its UTF-8 path: 0 on success, -1 otherwise.
int removeUtf8File(const std::string &path);

// Conversions between narrow and wide texts. On Linux the narrow side is always UTF-8: the
// flag that picks between UTF-8 and the system code page is kept for callers, both mean UTF-8.
// Bytes that are not valid UTF-8 become U+FFFD.
std::wstring narrowToWide(const std::string &text, bool utf8 = true);
std::string wideToNarrow(const std::wstring &text, bool utf8 = true);

// MD5 digests as 32 lower-case hex digits.
std::string md5HexOfText(const char *text);
std::string md5HexOfText(const std::string &text);
std::string md5HexOfBuffer(const void *data, size_t length);
// Whole file, read in 10240-byte pieces; empty when the file cannot be opened.
std::string md5HexOfFile(const std::string &path);
// Like md5HexOfText, each digest byte XORed with a fixed mask first (key derivation only).
std::string md5HexMasked(const char *text);

// AES-256 in ECB mode, encryption only, no padding: the container's cipher. The key is the
// first 32 bytes of a key text, taken as they are (not decoded from hex).
class AesEcb256 {
public:
    AesEcb256();
    ~AesEcb256();
    AesEcb256(const AesEcb256 &) = delete;
    AesEcb256 &operator=(const AesEcb256 &) = delete;

    // Prepares the key schedule; false when the key text holds fewer than 32 bytes or the
    // cipher cannot be set up.
    bool init(const char *keyText);
    bool init(const std::string &keyText);
    bool ready() const { return ready_; }
    // Enciphers whole 16-byte blocks; in and out may be the same buffer.
    bool encryptBlocks(const uint8_t *in, uint8_t *out, size_t blockCount);

private:
    EVP_CIPHER_CTX *ctx_ = nullptr;
    bool ready_ = false;
};

// base64 with the standard alphabet and '=' padding.
// Size of the encoded text for n input bytes, its terminating NUL included.
inline size_t base64EncodedSize(size_t n)
{
    return 4 * ((n + 2) / 3) + 1;
}
// Writes the text and its NUL into out; false when outSize is below base64EncodedSize(n).
bool base64Encode(char *out, size_t outSize, const uint8_t *in, size_t n);
std::string base64Encode(const std::string &bytes);
// Decodes at most textLength characters, stopping at the first '=' or NUL; writes at most
// outSize bytes (callers pass floor(3 * length / 4)). Returns the byte count, or -1 when a
// character outside the alphabet comes before the stop.
int64_t base64Decode(uint8_t *out, size_t outSize, const char *text, size_t textLength);
