// The packed body layout of segment uploads, checked byte for byte and by rebuilding the part
// files with the segment stand-in's parser.
#include "UpLoad/curlmanager.h"
#include "segment_service.h"
#include "uploadtestutil.h"

#include <QFile>

#include <map>

namespace {

using kxtest::SegmentService;

// makeParts writes one pattern file per size and keeps the bytes in contents_ for comparison.
// body(n) names the nth packed body under the fixture's pieces_ directory.
class PackPartsTest : public UploadTest {
protected:
    QVector<UploadPart> makeParts(const std::vector<size_t> &sizes)
    {
        QVector<UploadPart> parts;
        contents_.clear();
        for (size_t i = 0; i < sizes.size(); ++i) {
            // Each part uses a different pattern seed, i + 3. A payload credited to the wrong part
            // therefore changes the rebuilt bytes.
            contents_.push_back(pattern(sizes[i], static_cast<unsigned>(i + 3)));
            UploadPart p;
            p.path = QString::fromStdString(dataFile("seg" + std::to_string(i) + ".ts", contents_.back()));
            p.size = static_cast<qint64>(sizes[i]);
            parts.push_back(p);
        }
        return parts;
    }

    std::string body(int n) const { return pieces_ + "/body" + std::to_string(n) + ".part"; }

    std::vector<std::string> contents_;
};

TEST_F(PackPartsTest, WritesTheRecordLayoutByteForByte)
{
    const std::string a = "abc";
    const std::string b = "de";
    QVector<UploadPart> parts(2);
    parts[0].path = QString::fromStdString(dataFile("a", a));
    parts[0].size = 3;
    parts[1].path = QString::fromStdString(dataFile("b", b));
    parts[1].size = 2;
    qint64 index = 0;
    bool done = false;
    ASSERT_TRUE(
        CurlManager::instance()->packParts(QString::fromStdString(body(0)), &parts, 100, &index, 7, false, &done));

    const std::string expected = std::string("KXSP\0\0\0\x07", 8)
                                 + std::string("\0\0\x27\x10\0\0\0\x03\0\0\0\x03\0\0\0\0", 16) + a
                                 + std::string("\0\0\0\0\0\0\0\x02\0\0\0\x02\0\0\0\0", 16) + b;
    EXPECT_EQ(readFile(body(0)), expected);
    EXPECT_TRUE(done);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(parts[0].offset, 3);
    EXPECT_EQ(parts[0].counter, 1);
    EXPECT_EQ(parts[1].offset, 2);
    EXPECT_EQ(parts[1].counter, 1);
}

struct PackCase {
    const char *name;
    std::vector<size_t> sizes;
    qint64 blockSize;
    bool imageMode;
    int expectedBodies;
};

class PackPartsCases : public PackPartsTest, public ::testing::WithParamInterface<PackCase> {};

// packParts is called until done, one body per call. Each body is parsed back, and its records are
// credited to their parts by tag; in image mode every tag is 0. A part's records must be numbered
// 0, 1, 2 and so on, and their payloads joined must equal the file.
TEST_P(PackPartsCases, BodiesRebuildEveryPartAndStayWithinTheBlockSize)
{
    const PackCase &c = GetParam();
    QVector<UploadPart> parts = makeParts(c.sizes);
    qint64 index = 0;
    bool done = false;
    int bodies = 0;
    std::map<size_t, std::string> rebuilt;
    std::map<size_t, uint32_t> counters;
    size_t imagePart = 0;
    while (!done) {
        // Keeps a packing loop that never sets done from hanging the test.
        ASSERT_LT(bodies, 100000) << "packing does not end";
        const std::string path = body(bodies);
        ASSERT_TRUE(CurlManager::instance()->packParts(QString::fromStdString(path), &parts, c.blockSize, &index, 3,
                                                       c.imageMode, &done));
        const std::string data = readFile(path);
        ASSERT_LE(static_cast<qint64>(data.size()), c.blockSize);
        SegmentService::Body parsed;
        std::vector<std::string> payloads;
        std::string why;
        ASSERT_TRUE(SegmentService::parseBody(data, &parsed, &payloads, &why)) << why;
        EXPECT_EQ(parsed.magic, c.imageMode ? "IMAG" : "KXSP");
        EXPECT_EQ(parsed.group, 3u);
        ASSERT_FALSE(parsed.records.empty());
        for (size_t r = 0; r < parsed.records.size(); ++r) {
            const auto &rec = parsed.records[r];
            size_t part = 0;
            if (c.imageMode) {
                EXPECT_EQ(rec.tag, 0u);
                // In image mode the tag is always 0, so a counter of 0 after the current part
                // already has data marks the start of the next part.
                if (rec.counter == 0 && rebuilt.count(imagePart))
                    ++imagePart;
                part = imagePart;
            } else {
                part = rec.tag == 10000 ? 0 : rec.tag + 1;
            }
            ASSERT_LT(part, c.sizes.size());
            EXPECT_EQ(rec.size, c.sizes[part]);
            EXPECT_EQ(rec.counter, counters[part]) << "records of a part are numbered 0, 1, 2 ...";
            ++counters[part];
            rebuilt[part] += payloads[r];
        }
        ++bodies;
    }
    // For example, with SmallestBlockSize the 21-byte budget fits one record with 5 data bytes per
    // body. The 12-byte part needs 5, 5 and 2 bytes. The third body then has 3 bytes left, so the
    // second part goes into a fourth body.
    EXPECT_EQ(bodies, c.expectedBodies);
    EXPECT_EQ(index, static_cast<qint64>(c.sizes.size()));
    for (size_t i = 0; i < c.sizes.size(); ++i) {
        EXPECT_EQ(rebuilt[i], contents_[i]) << "part " << i;
        EXPECT_EQ(parts[static_cast<int>(i)].offset, static_cast<qint64>(c.sizes[i]));
        EXPECT_EQ(parts[static_cast<int>(i)].counter, static_cast<qint64>(counters[i]));
        // The caller's files are read, never removed.
        EXPECT_TRUE(QFile::exists(parts[static_cast<int>(i)].path));
    }
}

// Body budget: B - 8, each record costs 16 and is only started above 20 bytes of budget.
INSTANTIATE_TEST_SUITE_P(Layouts, PackPartsCases,
                         ::testing::Values(PackCase{"OneSmallPart", {10}, 1000, false, 1},
                                           PackCase{"SeveralPartsInOneBody", {10, 20, 30}, 1000, false, 1},
                                           // 1000 - 8 - 16 = 976 data bytes fill the first body exactly.
                                           PackCase{"PartFillsOneBodyExactly", {976}, 1000, false, 1},
                                           PackCase{"PartContinuesInLaterBodies", {2500}, 1000, false, 3},
                                           PackCase{"EmptyPartGetsOneRecord", {0, 5}, 1000, false, 1},
                                           PackCase{"SmallestBlockSize", {12, 3}, 29, false, 4},
                                           PackCase{"ImageMode", {300, 1200}, 1000, true, 2}),
                         [](const ::testing::TestParamInfo<PackCase> &info) { return std::string(info.param.name); });

TEST_F(PackPartsTest, RecordIsNotStartedWithTwentyBytesOrLessLeft)
{
    // 8 header + 16 + 52 data leaves 24 in a body of 100; the next record has 24 - 16 = 8.
    // With 68 data bytes 8 + 16 + 68 = 92 leaves exactly 8 (≤ 20): the second part waits.
    QVector<UploadPart> parts = makeParts({68, 10});
    qint64 index = 0;
    bool done = false;
    ASSERT_TRUE(
        CurlManager::instance()->packParts(QString::fromStdString(body(0)), &parts, 100, &index, 0, false, &done));
    // Only the first part fits, so index stops at 1 and done stays false for the next call.
    EXPECT_EQ(readFile(body(0)).size(), 92u);
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(done);
}

// A part file that cannot be opened makes packParts fail, and done stays false.
TEST_F(PackPartsTest, MissingPartFileFails)
{
    QVector<UploadPart> parts = makeParts({10});
    parts[0].path = QString::fromStdString(data_ + "/absent.ts");
    qint64 index = 0;
    bool done = false;
    EXPECT_FALSE(
        CurlManager::instance()->packParts(QString::fromStdString(body(0)), &parts, 1000, &index, 0, false, &done));
    EXPECT_FALSE(done);
}

// A block of 28 leaves a budget of exactly 20, which is not above 20. No record can be started, so
// packing is refused and the part's offset is left at 0.
TEST_F(PackPartsTest, BlockSizeWithoutRoomForARecordIsRefused)
{
    QVector<UploadPart> parts = makeParts({10});
    qint64 index = 0;
    bool done = false;
    EXPECT_FALSE(
        CurlManager::instance()->packParts(QString::fromStdString(body(0)), &parts, 28, &index, 0, false, &done));
    EXPECT_EQ(parts[0].offset, 0);
}

} // namespace
