// Every upload way end to end through share::UpLoad against its stand-in server: files of
// size 0, 1, exactly one piece and several pieces plus a remainder arrive byte-exact; a stop
// gives 42 and a later call resumes from the caller's state; a failed piece goes first.
#include "block_service.h"
#include "UpLoad/curlmanager.h"
#include "flow_server.h"
#include "segment_service.h"
#include "uploadtestutil.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

namespace {

using kxtest::BlockService;
using kxtest::FlowServer;
using kxtest::SegmentService;
using kxtest::UploadFault;
using kxtest::md5Hex;

// Fixture for the end-to-end tests of each upload way. It adds one engine object to UploadTest,
// whose SetUp gives fresh piece and data folders, an empty upload-service address and recorded
// waits, so each test sets only the hooks it needs.
class UploadWaysTest : public UploadTest {
protected:
    // gtest builds a new fixture for each test, so each test gets its own engine and no state held
    // inside share::UpLoad carries from one test to the next.
    share::UpLoad upload_;

    // Writes a file, making its folder first.
    static bool placeFile(const std::string &path, const std::string &data)
    {
        // mkpath runs first because writeFile opens with std::ofstream, which fails when the
        // folder is missing. The && skips the write when mkpath fails, and the result is then
        // false.
        return QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath()) && writeFile(path, data);
    }
};

// ---- all ways ----

TEST_F(UploadWaysTest, FileStoppedBeforeTheStartGives42Everywhere)
{
    // All three servers run together. The block way reads its address from the upload-service
    // hook, while the flow and segment ways read file.url, which the test switches between calls.
    FlowServer flow;
    BlockService blocks;
    SegmentService segments;
    ASSERT_TRUE(flow.start());
    ASSERT_TRUE(blocks.start());
    ASSERT_TRUE(segments.start());
    UploadEnv::setUploadServiceAddressHook([&blocks] { return blocks.uploadUrl(); });
    FakeUpFile file;
    // The stop flag is set before any call. Each way is therefore expected to check it before its
    // first request and to answer 42 with the stop message.
    file.stopped = true;
    file.path = dataFile("local.kx", pattern(5000));
    // The exact text every way is expected to leave in its error string on a stop.
    const std::string stop = "手动停止，上传失败";

    file.url = flow.uploadUrl();
    int splitIndex = 0;
    QString error;
    EXPECT_EQ(upload_.uploadSplit(&file, &splitIndex, &error, 0, "p"), 42);
    EXPECT_EQ(error.toStdString(), stop);
    // The caller's part index stays 0, so a later call would begin with the first part.
    EXPECT_EQ(splitIndex, 0);

    int blockIndex = 0;
    qint64 offset = 0;
    error.clear();
    // With 1000-byte blocks a 5000-byte file would make five blocks. None goes, and both the block
    // number and the byte offset stay 0.
    EXPECT_EQ(upload_.uploadBlocks(&file, 1000, &blockIndex, &offset, 0, 0, &error), 42);
    EXPECT_EQ(error.toStdString(), stop);
    EXPECT_EQ(blockIndex, 0);
    EXPECT_EQ(offset, 0);

    // The segment way posts to file.url, so the flow address is swapped for the segment server's
    // here and swapped back before uploadJob.
    file.url = segments.uploadUrl();
    QVector<UploadPart> parts(1);
    parts[0].path = QString::fromStdString(file.path);
    parts[0].size = 5000;
    qint64 counter = 0, index = 0;
    bool done = false;
    error.clear();
    EXPECT_EQ(upload_.uploadSegments(&file, 1000, &parts, &counter, &index, 0, 1, false, &done, "", &error), 42);
    EXPECT_EQ(error.toStdString(), stop);
    // The segment counter moves from 0 to 1 even though the call stopped.
    // FailedBodyIsSentAgainFirst shows the same rule for a refused body.
    EXPECT_EQ(counter, 1);

    file.url = flow.uploadUrl();
    EXPECT_FALSE(upload_.uploadJob(&file, false));
    // uploadJob answers only true or false, so the code is read from the last result CurlManager
    // keeps. back() relies on the call having added one.
    EXPECT_EQ(CurlManager::instance()->jobResults().back().code, 42);
    // No progress was reported, which shows the stop was seen before any bytes went.
    EXPECT_TRUE(file.progress().empty());
}

// ---- whole file ----

class WholeFileSizes : public UploadWaysTest, public ::testing::WithParamInterface<size_t> {};

// Each size goes through uploadJob as one request. The name appended to the address must come off
// again before the request is sent.
TEST_P(WholeFileSizes, ArrivesByteExact)
{
    FlowServer flow;
    ASSERT_TRUE(flow.start());
    // pattern's bytes vary by position, so a byte that the transfer moves, drops or repeats fails
    // the comparison below.
    const std::string data = pattern(GetParam());
    FakeUpFile file;
    file.name = "acct-1-uuid.kx";
    file.path = dataFile("local.kx", data);
    file.url = flow.uploadUrl() + "/" + file.name;
    ASSERT_TRUE(upload_.uploadJob(&file, false));
    EXPECT_EQ(flow.file(file.name), data);
    // onFinished is expected with empty first and third arguments and the stored name in the
    // middle.
    EXPECT_EQ(file.finishedArgs, (std::vector<std::string>{"", file.name, ""}));
    // Even the 3 * kTwoMiB + 17 case is a single request: the whole-file way does not cut the file
    // into parts.
    ASSERT_EQ(flow.requests().size(), 1u);
    EXPECT_EQ(flow.requests()[0].path, "/upload") << "the name is taken off the address";
}

// The sizes cover an empty file, a tiny file, a file of exactly one flow part and a file of three
// parts plus a remainder.
INSTANTIATE_TEST_SUITE_P(Sizes, WholeFileSizes, ::testing::Values(0, 1, kTwoMiB, 3 * kTwoMiB + 17));

TEST_F(UploadWaysTest, WholeFileRefusalReachesTheFile)
{
    FlowServer flow;
    ASSERT_TRUE(flow.start());
    // ServiceError makes the next request fail with code 9999 and the text "injected failure", as
    // the checks below expect.
    flow.failNext(UploadFault::ServiceError);
    FakeUpFile file;
    file.path = dataFile("a.kx", "abc");
    file.url = flow.uploadUrl();
    EXPECT_FALSE(upload_.uploadJob(&file, false));
    // A blocking job passes the server's code and text on to the file's onError.
    EXPECT_EQ(file.errorCode, 9999);
    EXPECT_EQ(file.errorText, "injected failure");
    const auto results = CurlManager::instance()->jobResults();
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.back().code, 9999);
    // detached is false because uploadJob was called with false. DetachedJobOutcomeCanBeQueried
    // covers the true case.
    EXPECT_FALSE(results.back().detached);
}

// With an empty stored name nothing is taken off the address, so the request path stays as given.
TEST_F(UploadWaysTest, EmptyStoredNameLeavesTheAddressAlone)
{
    FlowServer flow;
    ASSERT_TRUE(flow.start());
    FakeUpFile file;
    file.name = "";
    file.path = dataFile("a.kx", "abc");
    file.url = flow.uploadUrl();
    // The result is ignored: only the path the request used is checked.
    upload_.uploadJob(&file, false);
    ASSERT_EQ(flow.requests().size(), 1u);
    EXPECT_EQ(flow.requests()[0].path, "/upload");
}

// One detached job has a real file and one has a path never written. Both are to report through
// jobResults and not through their files.
TEST_F(UploadWaysTest, DetachedJobOutcomeCanBeQueried)
{
    FlowServer flow;
    ASSERT_TRUE(flow.start());
    const std::string data = pattern(3000);
    FakeUpFile good;
    good.name = "good.kx";
    good.path = dataFile("good.kx", data);
    good.url = flow.uploadUrl() + "/good.kx";
    FakeUpFile missing;
    missing.name = "missing.kx";
    missing.path = data_ + "/missing.kx";
    missing.url = flow.uploadUrl();

    // jobResults grows across the whole run, so the count is taken first and only the entries past
    // it are read.
    const size_t before = CurlManager::instance()->jobResults().size();
    EXPECT_TRUE(upload_.uploadJob(&good, true));
    // A detached call returns true even for a missing file. Its failure shows only in the result
    // list after the wait.
    EXPECT_TRUE(upload_.uploadJob(&missing, true)) << "a detached job returns at once";
    // Blocks until both detached jobs have ended, so their results are in the list before it is
    // read.
    CurlManager::instance()->waitForDetachedJobs();

    const auto results = CurlManager::instance()->jobResults();
    ASSERT_EQ(results.size(), before + 2);
    // Results are keyed by name because the two jobs may end in either order.
    std::map<std::string, CurlManager::JobResult> byName;
    for (size_t i = before; i < results.size(); ++i)
        byName[results[i].name] = results[i];
    EXPECT_TRUE(byName["good.kx"].detached);
    EXPECT_EQ(byName["good.kx"].code, 0);
    // Any nonzero code passes for the missing file; no particular value is required.
    EXPECT_NE(byName["missing.kx"].code, 0);
    EXPECT_FALSE(byName["missing.kx"].errorText.isEmpty());
    EXPECT_EQ(flow.file("good.kx"), data);
    // The two detached jobs run side by side, so the good file's request may come second (the
    // missing one is cut off while its body is read).
    const auto requests = flow.requests();
    const auto goodRequest =
        std::find_if(requests.begin(), requests.end(), [](const auto &r) { return r.fileName == "good.kx"; });
    ASSERT_NE(goodRequest, requests.end());
    // The request's file1_md5 field must carry the hex MD5 digest of the whole file.
    EXPECT_EQ(goodRequest->fields.at("file1_md5"), md5Hex(data));
    // A detached job reports nothing to its file.
    EXPECT_EQ(good.finishedCalls + good.errorCalls + missing.finishedCalls + missing.errorCalls, 0);
}

// One trailing slash is taken off the cover's address, so an address ending in "/upload/" is
// posted to "/upload".
TEST_F(UploadWaysTest, CoverLosesOneTrailingSlash)
{
    FlowServer flow;
    ASSERT_TRUE(flow.start());
    EXPECT_TRUE(upload_.uploadCover(dataFile("c.png", "png"), "c.png", flow.uploadUrl() + "/", 0));
    ASSERT_EQ(flow.requests().size(), 1u);
    EXPECT_EQ(flow.requests()[0].path, "/upload");
}

// ---- flow-server parts ----

class SplitSizes : public UploadWaysTest, public ::testing::WithParamInterface<qint64> {};

// Flow parts hold kTwoMiB bytes each and parts = ceil(size / kTwoMiB). Sizes 0, 1, kTwoMiB and 3 *
// kTwoMiB + 17 give 0, 1, 1 and 4 parts.
TEST_P(SplitSizes, ArrivesByteExactInTwoMiBParts)
{
    FlowServer flow;
    ASSERT_TRUE(flow.start());
    const qint64 size = GetParam();
    // Seed 7 makes these bytes differ from those of other tests, so content from another upload
    // cannot pass for this one.
    const std::string data = pattern(static_cast<size_t>(size), 7);
    FakeUpFile file;
    file.path = dataFile("local.kx", data);
    file.url = flow.uploadUrl() + "/" + file.name;
    int index = 0;
    QString error;
    ASSERT_EQ(upload_.uploadSplit(&file, &index, &error, 0, "pre"), 0) << error.toStdString();
    // Ceiling division: for 3 * kTwoMiB + 17 it is (6291473 + 2097151) / 2097152 = 4.
    const qint64 parts = (size + kTwoMiB - 1) / kTwoMiB;
    EXPECT_EQ(index, parts);
    EXPECT_EQ(flow.requestCount(), static_cast<size_t>(parts));
    if (parts > 0) {
        EXPECT_EQ(flow.file("pre"), data);
        // Part names have the form prefix.count-number_part, with the number counted from 1. The
        // 4-part case expects "pre.4-1_part" for its first request.
        EXPECT_EQ(flow.requests()[0].fileName, "pre." + std::to_string(parts) + "-1_part");
    }
    const auto progress = file.progress();
    // One progress report comes per part. Report i has total equal to the part count and done
    // equal to i, so the 4-part case gives done 0, 1, 2, 3.
    ASSERT_EQ(progress.size(), static_cast<size_t>(parts));
    for (size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i].total, parts);
        EXPECT_EQ(progress[i].done, static_cast<qint64>(i));
    }
    EXPECT_TRUE(flow.problems().empty());
    // Part files written below the temporary root must be gone when the call returns, after
    // success as well as after failure.
    EXPECT_TRUE(leftoverPieces().empty());
}

// An empty file has no part to send: done at once, as the flow server expects no request.
INSTANTIATE_TEST_SUITE_P(Sizes, SplitSizes, ::testing::Values(0, 1, kTwoMiB, 3 * kTwoMiB + 17));

// The file makes three parts: two of kTwoMiB plus 5 bytes. Request 1 stores part 1, and requests 2
// to 4 are part 2's three attempts, all refused.
TEST_F(UploadWaysTest, SplitResumesWithTheFailedPart)
{
    FlowServer flow;
    ASSERT_TRUE(flow.start());
    const std::string data = pattern(static_cast<size_t>(2 * kTwoMiB + 5));
    // Part 2 fails all three attempts.
    flow.failRequest(2, UploadFault::Status500);
    flow.failRequest(3, UploadFault::Status500);
    flow.failRequest(4, UploadFault::Status500);
    FakeUpFile file;
    file.path = dataFile("local.kx", data);
    file.url = flow.uploadUrl();
    int index = 0;
    QString error;
    EXPECT_EQ(upload_.uploadSplit(&file, &index, &error, 0, "r"), 500);
    // The index is zero-based, so 1 means the first part is stored and the second is the next to
    // send.
    EXPECT_EQ(index, 1) << "the index names the failed part";
    EXPECT_TRUE(leftoverPieces().empty());

    // The resumed call starts with part 2, as requests 5 and 6. That makes 6 requests in all and
    // index 3; requests[4] is the fifth request.
    EXPECT_EQ(upload_.uploadSplit(&file, &index, &error, 0, "r"), 0);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(flow.file("r"), data);
    const auto requests = flow.requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[4].fileName, "r.3-2_part") << "the failed part goes first";
}

// The file is three parts of exactly kTwoMiB. stopAfterProgress sets the stop flag at the first
// progress report.
TEST_F(UploadWaysTest, SplitStopGives42AndResumes)
{
    FlowServer flow;
    ASSERT_TRUE(flow.start());
    const std::string data = pattern(static_cast<size_t>(3 * kTwoMiB));
    FakeUpFile file;
    file.path = dataFile("local.kx", data);
    file.url = flow.uploadUrl();
    file.stopAfterProgress = 1;
    int index = 0;
    QString error;
    EXPECT_EQ(upload_.uploadSplit(&file, &index, &error, 0, "s"), 42);
    EXPECT_EQ(error.toStdString(), "手动停止，上传失败");
    // The part on the wire when stop was set still counts as stored, so index is 1. The resumed
    // call sends only two parts, 3 requests in all.
    EXPECT_EQ(index, 1);

    file.stopAfterProgress = -1;
    // Both the flag and its trigger are reset, or the resumed call's first progress report would
    // stop it again.
    file.stopped = false;
    EXPECT_EQ(upload_.uploadSplit(&file, &index, &error, 0, "s"), 0);
    EXPECT_EQ(flow.file("s"), data);
    EXPECT_EQ(flow.requestCount(), 3u);
}

TEST_F(UploadWaysTest, SplitOfAMissingFileFails)
{
    FakeUpFile file;
    file.path = data_ + "/absent.kx";
    // The address is loopback port 1. The call is expected to fail on the missing file with -1 and
    // the damaged-file message.
    file.url = "http://127.0.0.1:1/upload";
    int index = 0;
    QString error;
    EXPECT_EQ(upload_.uploadSplit(&file, &index, &error, 0, "x"), -1);
    EXPECT_EQ(error.toStdString(), "上传失败，加密文件丢失或损坏.");
}

// A full disk: every part file of the temporary folder refuses its bytes (each one a link to
// /dev/full, which answers every write with "no space left"). The split fails at its first
// part and leaves no part file behind, neither the failed one nor the one read ahead.
TEST_F(UploadWaysTest, SplitOnAFullDiskLeavesNoPartFile)
{
    FakeUpFile file;
    // 2 * kSplitPartSize + 10 bytes make 3 parts, so the part files for prefix "full" are named
    // full.3-1_part to full.3-3_part. The links below take those names.
    file.path = dataFile("local.kx", pattern(2 * CurlManager::kSplitPartSize + 10));
    file.url = "http://127.0.0.1:1/upload";
    for (int part = 1; part <= 3; ++part) {
        const std::string link = pieces_ + "/full.3-" + std::to_string(part) + "_part";
        // A link to /dev/full opens but fails every write with no space left, which is how a full
        // disk looks to the part writer.
        ASSERT_EQ(::symlink("/dev/full", link.c_str()), 0) << link;
    }
    int index = 0;
    QString error;
    EXPECT_EQ(upload_.uploadSplit(&file, &index, &error, 0, "full"), -1);
    // The message names part 0, and the index stays 0 so that the next call starts again.
    EXPECT_EQ(error.toStdString(), "上传失败，第0分块文件生成失败");
    EXPECT_EQ(index, 0);
    std::vector<std::string> left;
    // Only names starting with full.3-1 or full.3-2 count: the part that failed and the one read
    // ahead. The unused third link may remain.
    for (const auto &entry : std::filesystem::directory_iterator(pieces_))
        if (entry.path().filename().string().rfind("full.3-1", 0) == 0
            || entry.path().filename().string().rfind("full.3-2", 0) == 0)
            left.push_back(entry.path().filename().string());
    // gtest evaluates the streamed message only when the check fails, so left.front() is read only
    // when left is not empty.
    EXPECT_TRUE(left.empty()) << left.front();
}

// Cuts the file it uploads at the first look at its stop flag, that is while its first part
// is on the wire.
class ShrinkingFile : public FakeUpFile {
public:
    // Length, in bytes, that truncate cuts the file to at the first isStopped call.
    off_t cutTo = 0;
    bool isStopped() override
    {
        // exchange(true) returns the old value, so only the first stop check cuts the file,
        // however many checks follow.
        if (!cut_.exchange(true)) {
            EXPECT_EQ(::truncate(path.c_str(), cutTo), 0);
        }
        return FakeUpFile::isStopped();
    }

private:
    std::atomic<bool> cut_{false};
};

// A file that became shorter during the upload fails before its next part, instead of sending
// parts of another file (or a short part) that the server would take into a wrong file; the
// parts already sent no longer count.
TEST_F(UploadWaysTest, SplitOfAFileThatShrinksFailsBeforeTheNextPart)
{
    FlowServer flow;
    ASSERT_TRUE(flow.start());
    ShrinkingFile file;
    file.path = dataFile("local.kx", pattern(static_cast<size_t>(3 * kTwoMiB)));
    file.url = flow.uploadUrl();
    file.cutTo = 2 * kTwoMiB + 100; // the third part is cut; the first two stay whole
    int index = 0;
    QString error;
    // The first part, on the wire when the cut happens, is the only request. After it the engine
    // finds the file shorter and returns -1 before the second part.
    EXPECT_EQ(upload_.uploadSplit(&file, &index, &error, 0, "cut"), -1);
    EXPECT_EQ(error.toStdString(), "上传失败，加密文件丢失或损坏.");
    // Index is 0, not 1: the stored first part belongs to the earlier content, so the next call
    // sends every part again.
    EXPECT_EQ(index, 0) << "the next call starts the file again";
    EXPECT_EQ(flow.requestCount(), 1u);
    EXPECT_TRUE(leftoverPieces().empty());
}

// A 3-byte file is one part. The prefix "../../escape" is reduced to its last name, so the request
// names the part escape.1-1_part.
TEST_F(UploadWaysTest, SplitPrefixCannotLeaveTheTemporaryFolder)
{
    FlowServer flow;
    ASSERT_TRUE(flow.start());
    // Three refusals end the call with 500 after its three attempts, so the part file is written
    // and then removed.
    flow.failNext(UploadFault::Status500, 3);
    FakeUpFile file;
    file.path = dataFile("local.kx", "abc");
    file.url = flow.uploadUrl();
    int index = 0;
    QString error;
    EXPECT_EQ(upload_.uploadSplit(&file, &index, &error, 0, "../../escape"), 500);
    ASSERT_EQ(flow.requestCount(), 3u);
    EXPECT_EQ(flow.requests()[0].fileName, "escape.1-1_part");
    // The test expects no part file in root_, the folder that "../" from the pieces folder
    // resolves to.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(root_ + "/escape.1-1_part")));
}

// ---- object-storage blocks ----

struct BlockCase {
    // Used as the gtest name suffix of the row.
    const char *name;
    qint64 size;
    // Bytes per block, passed to uploadBlocks.
    qint64 blockSize;
    // The format argument. 0 is expected to store type "kx6" and 1 "kx8".
    int format;
    // The state the server records for each block, in order. Its length is also the expected final
    // index.
    std::vector<std::string> states;
};

class BlockSizes : public UploadWaysTest, public ::testing::WithParamInterface<BlockCase> {};

// The block way takes its address from the upload-service hook, so file.url stays empty here.
TEST_P(BlockSizes, ArriveByteExactWithTheirStates)
{
    const BlockCase &c = GetParam();
    BlockService service;
    ASSERT_TRUE(service.start());
    UploadEnv::setUploadServiceAddressHook([&service] { return service.uploadUrl(); });
    const std::string data = pattern(static_cast<size_t>(c.size), 11);
    FakeUpFile file;
    file.path = dataFile("local.kx", data);
    int index = 0;
    qint64 offset = 0;
    QString error;
    // The fifth argument passes the file size. The other block calls in these tests pass 0.
    ASSERT_EQ(upload_.uploadBlocks(&file, c.blockSize, &index, &offset, c.size, c.format, &error), 0)
        << error.toStdString();
    const auto stored = service.upload("item-uuid");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->data, data);
    // uploadKey on the server carries the file's stored name.
    EXPECT_EQ(stored->uploadKey, file.name);
    EXPECT_EQ(stored->type, c.format == 0 ? "kx6" : "kx8");
    EXPECT_EQ(service.states("item-uuid"), c.states);
    EXPECT_EQ(offset, c.size);
    // The index counts blocks sent, so it equals the number of states: 4 for 3 * 65536 + 17.
    EXPECT_EQ(index, static_cast<int>(c.states.size()));
    // The streamed front() is evaluated only when problems() is not empty, since gtest reads the
    // message only on failure.
    EXPECT_TRUE(service.problems().empty()) << service.problems().front();
    EXPECT_TRUE(leftoverPieces().empty());
    const auto progress = file.progress();
    ASSERT_EQ(progress.size(), c.states.size());
    // For blocks, progress counts bytes: the last report has total and done both equal to the
    // size. Flow-part progress counts parts.
    EXPECT_EQ(progress.back().total, c.size);
    EXPECT_EQ(progress.back().done, c.size);
}

// 5 * 1048576 bytes. At this block size both a 1-byte file and an exact 5 MiB file are one block.
constexpr qint64 kFiveMiB = 5242880;

// 3 * 65536 + 17 in 65536-byte blocks makes 4 blocks: "start", two "up", then "finished". 2 *
// 65536 makes two blocks, "start" and "finished". A lone block is only "finished".
INSTANTIATE_TEST_SUITE_P(
    Sizes, BlockSizes,
    ::testing::Values(BlockCase{"OneByte", 1, kFiveMiB, 1, {"finished"}},
                      BlockCase{"ExactlyOneBlock", kFiveMiB, kFiveMiB, 0, {"finished"}},
                      BlockCase{"SeveralBlocksAndARest", 3 * 65536 + 17, 65536, 1, {"start", "up", "up", "finished"}},
                      BlockCase{"TwoExactBlocks", 2 * 65536, 65536, 0, {"start", "finished"}}),
    [](const ::testing::TestParamInfo<BlockCase> &info) { return std::string(info.param.name); });

// Format 2 is expected to send the whole file in one request whatever block size or resume state
// is passed.
TEST_F(UploadWaysTest, ImageIsOneFinishedRequestWhateverTheState)
{
    BlockService service;
    ASSERT_TRUE(service.start());
    UploadEnv::setUploadServiceAddressHook([&service] { return service.uploadUrl(); });
    const std::string data = pattern(1000);
    FakeUpFile file;
    file.path = dataFile("cover.png", data);
    // With formats 0 or 1, a nonzero index and offset would resume mid-file. Here they are ignored
    // and left as they were.
    int index = 3;
    qint64 offset = 100;
    QString error;
    // A block size of 1 would make 1000 blocks for the other formats; format 2 still sends one
    // request, typed "image".
    ASSERT_EQ(upload_.uploadBlocks(&file, 1, &index, &offset, 0, 2, &error), 0) << error.toStdString();
    ASSERT_EQ(service.requestCount(), 1u);
    EXPECT_EQ(service.requests()[0].param("state"), "finished");
    EXPECT_EQ(service.upload("item-uuid")->type, "image");
    EXPECT_EQ(service.upload("item-uuid")->data, data);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(offset, 100);
}

// 3001 bytes in 1000-byte blocks make 4 blocks. Request 1 is block 0, and requests 2 to 5 are
// block 1's four attempts.
TEST_F(UploadWaysTest, BlocksResumeWithTheFailedBlock)
{
    BlockService service;
    ASSERT_TRUE(service.start());
    UploadEnv::setUploadServiceAddressHook([&service] { return service.uploadUrl(); });
    // Block 1 fails all four attempts.
    for (int n = 2; n <= 5; ++n)
        service.failRequest(n, UploadFault::Status500Json);
    const std::string data = pattern(3 * 1000 + 1);
    FakeUpFile file;
    file.path = dataFile("local.kx", data);
    int index = 0;
    qint64 offset = 0;
    QString error;
    // Block 1 used up its four attempts, so the call returns 500 with index 1 and offset 1000
    // pointing at it.
    EXPECT_EQ(upload_.uploadBlocks(&file, 1000, &index, &offset, 0, 0, &error), 500);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(offset, 1000);
    EXPECT_TRUE(leftoverPieces().empty());

    // The resumed call starts at block 1, byte 1000. The server records one "start" and one
    // "finished" for the whole upload.
    EXPECT_EQ(upload_.uploadBlocks(&file, 1000, &index, &offset, 0, 0, &error), 0);
    EXPECT_EQ(service.upload("item-uuid")->data, data);
    EXPECT_EQ(service.states("item-uuid"), (std::vector<std::string>{"start", "up", "up", "finished"}));
    EXPECT_TRUE(service.problems().empty());
}

// 2500 bytes in 1000-byte blocks make blocks of 1000, 1000 and 500. The first progress report sets
// the stop flag.
TEST_F(UploadWaysTest, BlocksStopGives42AndResume)
{
    BlockService service;
    ASSERT_TRUE(service.start());
    UploadEnv::setUploadServiceAddressHook([&service] { return service.uploadUrl(); });
    const std::string data = pattern(2500);
    FakeUpFile file;
    file.path = dataFile("local.kx", data);
    file.stopAfterProgress = 1;
    int index = 0;
    qint64 offset = 0;
    QString error;
    EXPECT_EQ(upload_.uploadBlocks(&file, 1000, &index, &offset, 0, 1, &error), 42);
    // The block reported before the stop counts as stored: index 1, offset 1000.
    EXPECT_EQ(index, 1);
    EXPECT_EQ(offset, 1000);
    file.stopped = false;
    file.stopAfterProgress = -1;
    EXPECT_EQ(upload_.uploadBlocks(&file, 1000, &index, &offset, 0, 1, &error), 0);
    EXPECT_EQ(service.upload("item-uuid")->data, data);
}

// Nothing such a call could send completes the file: it fails as for a damaged source.
TEST_F(UploadWaysTest, BlocksResumedAtTheEndFailWithoutARequest)
{
    BlockService service;
    ASSERT_TRUE(service.start());
    UploadEnv::setUploadServiceAddressHook([&service] { return service.uploadUrl(); });
    FakeUpFile file;
    file.path = dataFile("local.kx", pattern(100));
    // Index 1 and offset 100 on a 100-byte file resume at the very end, with no byte left to send.
    int index = 1;
    qint64 offset = 100;
    QString error;
    EXPECT_EQ(upload_.uploadBlocks(&file, 1000, &index, &offset, 0, 0, &error), -1);
    EXPECT_EQ(error.toStdString(), "上传失败，加密文件丢失或损坏.");
    EXPECT_EQ(service.requestCount(), 0u);
}

TEST_F(UploadWaysTest, EmptyFileSendsNoBlock)
{
    BlockService service;
    ASSERT_TRUE(service.start());
    UploadEnv::setUploadServiceAddressHook([&service] { return service.uploadUrl(); });
    // Formats 0 and 1 each get a fresh file object. The server is shared, so the request count
    // after the loop covers both rounds.
    for (int format : {0, 1}) {
        FakeUpFile file;
        file.path = dataFile("empty.kx", "");
        int index = 0;
        qint64 offset = 0;
        QString error;
        EXPECT_EQ(upload_.uploadBlocks(&file, kFiveMiB, &index, &offset, 0, format, &error), 0) << format;
        EXPECT_EQ(index, 0);
        EXPECT_EQ(offset, 0);
        EXPECT_TRUE(file.progress().empty());
        EXPECT_TRUE(error.isEmpty());
    }
    EXPECT_EQ(service.requestCount(), 0u);
    EXPECT_TRUE(leftoverPieces().empty());
}

TEST_F(UploadWaysTest, BlocksRefuseWhatTheyCannotCut)
{
    BlockService service;
    ASSERT_TRUE(service.start());
    UploadEnv::setUploadServiceAddressHook([&service] { return service.uploadUrl(); });
    FakeUpFile file;
    file.path = dataFile("local.kx", pattern(100));
    int index = 0;
    qint64 offset = 0;
    QString error;
    // Block size 0 is refused with -1 before any request.
    EXPECT_EQ(upload_.uploadBlocks(&file, 0, &index, &offset, 0, 0, &error), -1) << "a zero block size never ends";
    file.path = data_ + "/absent.kx";
    // A missing file fails with -1 and the damaged-file message, and nothing reaches the server.
    EXPECT_EQ(upload_.uploadBlocks(&file, 1000, &index, &offset, 0, 0, &error), -1);
    EXPECT_EQ(error.toStdString(), "上传失败，加密文件丢失或损坏.");
    EXPECT_EQ(service.requestCount(), 0u);
}

// ---- the pieces' temporary files ----

// Looks below the temporary root at every progress tick of a transfer, that is while a piece
// is on the wire, and notes each piece file found holding exactly the bytes of its piece.
class PieceWatchingFile : public FakeUpFile {
public:
    // The pieces folder that piece paths are read relative to.
    std::string root;
    std::map<std::string, std::string> expected; // path below root -> the piece's bytes

    // Runs on every stop check the engine makes, including those while a piece is being sent.
    bool isStopped() override
    {
        std::lock_guard<std::mutex> lock(watchMutex_);
        // A piece is recorded once its file reads back exactly the piece's bytes. After that it is
        // not read again.
        for (const auto &piece : expected)
            if (!whole_.count(piece.first) && readFile(root + "/" + piece.first) == piece.second)
                whole_.insert(piece.first);
        return FakeUpFile::isStopped();
    }
    std::set<std::string> seenWhole()
    {
        std::lock_guard<std::mutex> lock(watchMutex_);
        return whole_;
    }

private:
    // Guards whole_ between isStopped, called from within the engine, and seenWhole, called by the
    // test.
    std::mutex watchMutex_;
    std::set<std::string> whole_;
};

struct PieceFileCase {
    const char *name;
    // True for block pieces, false for flow parts.
    bool blocks; // else flow parts
    qint64 size;
    // Bytes per piece; the last piece holds whatever remains.
    qint64 pieceSize;
};

class PieceFiles : public UploadWaysTest, public ::testing::WithParamInterface<PieceFileCase> {};

// The part files the protocol asks for are written in the pass that reads and digests each
// piece: whole while the piece is sent, and gone when the upload returns.
TEST_P(PieceFiles, HoldTheirPieceWhileItIsSent)
{
    const PieceFileCase &c = GetParam();
    const std::string data = pattern(static_cast<size_t>(c.size), 5);
    PieceWatchingFile file;
    file.root = pieces_;
    file.path = dataFile("local.kx", data);
    const qint64 count = (c.size + c.pieceSize - 1) / c.pieceSize;
    for (qint64 i = 0; i < count; ++i) {
        char name[64];
        // Block pieces are expected at item-uuid/0000.part and onward, numbered from 0 with four
        // digits. Flow parts are expected at w.3-1_part and onward, numbered from 1.
        if (c.blocks)
            std::snprintf(name, sizeof name, "item-uuid/%04lld.part", static_cast<long long>(i));
        else
            std::snprintf(name, sizeof name, "w.%lld-%lld_part", static_cast<long long>(count),
                          static_cast<long long>(i + 1));
        // substr stops at the end of the string, so in the Blocks row the fourth piece is the 17
        // leftover bytes.
        file.expected[name] = data.substr(static_cast<size_t>(i * c.pieceSize), static_cast<size_t>(c.pieceSize));
    }
    QString error;
    int index = 0;
    if (c.blocks) {
        BlockService service;
        ASSERT_TRUE(service.start());
        // The service lives only inside this branch. The upload ends before it goes out of scope,
        // and TearDown's reset clears the hook.
        UploadEnv::setUploadServiceAddressHook([&service] { return service.uploadUrl(); });
        qint64 offset = 0;
        ASSERT_EQ(upload_.uploadBlocks(&file, c.pieceSize, &index, &offset, c.size, 0, &error), 0)
            << error.toStdString();
        const auto stored = service.upload("item-uuid");
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->data, data);
    } else {
        FlowServer flow;
        ASSERT_TRUE(flow.start());
        file.url = flow.uploadUrl();
        ASSERT_EQ(upload_.uploadSplit(&file, &index, &error, 0, "w"), 0) << error.toStdString();
        EXPECT_EQ(flow.file("w"), data);
    }
    EXPECT_EQ(index, count);
    std::set<std::string> all;
    for (const auto &piece : file.expected)
        all.insert(piece.first);
    // Every expected piece must have been seen whole at least once while the transfer ran.
    EXPECT_EQ(file.seenWhole(), all);
    EXPECT_TRUE(leftoverPieces().empty());
}

// FlowParts: 2 * kSplitPartSize + 5 makes 3 parts. Blocks: 3 * 65536 + 17 makes 4 blocks of 65536,
// the last holding 17 bytes.
INSTANTIATE_TEST_SUITE_P(Ways, PieceFiles,
                         ::testing::Values(PieceFileCase{"FlowParts", false, 2 * CurlManager::kSplitPartSize + 5,
                                                         CurlManager::kSplitPartSize},
                                           PieceFileCase{"Blocks", true, 3 * 65536 + 17, 65536}),
                         [](const ::testing::TestParamInfo<PieceFileCase> &info) {
                             return std::string(info.param.name);
                         });

// ---- packed segment bodies ----

class SegmentUploadTest : public UploadWaysTest {
protected:
    void SetUp() override
    {
        UploadWaysTest::SetUp();
        // The segment server starts after the base SetUp, so each test has its own server. A
        // failed start ends the test.
        ASSERT_TRUE(service_.start());
    }

    // One group's part list, written to the data folder.
    QVector<UploadPart> group(int g, const std::vector<size_t> &sizes)
    {
        QVector<UploadPart> parts;
        for (size_t i = 0; i < sizes.size(); ++i) {
            // Seed 100 * g + i gives each part of each group its own bytes, and contents_ keeps
            // them for expectRebuilt.
            const std::string data = pattern(sizes[i], static_cast<unsigned>(100 * g + i));
            contents_[{g, static_cast<int>(i)}] = data;
            UploadPart p;
            p.path = QString::fromStdString(dataFile("g" + std::to_string(g) + "_" + std::to_string(i) + ".ts", data));
            p.size = static_cast<qint64>(sizes[i]);
            parts.push_back(p);
        }
        return parts;
    }

    void prepare(FakeUpFile &file)
    {
        // The name is appended to the address as in the whole-file way. The uuid names the upload
        // on the server and its piece folders.
        file.url = service_.uploadUrl() + "/" + file.name;
        file.uuid = "hls-1";
    }

    void expectRebuilt(const std::string &uuid)
    {
        // Each part must be rebuilt byte for byte from the bodies the server received, and the
        // upload must end marked finished.
        for (const auto &c : contents_)
            EXPECT_EQ(service_.part(uuid, c.first.first, c.first.second), c.second)
                << "group " << c.first.first << " part " << c.first.second;
        EXPECT_TRUE(service_.finished(uuid));
        EXPECT_TRUE(service_.problems().empty()) << service_.problems().front();
    }

    std::vector<std::string> states(const std::string &uuid)
    {
        std::vector<std::string> out;
        // States are listed in the order the bodies reached the server.
        for (const auto &b : service_.bodies(uuid))
            out.push_back(b.state);
        return out;
    }

    SegmentService service_;
    std::map<std::pair<int, int>, std::string> contents_;
};

TEST_F(SegmentUploadTest, GroupsArriveByteExact)
{
    // Budget of a 1000-byte body: 992; a part of 976 bytes fills one body exactly.
    const std::vector<std::vector<size_t>> groups = {{0, 1, 976, 2 * 976 + 300}, {5, 3000}};
    FakeUpFile file;
    prepare(file);
    qint64 counter = 0;
    // counter is shared across groups; index and done start fresh for each group.
    for (int g = 0; g < static_cast<int>(groups.size()); ++g) {
        QVector<UploadPart> parts = group(g, groups[static_cast<size_t>(g)]);
        qint64 index = 0;
        bool done = false;
        QString error;
        // The two arguments after index are the group number and the group count, here 2.
        ASSERT_EQ(upload_.uploadSegments(&file, 1000, &parts, &counter, &index, g, 2, false, &done, "", &error), 0)
            << error.toStdString();
        EXPECT_TRUE(done);
        EXPECT_EQ(index, parts.size());
        for (const auto &p : parts)
            EXPECT_TRUE(QFile::exists(p.path)) << "the caller's part files stay";
    }
    expectRebuilt("hls-1");
    const auto s = states("hls-1");
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s.front(), "start");
    EXPECT_EQ(s.back(), "finished");
    // counter ends equal to the number of bodies sent across both groups.
    EXPECT_EQ(counter, static_cast<qint64>(s.size())) << "one counter across all groups";
    const auto requests = service_.requests();
    EXPECT_EQ(requests[0].param("fid"), "17");
    EXPECT_EQ(requests[0].param("target"), "target-1");
    EXPECT_EQ(requests[0].path, "/segment/upload");
    EXPECT_TRUE(leftoverPieces().empty());
    const auto progress = file.progress();
    // The last group: two parts of two groups, all of them sent.
    EXPECT_EQ(progress.back().total, 2 * 2);
    // The last group has two parts and there are two groups: total 2 * 2 = 4, and done 1 * 2 + 2 =
    // 4.
    EXPECT_EQ(progress.back().done, 1 * 2 + 2);
}

// 10 + 20 bytes fit in one 1000-byte body, so the only state sent is "finished", with no "start".
TEST_F(SegmentUploadTest, SingleBodyUploadSendsOnlyFinished)
{
    FakeUpFile file;
    prepare(file);
    QVector<UploadPart> parts = group(0, {10, 20});
    qint64 counter = 0, index = 0;
    bool done = false;
    QString error;
    ASSERT_EQ(upload_.uploadSegments(&file, 1000, &parts, &counter, &index, 0, 1, false, &done, "", &error), 0);
    EXPECT_EQ(states("hls-1"), (std::vector<std::string>{"finished"}));
    expectRebuilt("hls-1");
}

// Two groups of one 30-byte body each: the first sends "up" and the second "finished", with no
// "start".
TEST_F(SegmentUploadTest, FirstOfSeveralGroupsInOneBodySendsUp)
{
    FakeUpFile file;
    prepare(file);
    qint64 counter = 0;
    for (int g = 0; g < 2; ++g) {
        QVector<UploadPart> parts = group(g, {30});
        qint64 index = 0;
        bool done = false;
        QString error;
        ASSERT_EQ(upload_.uploadSegments(&file, 1000, &parts, &counter, &index, g, 2, false, &done, "", &error), 0);
    }
    EXPECT_EQ(states("hls-1"), (std::vector<std::string>{"up", "finished"}));
    expectRebuilt("hls-1");
}

TEST_F(SegmentUploadTest, ImageModeBodies)
{
    FakeUpFile file;
    prepare(file);
    QVector<UploadPart> parts = group(0, {1500});
    qint64 counter = 0, index = 0;
    bool done = false;
    QString error;
    // The image flag is true. 1500 bytes need two bodies, and the first begins with the four bytes
    // "IMAG".
    ASSERT_EQ(upload_.uploadSegments(&file, 1000, &parts, &counter, &index, 0, 1, true, &done, "", &error), 0);
    const auto bodies = service_.bodies("hls-1");
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0].magic, "IMAG");
    expectRebuilt("hls-1");
}

TEST_F(SegmentUploadTest, FailedBodyIsSentAgainFirst)
{
    FakeUpFile file;
    prepare(file);
    // At 976 data bytes a body, 2500 bytes make bodies of 976, 976 and 548. Request 1 is body 0,
    // and requests 2 to 5 are body 1's four attempts.
    QVector<UploadPart> parts = group(0, {2500});
    // Body 1 fails all four attempts.
    for (int n = 2; n <= 5; ++n)
        service_.failRequest(n, UploadFault::Status500Json);
    qint64 counter = 0, index = 0;
    bool done = false;
    QString error;
    EXPECT_EQ(upload_.uploadSegments(&file, 1000, &parts, &counter, &index, 0, 1, false, &done, "", &error), 500);
    // counter 2 counts body 0 and the refused body 1.
    EXPECT_EQ(counter, 2) << "the counter moves on whatever the result";
    // The refused body is kept below the pieces folder, so the next call resends the same bytes.
    EXPECT_EQ(leftoverPieces().size(), 1u) << "the refused body is kept";

    ASSERT_EQ(upload_.uploadSegments(&file, 1000, &parts, &counter, &index, 0, 1, false, &done, "", &error), 0)
        << error.toStdString();
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 7u);
    // requests[5], the sixth request, carries the same md5 as requests[1], body 1's first attempt.
    // The kept body is sent before body 2.
    EXPECT_EQ(requests[5].param("md5"), requests[1].param("md5")) << "the kept body goes first";
    EXPECT_EQ(requests[5].param("state"), "up");
    // counter reaches 3, not 4: the resent body does not take a new number.
    EXPECT_EQ(counter, 3);
    expectRebuilt("hls-1");
    EXPECT_TRUE(leftoverPieces().empty());
}

TEST_F(SegmentUploadTest, BodyStoredButUnansweredIsHarmlessWhenSentAgain)
{
    FakeUpFile file;
    prepare(file);
    QVector<UploadPart> parts = group(0, {2500});
    // With DropAfterStore the server stores each body but never answers; the first four requests
    // get this fault.
    for (int n = 1; n <= 4; ++n)
        service_.failRequest(n, UploadFault::DropAfterStore);
    qint64 counter = 0, index = 0;
    bool done = false;
    QString error;
    // After four unanswered attempts the call is expected to return 52.
    EXPECT_EQ(upload_.uploadSegments(&file, 1000, &parts, &counter, &index, 0, 1, false, &done, "", &error), 52);
    // The retry sends bodies the server already holds. expectRebuilt shows that the duplicates
    // leave each part intact.
    ASSERT_EQ(upload_.uploadSegments(&file, 1000, &parts, &counter, &index, 0, 1, false, &done, "", &error), 0);
    expectRebuilt("hls-1");
}

TEST_F(SegmentUploadTest, StopGives42AndALaterCallResumes)
{
    FakeUpFile file;
    prepare(file);
    // 5000 bytes make 6 bodies (5 * 976 + 120). With stopAfterProgress 2, two bodies reach the
    // server before the 42.
    QVector<UploadPart> parts = group(0, {5000});
    file.stopAfterProgress = 2;
    qint64 counter = 0, index = 0;
    bool done = false;
    QString error;
    EXPECT_EQ(upload_.uploadSegments(&file, 1000, &parts, &counter, &index, 0, 1, false, &done, "", &error), 42);
    EXPECT_EQ(error.toStdString(), "手动停止，上传失败");
    EXPECT_EQ(service_.bodies("hls-1").size(), 2u);
    file.stopped = false;
    file.stopAfterProgress = -1;
    ASSERT_EQ(upload_.uploadSegments(&file, 1000, &parts, &counter, &index, 0, 1, false, &done, "", &error), 0);
    expectRebuilt("hls-1");
    // 6 bodies in all: the two stored before the stop are not sent again.
    EXPECT_EQ(service_.bodies("hls-1").size(), 6u);
}

TEST_F(SegmentUploadTest, UnreadablePartLeavesTheStateForALaterCall)
{
    FakeUpFile file;
    prepare(file);
    QVector<UploadPart> parts = group(0, {1500, 200});
    const QString secondPath = parts[1].path;
    const QString aside = secondPath + ".aside";
    // Part 1 is moved away so that building body 1 fails; it is moved back before the retry.
    ASSERT_TRUE(QFile::rename(secondPath, aside));
    qint64 counter = 0, index = 0;
    bool done = false;
    QString error;
    // Body 0 carries 976 bytes of part 0; body 1 would need part 1 too.
    EXPECT_EQ(upload_.uploadSegments(&file, 1000, &parts, &counter, &index, 0, 1, false, &done, "", &error), -1);
    // The message names body 1, counted from 0.
    EXPECT_EQ(error.toStdString(), "上传失败，第1片段生成失败");
    EXPECT_EQ(counter, 1);
    EXPECT_EQ(index, 0);
    // Part 0's record keeps offset 976 and counter 1, so the later call starts with its remaining
    // 524 bytes.
    EXPECT_EQ(parts[0].offset, 976) << "the records of the unbuilt body are not lost";
    EXPECT_EQ(parts[0].counter, 1);
    EXPECT_FALSE(done);
    EXPECT_EQ(service_.requestCount(), 1u);

    ASSERT_TRUE(QFile::rename(aside, secondPath));
    ASSERT_EQ(upload_.uploadSegments(&file, 1000, &parts, &counter, &index, 0, 1, false, &done, "", &error), 0);
    expectRebuilt("hls-1");
}

TEST_F(SegmentUploadTest, BlockSizeWithoutRoomForARecordIsRefused)
{
    FakeUpFile file;
    prepare(file);
    QVector<UploadPart> parts = group(0, {10});
    qint64 counter = 0, index = 0;
    bool done = false;
    QString error;
    // A 28-byte body size is refused with -1 before any request.
    EXPECT_EQ(upload_.uploadSegments(&file, 28, &parts, &counter, &index, 0, 1, false, &done, "", &error), -1);
    EXPECT_EQ(error.toStdString(), "上传失败，第0片段生成失败");
    EXPECT_EQ(service_.requestCount(), 0u);
    // The smallest usable size works, five data bytes a body.
    ASSERT_EQ(upload_.uploadSegments(&file, 29, &parts, &counter, &index, 0, 1, false, &done, "", &error), 0);
    EXPECT_EQ(counter, 2);
    expectRebuilt("hls-1");
}

TEST_F(SegmentUploadTest, PinnedHostReachesTheServer)
{
    FakeUpFile file;
    prepare(file);
    // The .invalid top-level name never resolves, so the request reaches the server only through
    // the address pinned in the call.
    file.url = "http://segments.upload.invalid:" + std::to_string(service_.port()) + "/segment/upload";
    QVector<UploadPart> parts = group(0, {100});
    qint64 counter = 0, index = 0;
    bool done = false;
    QString error;
    ASSERT_EQ(upload_.uploadSegments(&file, 1000, &parts, &counter, &index, 0, 1, false, &done, "127.0.0.1", &error), 0)
        << error.toStdString();
    expectRebuilt("hls-1");
}

TEST_F(SegmentUploadTest, UuidFromTheServiceCannotLeaveTheTemporaryFolder)
{
    FakeUpFile file;
    prepare(file);
    // The uuid "../../outside" is reduced to its last name, "outside", for its piece folder.
    file.uuid = "../../outside";
    // Four refusals use up the attempts, so the body is kept and its folder can be checked.
    service_.failNext(UploadFault::Status500Json, 4);
    QVector<UploadPart> parts = group(0, {100});
    qint64 counter = 0, index = 0;
    bool done = false;
    QString error;
    EXPECT_EQ(upload_.uploadSegments(&file, 1000, &parts, &counter, &index, 0, 1, false, &done, "", &error), 500);
    const auto kept = leftoverPieces();
    ASSERT_EQ(kept.size(), 1u);
    // Body files go in a folder named for the reduced uuid, an underscore and the group number,
    // here group 0. Each file is named for its body number.
    EXPECT_EQ(kept[0], pieces_ + "/outside_0/0.part");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(root_ + "/outside_0")));
}

TEST_F(SegmentUploadTest, RemovePieceFoldersTakesOnlyThatUploadsGroups)
{
    FakeUpFile file;
    prepare(file);
    service_.failNext(UploadFault::Status500Json, 4);
    QVector<UploadPart> parts = group(0, {100});
    qint64 counter = 0, index = 0;
    bool done = false;
    QString error;
    // Group count 2 with a refused body leaves the body kept in hls-1_0.
    EXPECT_EQ(upload_.uploadSegments(&file, 1000, &parts, &counter, &index, 0, 2, false, &done, "", &error), 500);
    ASSERT_EQ(leftoverPieces(), std::vector<std::string>{pieces_ + "/hls-1_0/0.part"}) << "a kept body to clear";

    ASSERT_TRUE(placeFile(pieces_ + "/hls-1_1/3.part", "group 1"));
    const std::vector<std::string> others = {
        pieces_ + "/hls-1_2/0.part",  // a group beyond the count
        pieces_ + "/hls-10_0/0.part", // another upload whose uuid starts alike
        pieces_ + "/hls-1/0001.part", // a block upload's folder
        pieces_ + "/7.part",          // loose in the temporary root
        data_ + "/7.part",            // outside the temporary root
    };
    for (const auto &path : others)
        ASSERT_TRUE(placeFile(path, "keep"));

    // Count 2 is expected to remove the folders for groups 0 and 1 of "hls-1", and nothing else.
    upload_.removePieceFolders("hls-1", 2);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(pieces_ + "/hls-1_0")));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(pieces_ + "/hls-1_1")));
    for (const auto &path : others)
        EXPECT_TRUE(QFile::exists(QString::fromStdString(path))) << path;
}

// Each call below passes an id that could point outside the pieces folder. Every file placed
// outside must survive.
TEST_F(UploadWaysTest, RemovePieceFoldersCannotLeaveTheTemporaryFolder)
{
    const std::vector<std::string> outside = {
        root_ + "/outside_0/0.part",
        root_ + "/data/outside_0/0.part",
        root_ + "/_0/0.part",
    };
    for (const auto &path : outside)
        ASSERT_TRUE(placeFile(path, "keep"));
    // This file lies inside the pieces folder under the reduced name outside_0, so it is the one
    // expected to go.
    ASSERT_TRUE(placeFile(pieces_ + "/outside_0/0.part", "inside"));
    // A piece folder that is a link: only the link goes, not what it points to.
    ASSERT_TRUE(placeFile(data_ + "/victim/1.part", "keep"));
    // link_0 is a symbolic link from the pieces folder to a folder in the data folder.
    ASSERT_TRUE(QFile::link(QString::fromStdString(data_ + "/victim"), QString::fromStdString(pieces_ + "/link_0")));

    // "../outside" is reduced to "outside", so the pieces folder's outside_0 is removed.
    upload_.removePieceFolders("../outside", 1);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(pieces_ + "/outside_0"))) << "reduced to its last name";
    upload_.removePieceFolders("../../outside", 1);
    upload_.removePieceFolders(root_ + "/data/outside", 1);
    upload_.removePieceFolders("..", 1);
    upload_.removePieceFolders("sub/..", 1);
    upload_.removePieceFolders("link", 1);
    // The link itself must be gone while the file it led to stays.
    EXPECT_FALSE(QFileInfo(QString::fromStdString(pieces_ + "/link_0")).isSymLink());
    EXPECT_TRUE(QFile::exists(QString::fromStdString(data_ + "/victim/1.part")));
    for (const auto &path : outside)
        EXPECT_TRUE(QFile::exists(QString::fromStdString(path))) << path;
}

} // namespace
