/*
 * Exercises the KX6 container path end to end. A job text is built as JSON and handed to initKX6
 * on a KXEncrypt subclass, then encryptKX6 writes a container. The support helpers split that
 * container, decode its base64 header and decipher its payload with the first 32 key characters.
 * Recorder captures each progress report so its count and values can be checked, and it can call
 * cancelKX6 from inside a report to stop a run part way. Other tests drive kx::EncryptLibV6
 * directly for job validation, defaults and error texts, and EncryptDefault for block-only
 * enciphering.
 */
#include "encrypt/encryptlibv6.h"
#include "encrypt/kxencrypt.h"

#include "encrypt_test_support.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <thread>

using namespace enctest;

namespace {

// Only the first 32 characters key AES-256, and the tests decipher with kKey.substr(0, 32), so the
// tail after them must not change the result.
const std::string kKey = "k6k6k6k6k6k6k6k6k6k6k6k6k6k6k6k6-rest-is-ignored";

// One recorded progress report: the output path, and the current and total counts exactly as the
// engine passed them.
struct Progress {
    std::string path;
    int64_t current, total;
};

// A user of the facade that records what the KX6 engine reports.
class Recorder : public KXEncrypt {
public:
    // Stores every KX6 report. When cancelAfter is positive and equals this report's ordinal, it
    // requests a stop, so with cancelAfter = 3 the third report cancels the run.
    void kx6Progress(const char *outPath, int64_t current, int64_t total) override
    {
        calls.push_back({outPath, current, total});
        if (cancelAfter > 0 && int(calls.size()) == cancelAfter)
            cancelKX6();
    }
    // The KX4A, KX8 and block-key hooks are not exercised here, and returning true keeps any such
    // run going.
    bool kx4aProgress(const std::string &, int64_t, int64_t, int) override { return true; }
    bool kx8Progress(const std::string &, int64_t, int64_t) override { return true; }
    void kx8BlockKey(std::string &, const std::string &, int64_t, int64_t, int64_t) override {}

    std::vector<Progress> calls;
    // Zero or less means never cancel.
    int cancelAfter = 0;
};

// Builds a styled job with all six members the check requires, plus busi_tag 2019 and
// video_version 2001, which the container fields must carry. The size becomes video_filesize,
// which the header must echo back.
std::string jobText(const std::string &in, const std::string &out, int64_t size)
{
    Json::Value job;
    job["busi_id"] = 77;
    job["video_id"] = "1234";
    job["video_name"] = "第一课.mp4";
    job["video_dis"] = "brif";
    job["video_in"] = in;
    job["video_out"] = out;
    job["video_version"] = 2001;
    job["busi_tag"] = 2019;
    job["video_filesize"] = Json::Int64(size);
    job["course_id"] = 1234;
    job["video_uuid"] = "0f8fad5b-d9cb-469f-a165-70867728950e";
    return job.toStyledString();
}

// Decodes the base64 header of a split container and parses it. On a parse failure the value stays
// null, so member lookups yield defaults.
Json::Value headerOf(const Parts &p)
{
    Json::Value v;
    Json::Reader().parse(unbase64(p.header), v);
    return v;
}

} // namespace

TEST(KX6, ContainersDecryptBackToTheInput)
{
    ScratchDir dir;
    // Covers empty, sub-block, exactly one 40960-byte chunk, an exact multiple of 262144, and a
    // multi-megabyte input, each also used as its random seed.
    for (size_t size : {size_t(0), size_t(100), size_t(40960), size_t(262144 * 2), size_t(10000000)}) {
        SCOPED_TRACE(size);
        const auto input = randomBytes(size, uint32_t(size));
        writeFile(dir.file("视频.mp4"), input);
        Recorder r;
        ASSERT_TRUE(r.initKX6(jobText(dir.file("视频.mp4"), dir.file("视频.kx"), int64_t(size))));
        ASSERT_TRUE(r.encryptKX6(kKey.c_str())) << r.kx6ErrorString();

        Parts p = splitContainer(readFile(dir.file("视频.kx")));
        ASSERT_TRUE(p.ok);
        // The payload is padded up to whole 16-byte blocks: 100 bytes give 112, and 0 gives 0.
        EXPECT_EQ(p.payload.size(), (size + 15) / 16 * 16);
        EXPECT_EQ(p.busiTag, 2019);
        EXPECT_EQ(p.second, 2001);
        // The KX6 header text is stored with a trailing NUL.
        EXPECT_EQ(p.header.back(), '\0');
        const Json::Value header = headerOf(p);
        ASSERT_EQ(header["video_filesize"].asInt64(), int64_t(size));
        decipher(p.payload, 0, p.payload.size(), kKey.substr(0, 32));
        // Padding is cut using the size recorded in the header, not the loop's own size.
        p.payload.resize(size_t(header["video_filesize"].asInt64()));
        EXPECT_TRUE(p.payload == input);

        // One call per chunk (plus the 0-byte read when the size is a multiple of the chunk),
        // then (W, W).
        const int64_t w = int64_t((size + 15) / 16 * 16);
        // Example: 524288 bytes give 12 full chunks and a partial one, so 13 reports plus the
        // final (W, W). 40960 bytes give one full chunk and the empty read, so 2 plus 1.
        const size_t chunks = size / 40960 + 1;
        ASSERT_EQ(r.calls.size(), chunks + 1);
        EXPECT_EQ(r.calls.back().current, w);
        EXPECT_EQ(r.calls.back().total, w);
        // The last chunk report shows W - 1, one short of the padded size; for 100 bytes that is
        // 111.
        EXPECT_EQ(r.calls[chunks - 1].current, w - 1);
        // The first report carries the unpadded input size as its total, and the output path.
        EXPECT_EQ(r.calls.front().total, int64_t(size));
        EXPECT_EQ(r.calls.front().path, dir.file("视频.kx"));
    }
}

TEST(KX6, SmallInputsReportAsDescribedAndPadWithZeros)
{
    ScratchDir dir;
    const auto input = randomBytes(100, 5);
    writeFile(dir.file("in"), input);
    Recorder r;
    ASSERT_TRUE(r.initKX6(jobText(dir.file("in"), dir.file("out"), 100)));
    ASSERT_TRUE(r.encryptKX6(kKey.c_str()));
    ASSERT_EQ(r.calls.size(), 2u);
    // For 100 bytes there is one chunk report (111, 100), then the final (112, 112).
    EXPECT_EQ(r.calls[0].current, 111);
    EXPECT_EQ(r.calls[0].total, 100);
    EXPECT_EQ(r.calls[1].current, 112);
    EXPECT_EQ(r.calls[1].total, 112);
    Parts p = splitContainer(readFile(dir.file("out")));
    decipher(p.payload, 0, p.payload.size(), kKey.substr(0, 32));
    // After deciphering, the 12 bytes beyond the input are zeros.
    EXPECT_EQ(std::vector<uint8_t>(p.payload.begin() + 100, p.payload.end()), std::vector<uint8_t>(12, 0));

    Recorder empty;
    writeFile(dir.file("empty"), {});
    ASSERT_TRUE(empty.initKX6(jobText(dir.file("empty"), dir.file("out0"), 0)));
    ASSERT_TRUE(empty.encryptKX6(kKey.c_str()));
    ASSERT_EQ(empty.calls.size(), 2u);
    // An empty input still yields a chunk report at W - 1 = -1, then a final report at 0.
    EXPECT_EQ(empty.calls[0].current, -1);
    EXPECT_EQ(empty.calls[0].total, 0);
    EXPECT_EQ(empty.calls[1].current, 0);
    const Parts e = splitContainer(readFile(dir.file("out0")));
    EXPECT_TRUE(e.payload.empty());
    // With no payload the file is just the header plus 256 more bytes.
    EXPECT_EQ(readFile(dir.file("out0")).size(), size_t(e.headerLength) + 256);
}

TEST(KX6, JobCheckReportsTheFirstMissingMemberAndAddsDefaults)
{
    kx::EncryptLibV6 lib;
    // This job lacks both busi_id and video_out. busi_id is reported because it comes first in the
    // check's order, and the extra member is ignored.
    ASSERT_TRUE(lib.init(R"({"video_id": "1", "video_name": "n", "video_dis": "d",
                             "video_in": "/nonexistent", "other": 1})"));
    EXPECT_FALSE(lib.encrypt(kKey.c_str()));
    EXPECT_EQ(lib.lastError(), "lack of busi_id field");
    // Defaults such as busi_tag are added to the job only once the check passes.
    EXPECT_FALSE(lib.encryptor()->job().hasMember("busi_tag")) << "no defaults after a failure";

    const struct {
        const char *drop;
        const char *message;
    } cases[] = {
        {"video_id", "lack of video_id field"},   {"video_name", "lack of video_name field"},
        {"video_dis", "lack of video_dis field"}, {"video_in", "lack of video_in field"},
        {"video_out", "lack of video_out field"},
    };
    // Each case removes one required member from a complete job. init still succeeds on the reused
    // library because the check runs in encrypt.
    for (const auto &c : cases) {
        Json::Value job;
        Json::Reader().parse(jobText("/in", "/out", 1), job);
        job.removeMember(c.drop);
        ASSERT_TRUE(lib.init(job.toStyledString()));
        EXPECT_FALSE(lib.encrypt(kKey.c_str()));
        EXPECT_EQ(lib.lastError(), c.message);
    }

    ScratchDir dir;
    writeFile(dir.file("in"), randomBytes(10, 1));
    // Exactly the six required members, so every default shows up in the output.
    const std::string minimal = std::string(R"({"busi_id": 1, "video_id": "1", "video_name": "n",
        "video_dis": "d", "video_in": ")")
                                + dir.file("in") + R"(", "video_out": ")" + dir.file("out") + R"("})";
    ASSERT_TRUE(lib.init(minimal));
    ASSERT_TRUE(lib.encrypt(kKey.c_str())) << lib.lastError();
    const Parts p = splitContainer(readFile(dir.file("out")));
    // Without busi_tag and video_version, the container fields default to 2018 and 2000.
    EXPECT_EQ(p.busiTag, 2018);
    EXPECT_EQ(p.second, 2000);
    const Json::Value h = headerOf(p);
    // The six given members plus thirteen added defaults.
    EXPECT_EQ(h.size(), 6u + 13u);
    EXPECT_EQ(h["video_version"].asInt64(), 2000);
    EXPECT_EQ(h["busi_tag"].asInt64(), 2018);
    // video_img defaults to an empty string rather than null, and video_width to -1.
    EXPECT_TRUE(h["video_img"].isString());
    EXPECT_EQ(h["video_img"].asString(), "");
    EXPECT_EQ(h["video_width"].asInt64(), -1);
    EXPECT_EQ(h["video_app_version"].asString(), "1.0.0");
    EXPECT_EQ(h["video_app_type"].asString(), "windows");
    EXPECT_EQ(h["app_author"].asString(), EncryptDefault().author());
    EXPECT_EQ(h["video_ad_url"].asString(), kx6::kMakerWebAddress);
}

TEST(KX6, UncheckedMembersPassThroughAndBusiTagKeepsItsLow32Bits)
{
    ScratchDir dir;
    writeFile(dir.file("in"), randomBytes(50, 2));
    Json::Value job;
    Json::Reader().parse(jobText(dir.file("in"), dir.file("out"), 50), job);
    // 2^32 + 2000: the container's 32-bit field keeps 2000, while the header JSON keeps the full
    // 64-bit value.
    job["busi_tag"] = Json::Int64((int64_t(1) << 32) + 2000);
    kx::EncryptLibV6 lib;
    ASSERT_TRUE(lib.init(job.toStyledString()));
    ASSERT_TRUE(lib.encrypt(kKey.c_str()));
    const Parts p = splitContainer(readFile(dir.file("out")));
    EXPECT_EQ(p.busiTag, 2000);
    const Json::Value h = headerOf(p);
    // Members the check does not look at, course_id and video_uuid, are copied into the header
    // unchanged.
    EXPECT_EQ(h["course_id"].asInt(), 1234);
    EXPECT_EQ(h["video_uuid"].asString(), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(h["busi_tag"].asInt64(), (int64_t(1) << 32) + 2000);
}

TEST(KX6, FailuresGiveFalseWithTheirTexts)
{
    ScratchDir dir;
    writeFile(dir.file("in"), randomBytes(1000, 3));
    Recorder r;

    EXPECT_FALSE(r.encryptKX6(kKey.c_str())) << "no job yet";
    EXPECT_FALSE(r.initKX6("{ not json"));
    EXPECT_EQ(r.kx6ErrorString(), "json format error .");
    // A rejected job text leaves later encrypt calls failing with the same message.
    EXPECT_FALSE(r.encryptKX6(kKey.c_str()));
    EXPECT_EQ(r.kx6ErrorString(), "json format error .");

    ASSERT_TRUE(r.initKX6(jobText(dir.file("missing"), dir.file("out"), 1)));
    EXPECT_FALSE(r.encryptKX6(kKey.c_str()));
    EXPECT_EQ(r.kx6ErrorString(), "can not open input file");

    ASSERT_TRUE(r.initKX6(jobText(dir.file("in"), dir.file("no/such/dir/out"), 1)));
    EXPECT_FALSE(r.encryptKX6(kKey.c_str()));
    EXPECT_EQ(r.kx6ErrorString(), "can not open out file");

    // A key text too short to key AES-256 is refused before any file is written.
    ASSERT_TRUE(r.initKX6(jobText(dir.file("in"), dir.file("short"), 1000)));
    // 31 characters, one short of the 32 needed.
    EXPECT_FALSE(r.encryptKX6("0123456789abcdef0123456789abcde"));
    EXPECT_FALSE(r.kx6ErrorString().empty());
    EXPECT_TRUE(readFile(dir.file("short")).empty());

    // A full disk and an unreadable input are failures, not short containers.
    ASSERT_TRUE(r.initKX6(jobText(dir.file("in"), "/dev/full", 1000)));
    EXPECT_FALSE(r.encryptKX6(kKey.c_str()));
    EXPECT_EQ(r.kx6ErrorString(), "write out file failed");
    // A directory opens as input but reading it fails.
    ASSERT_TRUE(r.initKX6(jobText(dir.path(), dir.file("out"), 1000)));
    EXPECT_FALSE(r.encryptKX6(kKey.c_str()));
    EXPECT_EQ(r.kx6ErrorString(), "read input file failed");
}

TEST(KX6, AStopLeavesHeaderAndTrailerAndIsNotAFailure)
{
    ScratchDir dir;
    writeFile(dir.file("in"), randomBytes(40960 * 10, 4));
    Recorder r;
    ASSERT_TRUE(r.initKX6(jobText(dir.file("in"), dir.file("out"), 40960 * 10)));
    // Cancelling before the run skips the chunk loop entirely: the payload is empty and only the
    // final report is made.
    r.cancelKX6();
    ASSERT_TRUE(r.encryptKX6(kKey.c_str()));
    Parts p = splitContainer(readFile(dir.file("out")));
    ASSERT_TRUE(p.ok);
    EXPECT_TRUE(p.payload.empty());
    EXPECT_EQ(r.calls.size(), 1u);
    // The stop stays: a second run on the same job skips the loop again.
    ASSERT_TRUE(r.encryptKX6(kKey.c_str()));
    EXPECT_TRUE(splitContainer(readFile(dir.file("out"))).payload.empty());

    Recorder mid;
    // The third report cancels, so three 40960-byte chunks reach the file.
    mid.cancelAfter = 3;
    ASSERT_TRUE(mid.initKX6(jobText(dir.file("in"), dir.file("out"), 40960 * 10)));
    ASSERT_TRUE(mid.encryptKX6(kKey.c_str()));
    EXPECT_EQ(splitContainer(readFile(dir.file("out"))).payload.size(), 3u * 40960);
}

TEST(KX6, CancelFromAnotherThreadEndsTheRun)
{
    ScratchDir dir;
    const size_t size = 64 * 1024 * 1024;
    writeFile(dir.file("in"), std::vector<uint8_t>(size, 0x5A));
    // Each report is stretched by 200 microseconds, so the 64 MiB run (about 1639 reports) lasts
    // long enough for the other thread to cancel it mid-run.
    class Slow : public Recorder {
    public:
        void kx6Progress(const char *p, int64_t c, int64_t t) override
        {
            started = true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            Recorder::kx6Progress(p, c, t);
        }
        // Atomic because the stopper thread polls it while the encrypting thread sets it.
        std::atomic<bool> started{false};
    } r;
    ASSERT_TRUE(r.initKX6(jobText(dir.file("in"), dir.file("out"), int64_t(size))));
    std::thread stopper([&] {
        while (!r.started)
            std::this_thread::yield();
        r.cancelKX6();
    });
    // A cancel from another thread still counts as success.
    EXPECT_TRUE(r.encryptKX6(kKey.c_str()));
    stopper.join();
    const Parts p = splitContainer(readFile(dir.file("out")));
    ASSERT_TRUE(p.ok);
    EXPECT_LT(p.payload.size(), size);
}

TEST(EncryptDefault, EnciphersOnlyWholeBlocks)
{
    EncryptDefault cipher;
    const auto in = randomBytes(20, 9);
    std::vector<uint8_t> out(20, 0xAB);
    // 20 bytes: only the first 16-byte block is enciphered, and the last 4 keep the 0xAB fill.
    ASSERT_TRUE(cipher.encrypt(in.data(), 20, out.data(), kKey.c_str()));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 16, out.end()), std::vector<uint8_t>(4, 0xAB));
    std::vector<uint8_t> first(out.begin(), out.begin() + 16);
    decipher(first, 0, 16, kKey.substr(0, 32));
    EXPECT_EQ(first, std::vector<uint8_t>(in.begin(), in.begin() + 16));

    std::vector<uint8_t> untouched(16, 0xCD);
    // A short key is refused before the output buffer is touched.
    EXPECT_FALSE(cipher.encrypt(in.data(), 16, untouched.data(), "short"));
    EXPECT_EQ(untouched, std::vector<uint8_t>(16, 0xCD));
    // buildKey yields 32 characters, enough to key AES-256.
    EXPECT_EQ(cipher.buildKey("a", "b", 1, 2).size(), 32u);
}

TEST(KX6, DeeplyNestedJobTextIsAFormatErrorNotACrash)
{
    // The header document of a crafted container, handed over as a job text.
    const Parts p = splitContainer(readFile(dataFile("deep_header.kx6")));
    ASSERT_TRUE(p.ok);
    // The decoded header text of the data file has over 2000 characters of nesting. As a job text
    // it must come back as a format error, and encrypt must then fail.
    const std::string deep = unbase64(p.header);
    ASSERT_GT(deep.size(), 2000u);
    Recorder r;
    EXPECT_FALSE(r.initKX6(deep));
    EXPECT_EQ(r.kx6ErrorString(), "json format error .");
    EXPECT_FALSE(r.encryptKX6(kKey.c_str()));
}
