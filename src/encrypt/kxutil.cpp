/*
 * Provides the byte-level helpers. File access by UTF-8 path passes the bytes straight to the C
 * library, and UTF-8 and wide texts are converted by hand with U+FFFD for anything malformed. MD5
 * digests come from OpenSSL's EVP interface and share one hex routine that can XOR a mask in.
 * AesEcb256 wraps an EVP cipher context set up once by init and then fed whole blocks. base64
 * encodes through kAlphabet and decodes through decodeChar.
 */
#include "encrypt/kxutil.h"

#include <cerrno>
#include <cstring>
#include <openssl/md5.h>

FILE *openUtf8File(const std::string &path, const char *mode)
{
    // Linux file names are bytes; a UTF-8 path opens as it is, Chinese names included.
    return std::fopen(path.c_str(), mode);
}

int removeUtf8File(const std::string &path)
{
    return std::remove(path.c_str()) == 0 ? 0 : -1;
}

// Decodes one sequence per step; a byte that cannot start or finish a valid sequence yields one
// U+FFFD and only that byte is skipped, so the following bytes are tried again. Example: a text
// ending in E4 B8 gives two U+FFFD, since B8 alone is a continuation byte. Each wchar_t holds a
// whole code point (32 bits on Linux), so no surrogate pairs are made.
std::wstring narrowToWide(const std::string &text, bool)
{
    std::wstring out;
    out.reserve(text.size());
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        unsigned c = p[i];
        int extra;
        uint32_t cp;
        // The smallest code point that needs this many bytes; anything below is an overlong form
        // and is rejected, so C0 80 gives two U+FFFD rather than NUL.
        uint32_t min;
        if (c < 0x80) {
            out.push_back(wchar_t(c));
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
            min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
            min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
            min = 0x10000;
        } else {
            out.push_back(wchar_t(0xFFFD));
            ++i;
            continue;
        }
        if (i + extra >= n) {
            out.push_back(wchar_t(0xFFFD));
            ++i;
            continue;
        }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Values above 0x10FFFF (lead bytes F5 to F7 reach them) and the surrogate range are no
        // characters and fail like a broken sequence.
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(wchar_t(0xFFFD));
            ++i;
            continue;
        }
        out.push_back(wchar_t(cp));
        i += extra + 1;
    }
    return out;
}

// Surrogates, values above 0x10FFFF and negative wchar_t values, which cast to large unsigned
// ones, become U+FFFD. Example: U+4E2D takes the three-byte branch and gives E4 B8 AD.
std::string wideToNarrow(const std::wstring &text, bool)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        uint32_t cp = uint32_t(wc);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = 0xFFFD;
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

namespace {

// Applied to each digest byte by md5HexMasked; key texts derived with it depend on the value.
constexpr uint8_t kMd5Mask = 0x5A;

// Each byte is XORed with mask and written high nibble first; mask 0 leaves it unchanged, so 0xAB
// gives "ab".
std::string hexOf(const unsigned char *digest, size_t n, uint8_t mask = 0)
{
    static const char digits[] = "0123456789abcdef";
    std::string out(n * 2, '0');
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = digest[i] ^ mask;
        out[2 * i] = digits[b >> 4];
        out[2 * i + 1] = digits[b & 0x0F];
    }
    return out;
}

void md5Of(const void *data, size_t length, unsigned char digest[16])
{
    unsigned int len = 0;
    EVP_Digest(data, length, digest, &len, EVP_md5(), nullptr);
}

} // namespace

std::string md5HexOfBuffer(const void *data, size_t length)
{
    unsigned char digest[16];
    md5Of(data, length, digest);
    return hexOf(digest, 16);
}

std::string md5HexOfText(const char *text)
{
    // A null pointer counts as the empty text and gets its digest instead of failing.
    return text ? md5HexOfBuffer(text, std::strlen(text)) : md5HexOfBuffer("", 0);
}

std::string md5HexOfText(const std::string &text)
{
    return md5HexOfBuffer(text.data(), text.size());
}

std::string md5HexMasked(const char *text)
{
    unsigned char digest[16];
    md5Of(text ? text : "", text ? std::strlen(text) : 0, digest);
    return hexOf(digest, 16, kMd5Mask);
}

std::string md5HexOfFile(const std::string &path)
{
    FILE *f = openUtf8File(path, "rb");
    if (!f)
        return std::string();
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    unsigned char buf[10240];
    size_t n;
    // A read error ends the digest early: it then covers the bytes read.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        EVP_DigestUpdate(ctx, buf, n);
    std::fclose(f);
    unsigned char digest[16];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    return hexOf(digest, 16);
}

AesEcb256::AesEcb256() : ctx_(EVP_CIPHER_CTX_new())
{
}

AesEcb256::~AesEcb256()
{
    EVP_CIPHER_CTX_free(ctx_);
}

bool AesEcb256::init(const char *keyText)
{
    // Lowered first, so a failed re-init leaves the object refusing to encrypt rather than running
    // on the previous key.
    ready_ = false;
    // The cipher reads 32 key bytes from the pointer, so a shorter C string would be read past its
    // end; bytes beyond the 32nd are ignored.
    if (!ctx_ || !keyText || std::strlen(keyText) < 32)
        return false;
    if (EVP_EncryptInit_ex(ctx_, EVP_aes_256_ecb(), nullptr, reinterpret_cast<const unsigned char *>(keyText), nullptr)
        != 1)
        return false;
    // Without padding, an update on whole blocks returns exactly as many bytes as it got, which
    // encryptBlocks checks, and nothing is held back for a final call.
    EVP_CIPHER_CTX_set_padding(ctx_, 0);
    ready_ = true;
    return true;
}

bool AesEcb256::init(const std::string &keyText)
{
    // A key text with an embedded NUL before byte 32 is as short as its C form.
    return init(keyText.c_str());
}

bool AesEcb256::encryptBlocks(const uint8_t *in, uint8_t *out, size_t blockCount)
{
    if (!ready_)
        return false;
    size_t left = blockCount * 16;
    // EVP takes int lengths; containers' chunks are far below the limit, but stay general.
    while (left > 0) {
        // 1 << 30 is a multiple of 16 and fits an int, so every step is whole blocks and, ECB
        // enciphering each block alone, splitting changes no output byte.
        const int step = int(left > (1u << 30) ? (1u << 30) : left);
        int outLen = 0;
        if (EVP_EncryptUpdate(ctx_, out, &outLen, in, step) != 1 || outLen != step)
            return false;
        in += step;
        out += step;
        left -= size_t(step);
    }
    return true;
}

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for alphabet characters, kStop for '=' and NUL, kBad otherwise.
constexpr int kStop = -2;
constexpr int kBad = -1;
int decodeChar(unsigned char c)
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
    if (c == '=' || c == 0)
        return kStop;
    return kBad;
}
} // namespace

// Example: "Ma" has no full group; v = 0x4D6100 gives indices 19, 22 and 4, so "TWE=" in five
// bytes with the NUL, as base64EncodedSize(2) says.
bool base64Encode(char *out, size_t outSize, const uint8_t *in, size_t n)
{
    if (!out || outSize < base64EncodedSize(n))
        return false;
    size_t o = 0;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = kAlphabet[v & 63];
    }
    if (n - i == 1) {
        const uint32_t v = uint32_t(in[i]) << 16;
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = '=';
        out[o++] = '=';
    } else if (n - i == 2) {
        const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8);
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = '=';
    }
    out[o] = '\0';
    return true;
}

std::string base64Encode(const std::string &bytes)
{
    // The buffer has room for the NUL the C form writes, and pop_back drops it; the size always
    // suffices, so the call's result needs no check.
    std::string out(base64EncodedSize(bytes.size()), '\0');
    base64Encode(&out[0], out.size(), reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    out.pop_back();
    return out;
}

// Packs 6 bits per character into v and emits 3 bytes every 4 characters. Bytes past outSize are
// dropped while the text is still checked, so the count never exceeds outSize. Whitespace and line
// breaks count as outside the alphabet. Example: "TWE=" stops with three characters and v =
// 0x13584, giving 'M' from v >> 10 and 'a' from v >> 2.
int64_t base64Decode(uint8_t *out, size_t outSize, const char *text, size_t textLength)
{
    const auto *in = reinterpret_cast<const unsigned char *>(text);
    size_t written = 0;
    uint32_t v = 0;
    int have = 0; // characters of the current group
    size_t i = 0;
    for (; i < textLength; ++i) {
        const int d = decodeChar(in[i]);
        if (d == kBad)
            return -1;
        if (d == kStop)
            break;
        v = (v << 6) | uint32_t(d);
        if (++have == 4) {
            const uint8_t bytes[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
            for (uint8_t b : bytes)
                if (written < outSize)
                    out[written++] = b;
            v = 0;
            have = 0;
        }
    }
    // A group cut short by the stop yields its whole bytes: 2 characters one byte, 3 two.
    if (have == 2) {
        if (written < outSize)
            out[written++] = uint8_t(v >> 4);
    } else if (have == 3) {
        if (written < outSize)
            out[written++] = uint8_t(v >> 10);
        if (written < outSize)
            out[written++] = uint8_t(v >> 2);
    }
    return int64_t(written);
}
