/*
 * Drives the KX8 and KX4A split-block engines through the KXEncrypt facade. Split stands in for
 * the caller: it records every progress call, can refuse from the n-th call on, and hands out
 * per-block KX8 keys while counting requests per index. Each run's container is split, and
 * decipherBlocks rebuilds the input block by block. For KX8 a block's key is the MD5 hex of the
 * user key plus the decimal index; for KX4A it is derived from a base text and an operator string.
 * Checks cover block layout, key-request order, progress totals and the negative result codes.
 */
#include "encrypt/kxencrypt.h"
#include "encrypt/splitenc.h"

#include "encrypt_test_support.h"

#include <gtest/gtest.h>

#include <map>

using namespace enctest;

namespace {

// One progress report: overall total, amount done, and the result code, which is 0 for KX8
// reports.
struct Call {
    int64_t total, done;
    int code;
};

// A facade user that hands out a key per block index and records every call.
class Split : public KXEncrypt {
public:
    void kx6Progress(const char *, int64_t, int64_t) override {}
    // Records the call and answers by the refuseFrom rule, which KX8 shares.
    bool kx4aProgress(const std::string &, int64_t total, int64_t done, int code) override
    {
        calls.push_back({total, done, code});
        return answer(int(calls.size()));
    }
    bool kx8Progress(const std::string &name, int64_t total, int64_t done) override
    {
        EXPECT_EQ(name, "job-1");
        calls.push_back({total, done, 0});
        return answer(int(calls.size()));
    }
    // Counts requests per index and keeps the last count and size seen. With giveKeys false it
    // returns an empty key, which ends the run with -99.
    void kx8BlockKey(std::string &key, const std::string &name, int64_t blockCount, int64_t blockSize,
                     int64_t blockIndex) override
    {
        EXPECT_EQ(name, "job-1");
        asked[blockIndex]++;
        lastCount = blockCount;
        lastSize = blockSize;
        key = giveKeys ? userKey(blockIndex) : std::string();
    }
    // Distinct per index: index 2 gives user-key-14.
    static std::string userKey(int64_t index) { return "user-key-" + std::to_string(index * 7); }

    // With refuseFrom 2, call 1 answers true and calls 2 onward answer false.
    bool answer(int n) const { return refuseFrom == 0 || n < refuseFrom; }

    std::vector<Call> calls;
    std::map<int64_t, int> asked;
    int64_t lastCount = -1, lastSize = -1;
    bool giveKeys = true;
    int refuseFrom = 0; // the n-th progress call and all later ones answer false
};

// The exact bytes are compared with the stored header, so the text must be rebuilt identically.
std::string headerFor(int64_t size)
{
    return "{\n   \"video_filesize\" : " + std::to_string(size) + "\n}\n";
}

// Size split into n + 1 parts, rounded down to whole 262144-byte chunks, never below one chunk.
// Example: 10000000 with n = 6 gives 1428571, rounded down to 1310720.
int64_t expectedBlockSize(int64_t size, int64_t n)
{
    int64_t bs = size / (n + 1) / 262144 * 262144;
    return bs < 262144 ? 262144 : bs;
}

} // namespace

TEST(KX8, ContainersDecryptBackWithOneKeyRequestPerBlock)
{
    // n is a / b. 10000000 bytes in 1310720-byte blocks need 8 blocks, the last partial, and an
    // empty input has no blocks.
    const struct {
        int64_t size;
        int a, b;
        int64_t blockSize, blockCount;
    } cases[] = {
        {10000000, 3600, 600, 1310720, 8}, {100000, 3600, 600, 262144, 1}, {100, 1, 1, 262144, 1},
        {262144 * 4, 3, 1, 262144, 4},     {0, 5, 1, 262144, 0},
    };
    ScratchDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        const auto input = randomBytes(size_t(c.size), uint32_t(c.size + 1));
        writeFile(dir.file("输入.mp4"), input);
        Split s;
        ASSERT_TRUE(s.initKX8(2019, 2001, dir.file("输入.mp4"), dir.file("输出.kx"), headerFor(c.size)));
        ASSERT_EQ(s.encryptKX8("job-1", c.a, c.b), 0);
        // A successful run leaves the engine reporting itself as running.
        EXPECT_TRUE(s.isKX8Running());
        EXPECT_EQ(s.lastSize, c.blockSize);
        EXPECT_EQ(s.lastCount, c.blockCount);
        EXPECT_EQ(expectedBlockSize(c.size, c.a / c.b), c.blockSize);

        // Every index once; a size that is a whole number of chunks also asks for the index
        // of the final empty read.
        std::map<int64_t, int> want;
        for (int64_t i = 0; i < c.blockCount; ++i)
            want[i] = 1;
        // For 1048576 bytes in 262144-byte blocks the extra request is index 4; for 0 bytes it is
        // index 0.
        if (c.size % 262144 == 0)
            want[c.size / c.blockSize]++;
        EXPECT_EQ(s.asked, want);

        Parts p = splitContainer(readFile(dir.file("输出.kx")));
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.busiTag, 2019);
        EXPECT_EQ(p.second, 2001);
        EXPECT_EQ(p.header, headerFor(c.size)) << "the header is written as given, no NUL";
        // Each block's cipher key is the MD5 hex of the user key followed by the decimal block
        // index.
        const auto plain = decipherBlocks(p.payload, c.size, c.blockSize, [](int64_t index) {
            return md5Hex(Split::userKey(index) + std::to_string(index));
        });
        EXPECT_TRUE(plain == input);

        // Totals count the payload, the header and 256 more bytes, and the last call reaches that
        // total.
        const int64_t total = c.size + int64_t(headerFor(c.size).size()) + 256;
        ASSERT_FALSE(s.calls.empty());
        for (const auto &call : s.calls) {
            EXPECT_EQ(call.total, total);
            EXPECT_LE(call.done, total);
        }
        EXPECT_EQ(s.calls.back().done, total);
    }
}

TEST(KX8, BlockKeyOfAnIndexAppendsItsDecimalDigits)
{
    ScratchDir dir;
    const int64_t size = 262144 * 13;
    const auto input = randomBytes(size_t(size), 1);
    writeFile(dir.file("in"), input);
    // Gives the same user key for every block, so only the appended index tells blocks apart.
    class Fixed : public Split {
    public:
        void kx8BlockKey(std::string &key, const std::string &, int64_t, int64_t, int64_t) override { key = "abc"; }
    } s;
    ASSERT_TRUE(s.initKX8(1, 1, dir.file("in"), dir.file("out"), "h"));
    ASSERT_EQ(s.encryptKX8("job-1", 12, 1), 0); // 13 blocks of one chunk each
    Parts p = splitContainer(readFile(dir.file("out")));
    // Block 12 deciphers with the digest of abc12, and block 0 with that of abc0.
    std::vector<uint8_t> block12(p.payload.begin() + 12 * 262144, p.payload.begin() + 13 * 262144);
    decipher(block12, 0, block12.size(), md5Hex("abc12"));
    EXPECT_TRUE(block12 == std::vector<uint8_t>(input.begin() + 12 * 262144, input.end()));
    std::vector<uint8_t> block0(p.payload.begin(), p.payload.begin() + 262144);
    decipher(block0, 0, block0.size(), md5Hex("abc0"));
    EXPECT_TRUE(block0 == std::vector<uint8_t>(input.begin(), input.begin() + 262144));
}

TEST(KX8, RefusalsAndFailuresEndWithTheirCodes)
{
    ScratchDir dir;
    writeFile(dir.file("in"), randomBytes(262144 * 3, 2));

    { // The first progress call refused: one chunk, no header or trailer, not running.
        Split s;
        // Refusing the first report stops after one chunk, leaving only its 262144 bytes in the
        // file.
        s.refuseFrom = 1;
        s.initKX8(1, 1, dir.file("in"), dir.file("out"), "header");
        EXPECT_EQ(s.encryptKX8("job-1", 1, 1), -103);
        EXPECT_FALSE(s.isKX8Running());
        EXPECT_EQ(readFile(dir.file("out")).size(), 262144u);
    }
    { // Refused in the middle, but the final call answers true: running again.
        Split s;
        s.refuseFrom = 2;
        s.initKX8(1, 1, dir.file("in"), dir.file("out"), "header");
        EXPECT_EQ(s.encryptKX8("job-1", 1, 1), -103);
        EXPECT_FALSE(s.isKX8Running());
    }
    { // No key from the user.
        Split s;
        // Without a user key the run fails with -99 before anything is written.
        s.giveKeys = false;
        s.initKX8(1, 1, dir.file("in"), dir.file("out"), "header");
        EXPECT_EQ(s.encryptKX8("job-1", 1, 1), -99);
        EXPECT_TRUE(readFile(dir.file("out")).empty());
    }
    { // Missing input: -100 and one call (0, 0).
        Split s;
        EXPECT_FALSE(s.isKX8Running());
        s.initKX8(1, 1, dir.file("missing"), dir.file("out"), "header");
        EXPECT_EQ(s.encryptKX8("job-1", 1, 1), -100);
        ASSERT_EQ(s.calls.size(), 1u);
        EXPECT_EQ(s.calls[0].total, 0);
        EXPECT_EQ(s.calls[0].done, 0);
    }
    {
        Split s;
        // An output inside a missing directory gives -101.
        s.initKX8(1, 1, dir.file("in"), dir.file("nodir/out"), "header");
        EXPECT_EQ(s.encryptKX8("job-1", 1, 1), -101);
    }
    { // A full disk and an unreadable input.
        Split s;
        s.initKX8(1, 1, dir.file("in"), "/dev/full", "header");
        EXPECT_EQ(s.encryptKX8("job-1", 1, 1), splitenc::kIoFailed);
        // A directory opens as input but cannot be read.
        s.initKX8(1, 1, dir.path(), dir.file("out"), "header");
        EXPECT_EQ(s.encryptKX8("job-1", 1, 1), splitenc::kIoFailed);
    }
    { // No block layout exists for b = 0 or a / b = -1: refused before any division.
        Split s;
        s.initKX8(1, 1, dir.file("in"), dir.file("out2"), "header");
        EXPECT_EQ(s.encryptKX8("job-1", 5, 0), splitenc::kBadArguments);
        // 3 / -3 and 7 / -5 both truncate to -1, which would make n + 1 zero.
        EXPECT_EQ(s.encryptKX8("job-1", 3, -3), splitenc::kBadArguments);
        EXPECT_EQ(s.encryptKX8("job-1", 7, -5), splitenc::kBadArguments);
        // Refused arguments ask for no key and leave the file unwritten.
        EXPECT_TRUE(s.asked.empty());
        EXPECT_TRUE(readFile(dir.file("out2")).empty());
        // Not initialised at all.
        Split fresh;
        // Without initKX8 the call is refused the same way.
        EXPECT_EQ(fresh.encryptKX8("job-1", 1, 1), splitenc::kBadArguments);
    }
}

TEST(KX4A, ContainersDecryptBackWithDerivedKeys)
{
    ScratchDir dir;
    const std::string base = "base-键";
    const std::string ops = "+-*/x+";
    // Recomputes a block's KX4A key independently of the engine.
    const auto keyOfBlock = [&](int64_t index) {
        // The derivation, restated: seed from signed bytes, then the operators in order.
        int64_t seed = 0;
        // Bytes are summed as signed chars, so the UTF-8 bytes of the non-ASCII character count as
        // negative.
        for (char c : base)
            seed += static_cast<signed char>(c);
        // The derivation numbers blocks from 1, though they are indexed from 0.
        const int64_t block = index + 1;
        uint64_t v = uint64_t(seed);
        // Operators apply left to right, and characters other than + - * /, such as the x, are
        // skipped. Arithmetic wraps as unsigned 64-bit, except division, which is signed.
        for (char op : ops) {
            if (op == '+')
                v = v + uint64_t(block) + uint64_t(splitenc::kKX4AAddPlus);
            if (op == '-')
                v = v - uint64_t(block) + uint64_t(splitenc::kKX4AAddMinus);
            if (op == '*')
                v = v * uint64_t(block) + uint64_t(splitenc::kKX4AAddTimes);
            if (op == '/')
                v = uint64_t(int64_t(v) / block) + uint64_t(splitenc::kKX4AAddDivide);
        }
        // The key is the MD5 hex of the base, a dash and the signed decimal result.
        return md5Hex(base + "-" + std::to_string(int64_t(v)));
    };
    for (int64_t size : {int64_t(0), int64_t(16384), int64_t(3 * 1048576 + 5)}) {
        SCOPED_TRACE(size);
        const auto input = randomBytes(size_t(size), 3);
        writeFile(dir.file("in"), input);
        Split s;
        ASSERT_TRUE(s.initKX4A(42, dir.file("in"), dir.file("out"), headerFor(size)));
        ASSERT_TRUE(s.encryptKX4A("job-1", base, ops));
        EXPECT_TRUE(s.isKX4ARunning());
        ASSERT_FALSE(s.calls.empty());
        // The final report carries result code 0.
        EXPECT_EQ(s.calls.back().code, 0);

        Parts p = splitContainer(readFile(dir.file("out")));
        EXPECT_EQ(p.busiTag, 42);
        // The container's second field holds the KX4A mode constant.
        EXPECT_EQ(p.second, splitenc::kKX4AModeValue);
        EXPECT_TRUE(decipherBlocks(p.payload, size, splitenc::kKX4ABlockSize, keyOfBlock) == input);
    }
}

TEST(KX4A, RefusalEndsTheRunAndTheFinalCallCarriesTheCode)
{
    ScratchDir dir;
    writeFile(dir.file("in"), randomBytes(16384 * 4, 4));
    Split s;
    // Call 2 is refused, then one closing call carries -103, giving three calls.
    s.refuseFrom = 2;
    s.initKX4A(1, dir.file("in"), dir.file("out"), "h");
    EXPECT_FALSE(s.encryptKX4A("job-1", "base", "+"));
    ASSERT_EQ(s.calls.size(), 3u);
    EXPECT_EQ(s.calls[0].code, 0);
    EXPECT_EQ(s.calls.back().code, -103);
    EXPECT_FALSE(s.isKX4ARunning());

    Split missing;
    // A missing input gives a single call carrying -100.
    missing.initKX4A(1, dir.file("none"), dir.file("out"), "h");
    EXPECT_FALSE(missing.encryptKX4A("job-1", "base", "+"));
    ASSERT_EQ(missing.calls.size(), 1u);
    EXPECT_EQ(missing.calls[0].code, -100);
}

TEST(KX8, AKeyIsAskedForOnlyAfterThePreviousChunkWasReported)
{
    // Two blocks of four chunks. Refusing the report of the last chunk of block 0 must leave
    // block 1's key unasked (the program fetches keys from the service) and exactly four
    // chunks in the file, however far the writer has read or enciphered ahead.
    ScratchDir dir;
    writeFile(dir.file("in"), randomBytes(262144 * 8, 6));
    Split s;
    // n = 1 splits 2097152 bytes into two 1048576-byte blocks of four chunks each, and the fourth
    // report is refused.
    s.refuseFrom = 4;
    s.initKX8(1, 1, dir.file("in"), dir.file("out"), "h");
    EXPECT_EQ(s.encryptKX8("job-1", 1, 1), -103);
    EXPECT_EQ(s.lastSize, 262144 * 4);
    EXPECT_EQ(s.asked, (std::map<int64_t, int>{{0, 1}}));
    EXPECT_EQ(readFile(dir.file("out")).size(), 262144u * 4);

    // With a block per chunk every key waits for the report before it.
    Split each;
    each.refuseFrom = 2;
    each.initKX8(1, 1, dir.file("in"), dir.file("out"), "h");
    // n = 100 drops the block size to 262144, one chunk per block. Report 2 is refused after keys
    // 0 and 1 were asked, leaving two chunks written.
    EXPECT_EQ(each.encryptKX8("job-1", 100, 1), -103);
    EXPECT_EQ(each.asked, (std::map<int64_t, int>{{0, 1}, {1, 1}}));
    EXPECT_EQ(readFile(dir.file("out")).size(), 262144u * 2);
}
