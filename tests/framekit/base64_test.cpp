// Base64 through the exported interface, checked against OpenSSL's coder.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <random>
#include <string>
#include <vector>

#include "framekit.h"

namespace {

std::string Encode(const std::string& bytes, int* count) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\x7F');
    *count =
        fk_base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &out[0]);
    // The buffer was filled with 0x7F, so this check fails unless the encoder itself wrote the
    // terminating zero.
    EXPECT_EQ(out.back(), '\0');  // the terminating zero is always written
    // The terminator is dropped so that the result compares directly with the expected text, whose
    // length the count must also equal.
    out.pop_back();
    return out;
}

TEST(Base64, EncodesWithPadding) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // The cases cover each remainder of the length modulo 3: empty input, one byte (two '='
    // signs), two bytes (one '='), three bytes (no padding) and four bytes, which start a second
    // group.
    const Case cases[] = {
        {"", ""},
        {"M", "TQ=="},
        {"Ma", "TWE="},
        {"Man", "TWFu"},
        {std::string("\xFB\xFF\xBF", 3), "+/+/"},
        {std::string("\0\0\0\0", 4), "AAAAAA=="},
    };
    for (const Case& c : cases) {
        int count = -1;
        EXPECT_EQ(Encode(c.bytes, &count), c.text);
        EXPECT_EQ(count, static_cast<int>(c.text.size()));
    }
}

TEST(Base64, DecodesAndRejects) {
    struct Case {
        const char* text;
        int count;
        std::string bytes;
    };
    // The count is the number of decoded bytes. Zero means the whole text is refused: empty text,
    // a length that is not a multiple of 4, or a character outside the alphabet, whether it sits
    // below, above or inside the alphabet's range.
    const Case cases[] = {
        {"TQ==", 1, "M"},
        {"TWE=", 2, "Ma"},
        {"TWFu", 3, "Man"},
        {"+/+/", 3, "\xFB\xFF\xBF"},
        {"TWFuTWFu", 6, "ManMan"},
        {"TQ==TWFu", 1, "M"},  // padding ends the text
        {"TWF", 0, ""},        // length not a multiple of 4
        {"TW-u", 0, ""},       // minus is not in the alphabet
        {"TW\x7Fu", 0, ""},    // above "z"
        {"TW u", 0, ""},       // below "+"
        {"TW.u", 0, ""},       // between "+" and "z" but not in the alphabet
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        // There is room for 3 bytes per 4 characters plus one spare; for "TWFuTWFu" that is
        // 8/4*3+1 = 7.
        std::vector<uint8_t> out(strlen(c.text) / 4 * 3 + 1);
        int count = fk_base64_decode(c.text, static_cast<uint32_t>(strlen(c.text)), out.data());
        EXPECT_EQ(count, c.count) << c.text;
        // Contents are compared only when the count matched, so a wrong count never reads past the
        // decoded bytes.
        if (count == c.count) {
            EXPECT_EQ(std::string(out.begin(), out.begin() + count), c.bytes) << c.text;
        }
    }
}

TEST(Base64, RandomBuffersMatchOpenSsl) {
    std::mt19937 random(20240601);
    // Lengths 0 to 64, with 8 random buffers each, hit every padding case many times.
    for (size_t length = 0; length <= 64; ++length) {
        for (int round = 0; round < 8; ++round) {
            std::string bytes(length, '\0');
            for (char& b : bytes)
                b = static_cast<char>(random());
            int count = 0;
            std::string text = Encode(bytes, &count);

            std::vector<unsigned char> reference(4 * ((length + 2) / 3) + 1);
            // EVP_EncodeBlock writes unbroken Base64 with a terminator and returns the length
            // without it, which is the result fk_base64_encode must match.
            int reference_count = EVP_EncodeBlock(
                reference.data(), reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(length));
            ASSERT_EQ(count, reference_count);
            ASSERT_EQ(text, std::string(reinterpret_cast<char*>(reference.data()), reference_count));

            // The text is decoded again, and the round trip must give back the original bytes and
            // their count.
            std::vector<uint8_t> decoded(text.size() / 4 * 3 + 1);
            int decoded_count = fk_base64_decode(text.data(), static_cast<uint32_t>(text.size()), decoded.data());
            ASSERT_EQ(decoded_count, static_cast<int>(length));
            ASSERT_EQ(std::string(decoded.begin(), decoded.begin() + decoded_count), bytes);
        }
    }
}

}  // namespace
