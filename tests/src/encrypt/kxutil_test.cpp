/*
 * Checks the kxutil helpers against known answers or the support decipher. These cover MD5 of
 * text, buffers and files; a masked digest; opening and deleting UTF-8 paths; narrow/wide text
 * conversion with replacement of bad bytes; base64 encoding and capacity-bounded decoding; and
 * AES-256 ECB over whole blocks.
 */
#include "encrypt/kxutil.h"

#include "encrypt_test_support.h"

#include <gtest/gtest.h>

using namespace enctest;

TEST(Md5Text, MeetsTheRfc1321Suite)
{
    const struct {
        const char *text;
        const char *md5;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : cases) {
        // The NUL-terminated form and the length-taking form must both agree with each known
        // digest.
        EXPECT_EQ(md5HexOfText(c.text), c.md5) << c.text;
        EXPECT_EQ(md5HexOfBuffer(c.text, std::strlen(c.text)), c.md5) << c.text;
    }
}

TEST(Md5Text, MaskedDigestDiffersButKeepsTheForm)
{
    // The masked form keeps 32 characters and is deterministic, but differs from the plain digest
    // of the same text.
    const std::string masked = md5HexMasked("abc");
    EXPECT_EQ(masked.size(), 32u);
    EXPECT_NE(masked, md5HexOfText("abc"));
    EXPECT_EQ(masked, md5HexMasked("abc"));
}

TEST(Md5File, DigestsAcrossPiecesAndRefusesMissingFiles)
{
    ScratchDir dir;
    // 30727 bytes, so the file is read in more than one piece with a short tail. A missing file
    // yields an empty string instead of a digest.
    const auto data = randomBytes(10240 * 3 + 7, 1);
    writeFile(dir.file("f.bin"), data);
    EXPECT_EQ(md5HexOfFile(dir.file("f.bin")), md5HexOfBuffer(data.data(), data.size()));
    EXPECT_EQ(md5HexOfFile(dir.file("missing")), "");
}

TEST(Utf8Files, ChinesePathsOpenAndDelete)
{
    ScratchDir dir;
    const std::string path = dir.file("课程视频-第一章.mp4");
    FILE *f = openUtf8File(path, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
    f = openUtf8File(path, "rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    // Removing returns 0 the first time and -1 once the file is gone.
    EXPECT_EQ(removeUtf8File(path), 0);
    EXPECT_EQ(removeUtf8File(path), -1);
    EXPECT_EQ(openUtf8File(dir.file("无此文件"), "rb"), nullptr);
}

TEST(TextConversion, RoundTripsAndReplacesBadBytes)
{
    // Mixes CJK, ASCII and a four-byte UTF-8 sequence. The sequence must become a single wide
    // character and convert back unchanged.
    const std::string text = "课程 abc \xF0\x9F\x8E\xAC";
    const std::wstring wide = narrowToWide(text);
    EXPECT_EQ(wide, std::wstring(L"课程 abc \U0001F3AC"));
    EXPECT_EQ(wideToNarrow(wide), text);
    // Passing false as the second argument gives the same result for valid input.
    EXPECT_EQ(narrowToWide(text, false), wide);
    EXPECT_TRUE(narrowToWide("").empty());
    EXPECT_TRUE(wideToNarrow(L"").empty());
    // A lone continuation byte and a cut-off sequence become replacement characters.
    EXPECT_EQ(narrowToWide("a\x80"
                           "b\xE4\xB8"),
              std::wstring(L"a\uFFFDb\uFFFD\uFFFD"));
}

TEST(Base64, EncodedSizesAndPadding)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""}, {"M", "TQ=="}, {"Ma", "TWE="}, {"Man", "TWFu"}, {"Many hands", "TWFueSBoYW5kcw=="},
    };
    for (const auto &c : cases) {
        // base64EncodedSize counts the text and its terminating NUL: 1 input byte gives 4
        // characters plus NUL, so 5.
        std::vector<char> buf(base64EncodedSize(c.in.size()));
        ASSERT_TRUE(base64Encode(buf.data(), buf.size(), reinterpret_cast<const uint8_t *>(c.in.data()), c.in.size()));
        EXPECT_EQ(std::string(buf.data()), c.out);
        EXPECT_EQ(buf.size(), c.out.size() + 1) << "text plus its NUL";
        EXPECT_EQ(buf.back(), '\0');
    }
    // Encoding 3 bytes needs 4 characters plus NUL, so a 4-byte buffer is refused.
    char small[4];
    EXPECT_FALSE(base64Encode(small, sizeof small, reinterpret_cast<const uint8_t *>("abc"), 3));
}

TEST(Base64, DecodeStopsAtPaddingOrNulAndFailsOnStrangers)
{
    const struct {
        std::string text;
        int64_t result;
        std::string bytes;
    } cases[] = {
        {"TWFu", 3, "Man"},
        {"TWE=", 2, "Ma"},
        {"TQ==", 1, "M"},
        {"TWFu=garbage!", 3, "Man"},              // nothing after '=' is looked at
        {std::string("TWFu\0TWFu", 9), 3, "Man"}, // nor after a NUL
        {"TWFuT", 3, "Man"},                      // a lone last character yields nothing
        {"TW Fu", -1, ""},                        // a space is outside the alphabet
        {"TWFu*", -1, ""},
        {"", 0, ""},
    };
    for (const auto &c : cases) {
        // The vector has one spare byte beyond the capacity passed, which is 3n/4 for n
        // characters.
        std::vector<uint8_t> out(3 * c.text.size() / 4 + 1);
        const int64_t n = base64Decode(out.data(), 3 * c.text.size() / 4, c.text.data(), c.text.size());
        EXPECT_EQ(n, c.result) << c.text;
        if (n >= 0) {
            EXPECT_EQ(std::string(out.begin(), out.begin() + n), c.bytes) << c.text;
        }
    }
}

TEST(Base64, DecodeNeverWritesPastTheOutputSize)
{
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // Capacity 2 on input that decodes to 6 bytes: exactly 2 are written and returned, and out[2]
    // keeps its fill.
    EXPECT_EQ(base64Decode(out, 2, "TWFuTWFu", 8), 2);
    EXPECT_EQ(out[2], 0xEE);
}

TEST(Aes, EnciphersWholeBlocksLikeOpenSslAndRefusesShortKeys)
{
    const std::string key = "0123456789abcdef0123456789abcdef-ignored";
    auto data = randomBytes(64, 7);
    std::vector<uint8_t> out(64);
    AesEcb256 aes;
    // Only the first 32 bytes of the longer key are used, as the decipher with substr(0, 32)
    // confirms.
    EXPECT_FALSE(aes.init("0123456789abcdef0123456789abcde")); // 31 bytes
    ASSERT_TRUE(aes.init(key));
    // The count is in 16-byte blocks, so 4 blocks cover the 64 bytes.
    ASSERT_TRUE(aes.encryptBlocks(data.data(), out.data(), 4));
    decipher(out, 0, out.size(), key.substr(0, 32));
    EXPECT_EQ(out, data);
}
