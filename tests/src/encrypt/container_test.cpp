// The trailer and header readers, at their limits and on damaged files. Also built with
// AddressSanitizer and UndefinedBehaviorSanitizer.
#include "encrypt/container.h"
#include "encrypt/kxutil.h"

#include "encrypt_test_support.h"

#include <gtest/gtest.h>

using namespace enctest;

namespace {

// Builds the 256-byte trailer by hand: all zeros except three 4-byte little-endian fields at
// offsets 100, 150 and 200. A negative value is stored as its two's-complement bits, so -2 becomes
// FE FF FF FF.
std::vector<uint8_t> trailer(int32_t busiTag, int32_t version, int32_t headerLength)
{
    std::vector<uint8_t> t(256, 0);
    const auto put = [&](size_t at, int32_t v) {
        for (int i = 0; i < 4; ++i)
            t[at + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
    };
    put(100, busiTag);
    put(150, version);
    put(200, headerLength);
    return t;
}

} // namespace

TEST(TrailerWriter, PutsThreeLittleEndianFieldsAndZeroesTheRest)
{
    ScratchDir dir;
    FILE *f = std::fopen(dir.file("t").c_str(), "wb");
    // Returns the byte count written. The comparison with the hand-built trailer checks the byte
    // order, with 0x01020304 landing as 04 03 02 01 at offset 200, and that every other byte is 0.
    EXPECT_EQ(writeTrailer(f, 2019, -2, 0x01020304), 256);
    std::fclose(f);
    EXPECT_EQ(readFile(dir.file("t")), trailer(2019, -2, 0x01020304));
}

TEST(TrailerWriter, ReportsAFullDisk)
{
    // Every write to /dev/full fails for lack of space. With buffering turned off, that failure
    // shows in writeTrailer's count instead of only at fclose.
    FILE *f = std::fopen("/dev/full", "wb");
    ASSERT_NE(f, nullptr);
    std::setvbuf(f, nullptr, _IONBF, 0);
    EXPECT_LT(writeTrailer(f, 1, 1, 1), 256);
    std::fclose(f);
}

TEST(TrailerReaders, AcceptAndRefuseAtTheLimits)
{
    // Header lengths up to 41943040 are accepted and one more is refused. The business tag must be
    // above 0, and both readers accept it up to 1048576.
    const struct {
        int32_t busiTag, headerLength;
        bool fileAccepts, bufferAccepts;
    } cases
        [] =
            {
                {2019, 0, true, true},      {1, 41943040, true, true}, {2019, 41943041, false, false},
                {0, 10, false, false},      {-5, 10, false, false},    {1048576, 10, true, true},
                {1048577, 10, true, false}, // only the memory reader bounds the business tag
                {2019, -1, false, false},   // as unsigned, far above the limit
            };
    ScratchDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.busiTag) + "/" + std::to_string(c.headerLength));
        // The fields are read from the last 256 bytes, so 33 bytes of payload sit before them.
        std::vector<uint8_t> file = randomBytes(33, 3); // some payload first: fields sit at the end
        const auto t = trailer(c.busiTag, 7, c.headerLength);
        file.insert(file.end(), t.begin(), t.end());
        writeFile(dir.file("c"), file);

        int tag = -1, version = -1, length = -1;
        EXPECT_EQ(readTrailerFile(dir.file("c"), tag, version, length), c.fileAccepts);
        // The file reader reports the fields it read even when it refuses them.
        EXPECT_EQ(tag, c.busiTag);
        EXPECT_EQ(version, 7);
        EXPECT_EQ(length, c.headerLength);

        int btag = 0, bversion = 0;
        uint32_t blength = 0;
        EXPECT_EQ(parseTrailer(file.data(), int64_t(file.size()), btag, bversion, blength), c.bufferAccepts);
        EXPECT_EQ(bversion, 7);
        // Through the unsigned length, -1 reads back as 4294967295.
        EXPECT_EQ(blength, uint32_t(c.headerLength));
    }
}

TEST(TrailerReaders, RefuseShortAndMissingFiles)
{
    ScratchDir dir;
    writeFile(dir.file("short"), randomBytes(255, 1));
    int tag = 9, version = 9, length = 9;
    // A 255-byte file is one byte short of a trailer. The refusal resets tag and length to 0.
    EXPECT_FALSE(readTrailerFile(dir.file("short"), tag, version, length));
    EXPECT_EQ(tag, 0);
    EXPECT_EQ(length, 0);
    EXPECT_FALSE(readTrailerFile(dir.file("missing"), tag, version, length));

    const auto t = trailer(2019, 1, 0);
    uint32_t ulength = 0;
    EXPECT_FALSE(parseTrailer(t.data(), 255, tag, version, ulength));
    EXPECT_FALSE(parseTrailer(nullptr, 256, tag, version, ulength));
    // The buffer reader needs a non-null pointer and at least 256 bytes.
    EXPECT_TRUE(parseTrailer(t.data(), 256, tag, version, ulength));
}

TEST(HeaderDocument, StyledBase64HeaderHasTheStatedLength)
{
    HeaderDocument doc;
    ASSERT_TRUE(doc.parse(R"({"b": 1, "a": "x"})"));
    const std::string styled = doc.styledText();
    // The styled text sorts the keys, indents by three spaces and ends with a newline.
    EXPECT_EQ(styled, "{\n   \"a\" : \"x\",\n   \"b\" : 1\n}\n");

    // Grow a text member until the styled text is 300 bytes: H must then be 401.
    doc.setString("a", std::string(300 - styled.size() + 1, 'y'));
    ASSERT_EQ(doc.styledText().size(), 300u);
    ScratchDir dir;
    FILE *f = std::fopen(dir.file("h").c_str(), "wb");
    // 300 bytes of base64 take 300 / 3 * 4 = 400 characters. The extra byte is the terminating 0
    // checked below.
    EXPECT_EQ(doc.writeBase64(f), 401);
    std::fclose(f);
    const auto bytes = readFile(dir.file("h"));
    ASSERT_EQ(bytes.size(), 401u);
    EXPECT_EQ(bytes.back(), 0);
}

TEST(HeaderDocument, TypedAccessWithDefaults)
{
    HeaderDocument doc;
    ASSERT_TRUE(doc.parse(R"({"n": 5000000000, "t": "text", "wrong": "12", "f": 3.5})"));
    EXPECT_EQ(doc.getInt64("n"), 5000000000LL);
    EXPECT_EQ(doc.getInt64("missing"), -1);
    EXPECT_EQ(doc.getInt64("wrong"), -1); // a text is not read as an integer
    EXPECT_EQ(doc.getInt64("f"), -1);
    EXPECT_EQ(doc.getString("t"), "text");
    EXPECT_EQ(doc.getString("n"), "");
    EXPECT_EQ(doc.getString("missing"), "");
    // The header must be a JSON object, so an array or broken text is refused.
    EXPECT_FALSE(HeaderDocument().parse("[1, 2]"));
    EXPECT_FALSE(HeaderDocument().parse("{oops"));
}

TEST(HeaderDocument, ReadsBackFromFileTailAndBuffer)
{
    HeaderDocument doc;
    ASSERT_TRUE(doc.parse(R"({"video_name": "第一课", "video_filesize": 100})"));
    ScratchDir dir;
    const std::string path = dir.file("容器.kx");
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite("payload!", 1, 8, f);
    // The layout is 8 payload bytes, h bytes of header, then the trailer. The header therefore
    // starts h + 256 bytes before the end, which is the distance passed below.
    const int h = int(doc.writeBase64(f));
    writeTrailer(f, 2019, 2001, h);
    std::fclose(f);

    HeaderDocument back;
    ASSERT_TRUE(back.readFromFileTail(path, h, h + 256));
    EXPECT_EQ(back.getString("video_name"), "第一课");
    EXPECT_EQ(back.getInt64("video_filesize"), 100);

    const auto image = readFile(path);
    HeaderDocument fromBuffer;
    ASSERT_TRUE(fromBuffer.readFromBuffer(image.data(), int64_t(image.size()), h, h + 256));
    // The whole parsed value must equal the one written.
    EXPECT_EQ(fromBuffer.value(), doc.value());
}

TEST(HeaderDocument, DamagedOrTruncatedContainersGiveFalse)
{
    HeaderDocument doc;
    ASSERT_TRUE(doc.parse(R"({"video_name": "x"})"));
    ScratchDir dir;
    FILE *f = std::fopen(dir.file("c").c_str(), "wb");
    const int h = int(doc.writeBase64(f));
    writeTrailer(f, 2019, 2001, h);
    std::fclose(f);
    const auto good = readFile(dir.file("c"));

    HeaderDocument r;
    // Distances and lengths that do not fit the file.
    EXPECT_FALSE(r.readFromFileTail(dir.file("c"), h, int64_t(good.size()) + 1));
    // A length of h + 1000 starting h + 256 bytes before the end would run past the end of the
    // file.
    EXPECT_FALSE(r.readFromFileTail(dir.file("c"), h + 1000, h + 256));
    EXPECT_FALSE(r.readFromFileTail(dir.file("c"), -1, 256));
    EXPECT_FALSE(r.readFromFileTail(dir.file("missing"), h, h + 256));
    EXPECT_FALSE(r.readFromBuffer(good.data(), int64_t(good.size()), h, int64_t(good.size()) + 1));
    // A length of h + 1 starting h bytes before the end runs one byte past it.
    EXPECT_FALSE(r.readFromBuffer(good.data(), int64_t(good.size()), h + 1, h));
    EXPECT_FALSE(r.readFromBuffer(nullptr, 0, 0, 0));

    // A character outside the alphabet, and base64 that decodes to something not JSON.
    auto bad = good;
    // The file has no payload, so byte 3 lies inside the base64 header.
    bad[3] = '*';
    EXPECT_FALSE(r.readFromBuffer(bad.data(), int64_t(bad.size()), h, h + 256));
    const std::string notJson = base64Encode("not json at all");
    std::vector<uint8_t> img(notJson.begin(), notJson.end());
    img.push_back(0);
    // A buffer holding only the header: length and distance both equal its size, so the header
    // starts at offset 0.
    EXPECT_FALSE(r.readFromBuffer(img.data(), int64_t(img.size()), int(img.size()), int64_t(img.size())));

    // Every truncation of a container, and random damage, is refused or read without harm.
    for (size_t cut = 0; cut < good.size(); cut += 7) {
        int tag, version, length;
        uint32_t ulength;
        std::vector<uint8_t> part(good.begin(), good.begin() + long(cut));
        writeFile(dir.file("cut"), part);
        if (readTrailerFile(dir.file("cut"), tag, version, length))
            r.readFromFileTail(dir.file("cut"), length, int64_t(length) + 256);
        if (parseTrailer(part.data(), int64_t(part.size()), tag, version, ulength))
            r.readFromBuffer(part.data(), int64_t(part.size()), int(ulength), int64_t(ulength) + 256);
    }
    // A fixed seed keeps the 200 rounds of four damaged bytes the same on every run.
    std::mt19937 gen(11);
    for (int round = 0; round < 200; ++round) {
        auto damaged = good;
        for (int k = 0; k < 4; ++k)
            damaged[gen() % damaged.size()] = uint8_t(gen());
        int tag, version;
        uint32_t ulength;
        if (parseTrailer(damaged.data(), int64_t(damaged.size()), tag, version, ulength))
            r.readFromBuffer(damaged.data(), int64_t(damaged.size()), int(ulength), int64_t(ulength) + 256);
    }
}

TEST(HeaderDocument, DeeplyNestedHeaderIsRefusedNotFatal)
{
    // A crafted container whose header nests 1,100 arrays: the trailer is sound, the header
    // must read as false rather than end the process.
    const std::string path = dataFile("deep_header.kx6");
    const auto image = readFile(path);
    ASSERT_GT(image.size(), 256u);
    int tag = 0, version = 0, length = 0;
    ASSERT_TRUE(readTrailerFile(path, tag, version, length));

    HeaderDocument doc;
    ASSERT_TRUE(doc.parse(R"({"kept": 1})"));
    // Both the file tail reader and the buffer reader refuse the header.
    EXPECT_FALSE(doc.readFromFileTail(path, length, int64_t(length) + 256));
    EXPECT_FALSE(doc.readFromBuffer(image.data(), int64_t(image.size()), length, int64_t(length) + 256));
    EXPECT_EQ(doc.getInt64("kept"), 1) << "a refused header leaves the document as it was";
}

TEST(HeaderDocument, NestingIsBoundedAndMeasuredOutsideTextsAndComments)
{
    // nested(d) wraps d - 1 arrays in one object, so its depth is d. For example, nested(3) is
    // {"a": [[]]}.
    const auto nested = [](int depth) {
        const size_t inner = size_t(depth - 1);
        return "{\"a\": " + std::string(inner, '[') + std::string(inner, ']') + "}";
    };
    const struct {
        const char *what;
        std::string text;
        bool parses;
    } cases[] = {
        {"flat", R"({"a": 1})", true},
        {"at the bound", nested(container::kMaxJsonDepth), true},
        {"one past the bound", nested(container::kMaxJsonDepth + 1), false},
        {"far past jsoncpp's own limit", nested(5000), false},
        {"brackets inside a text", "{\"a\": \"" + std::string(3000, '[') + "\"}", true},
        {"escaped quote, then brackets in the text", R"({"a": "\"[[[[", "b": 2})", true},
        {"brackets inside comments",
         "// " + std::string(3000, '{') + "\n{\"a\": 1 /* " + std::string(3000, '[') + " */}", true},
        {"unterminated text", "{\"a\": \"[[[", false},
        {"closers only", std::string(3000, ']'), false},
    };
    for (const auto &c : cases) {
        // HeaderDocument::parse and container::parseJson must give the same answer for each text.
        SCOPED_TRACE(c.what);
        HeaderDocument doc;
        EXPECT_EQ(doc.parse(c.text), c.parses);
        Json::Value v;
        EXPECT_EQ(container::parseJson(c.text.data(), c.text.data() + c.text.size(), v), c.parses);
    }
}

TEST(HeaderDocument, ClaimedHeaderLengthIsCheckedBeforeAnythingIsAllocated)
{
    // The fixture is four bytes that claim a 2,000,000,000-byte header: with memory to spare
    // the reader could allocate that much before seeing the file is four bytes long.
    const std::string path = dataFile("huge_header_len.bin");
    const auto image = readFile(path);
    ASSERT_EQ(image.size(), 4u);
    // le32 reads the four bytes little-endian.
    const int claimed = le32(image.data());
    ASSERT_EQ(claimed, 2000000000);

    // Every case must be refused. They are: the claimed length with room for a trailer; a distance
    // equal to the length; the largest length under the cap, which is still longer than the 4-byte
    // file; and one past the cap.
    const struct {
        int length;
        int64_t distance;
    } cases[] = {
        {claimed, int64_t(claimed) + 256},
        {claimed, int64_t(claimed)},
        {int(container::kMaxHeaderLength), container::kMaxHeaderLength + 256}, // within the cap
        {int(container::kMaxHeaderLength) + 1, 4},
    };
    // While the cases run, address space is held at 256 << 20 = 268435456 bytes, far below the
    // 2,000,000,000 bytes claimed.
    ScopedAddressSpaceLimit limit(256u << 20);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " at " + std::to_string(c.distance));
        HeaderDocument doc;
        EXPECT_FALSE(doc.readFromFileTail(path, c.length, c.distance));
        EXPECT_FALSE(doc.readFromBuffer(image.data(), int64_t(image.size()), c.length, c.distance));
    }
}
