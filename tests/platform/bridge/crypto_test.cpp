/*
 * Tests the bridge cipher through the fixture. It checks round trips over empty, binary, non-ASCII
 * and large texts, a new nonce on every call, and a byte layout that OpenSSL alone can decrypt. It
 * also checks that any altered byte, a wrong key or malformed input is reported, and that file
 * MD5s come back as lowercase hex. fromBase64 and toBase64 use Qt to remove and reapply the outer
 * encoding, so that tests can inspect raw bytes and tamper with them.
 */
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <QByteArray>

#include "bridgefixture.h"

namespace {

using CryptoTest = BridgeTest;

std::string fromBase64(const std::string &text)
{
    QByteArray b = QByteArray::fromBase64(QByteArray::fromStdString(text));
    return b.toStdString();
}

std::string toBase64(const std::string &bytes)
{
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

TEST_F(CryptoTest, RoundTrips)
{
    const std::string texts[] = {
        "",
        "a",
        "{\"account\":\"alice\",\"password\":\"0123456789abcdef\"}",
        "\xe4\xb8\xad\xe6\x96\x87",
        std::string("bin\0ary\xff", 8),
        std::string(100000, 'x'),
    };
    for (const std::string &text : texts) {
        bool ok = false;
        std::string cipher = CD->crypto()->encryptText(text, "key text", &ok);
        ASSERT_TRUE(ok);
        // The decoded size is 12 nonce bytes, plus one byte per input byte, plus a 16-byte tag;
        // for "a" that is 12 + 1 + 16 = 29.
        EXPECT_EQ(fromBase64(cipher).size(), 12 + text.size() + 16);
        ok = false;
        EXPECT_EQ(CD->crypto()->decryptText(cipher, "key text", &ok), text);
        EXPECT_TRUE(ok);
    }
}

TEST_F(CryptoTest, EachCipherTextHasItsOwnNonce)
{
    std::string a = CD->crypto()->encryptText("same", "k");
    std::string b = CD->crypto()->encryptText("same", "k");
    EXPECT_NE(a, b);
    // The first 12 decoded bytes are the nonce; two encryptions of one text under one key must
    // differ there and still both decrypt.
    EXPECT_NE(fromBase64(a).substr(0, 12), fromBase64(b).substr(0, 12));
    EXPECT_EQ(CD->crypto()->decryptText(b, "k"), "same");
}

// The layout that the stand-in servers rely on: base64(nonce | cipher text | tag) under
// AES-256-GCM with key SHA-256(key text), decrypted here with OpenSSL alone.
TEST_F(CryptoTest, LayoutIsGcmUnderSha256OfTheKey)
{
    std::string text = "layout check";
    std::string blob = fromBase64(CD->crypto()->encryptText(text, "secret"));
    ASSERT_EQ(blob.size(), 12 + text.size() + 16);
    unsigned char key[32];
    // The key is SHA-256 over the 6 bytes of the key text, giving the 32 bytes AES-256 needs.
    SHA256(reinterpret_cast<const unsigned char *>("secret"), 6, key);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    std::string out(text.size(), '\0');
    int len = 0, fin = 0;
    unsigned char tail[16];
    // The tag is whatever follows the nonce and the cipher text; for this 12-byte text it is blob
    // bytes 24 through 39.
    std::string tag = blob.substr(12 + text.size());
    // The first 12 blob bytes serve as the IV; 12 is GCM's default IV length in OpenSSL, so no
    // length control call is needed.
    ASSERT_EQ(
        EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, reinterpret_cast<const unsigned char *>(blob.data())),
        1);
    ASSERT_EQ(EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char *>(&out[0]), &len,
                                reinterpret_cast<const unsigned char *>(blob.data() + 12),
                                static_cast<int>(text.size())),
              1);
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, &tag[0]), 1);
    // For GCM, DecryptFinal returns 1 only when the tag set above matches, so this is the
    // authenticity check.
    EXPECT_EQ(EVP_DecryptFinal_ex(ctx, tail, &fin), 1);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(out, text);
}

TEST_F(CryptoTest, AnyChangedByteOrWrongKeyIsReported)
{
    std::string text = "sign me please";
    std::string cipher = CD->crypto()->encryptText(text, "right");
    std::string blob = fromBase64(cipher);
    // Every byte: nonce, cipher text and tag.
    for (size_t i = 0; i < blob.size(); ++i) {
        std::string changed = blob;
        // Flipping the lowest bit of byte i; every position in nonce, cipher text and tag must
        // make decryption return empty and clear ok.
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        bool ok = true;
        EXPECT_EQ(CD->crypto()->decryptText(toBase64(changed), "right", &ok), "") << i;
        EXPECT_FALSE(ok) << i;
    }
    bool ok = true;
    EXPECT_EQ(CD->crypto()->decryptText(cipher, "wrong", &ok), "");
    EXPECT_FALSE(ok);
    ok = true;
    // The empty key text is refused on decryption as well, even for a blob sealed under a real
    // key.
    CD->crypto()->decryptText(cipher, "", &ok);
    EXPECT_FALSE(ok);
}

TEST_F(CryptoTest, MalformedCipherTextsAreReported)
{
    std::string cipher = CD->crypto()->encryptText("x", "k");
    // Cases: empty, non-base64 characters, one 4-character group cut off, an extra group of zero
    // bytes, padding at the start, 27 zero bytes (below the 12 + 16 = 28 minimum), and a length
    // that is not a multiple of 4.
    const std::string bad[] = {
        "",
        "not base64!",
        cipher.substr(0, cipher.size() - 4),
        cipher + "AAAA",
        "=AAA",
        toBase64(std::string(27, '\0')),
        cipher.substr(0, cipher.size() - 1),
    };
    for (const std::string &text : bad) {
        bool ok = true;
        EXPECT_EQ(CD->crypto()->decryptText(text, "k", &ok), "") << text;
        EXPECT_FALSE(ok) << text;
    }
}

TEST_F(CryptoTest, FileMd5IsLowerCaseHex)
{
    std::string path = root_ + "/md5.bin";
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("abc", f);
    fclose(f);
    // The expected value is the MD5 of the three bytes "abc" in lowercase hex; the file is then
    // emptied and the empty-input MD5 is expected.
    EXPECT_EQ(CD->crypto()->fileMd5(path), "900150983cd24fb0d6963f7d28e17f72");

    f = fopen(path.c_str(), "wb");
    fclose(f);
    EXPECT_EQ(CD->crypto()->fileMd5(path), "d41d8cd98f00b204e9800998ecf8427e");

    // A missing path and a folder both yield the empty text, not a hash.
    EXPECT_EQ(CD->crypto()->fileMd5(root_ + "/missing"), "");
    EXPECT_EQ(CD->crypto()->fileMd5(root_), "");
}

} // namespace
