// The upload engine through share::UpLoad against stand-in servers that misbehave in the ways
// that could end an upload reported stored while the server does not hold the file, or hold a
// request for ever: a call resumed past the end of a source that became shorter, a flow part
// answered 200 with a text that is not JSON, a source written over at the same size while its
// parts go out, servers that take a request and never answer. Each row says what the caller
// gets (code and the text the user sees) and whether the server holds the file; a control row
// shows that an ordinary refusal and a retry still complete.
#include "block_service.h"
#include "UpLoad/curlmanager.h"
#include "flow_server.h"
#include "segment_service.h"
#include "uploadtestutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using kxtest::BlockService;
using kxtest::FlowServer;
using kxtest::SegmentService;
using kxtest::UploadFault;

const char *const kDamaged = "上传失败，加密文件丢失或损坏.";
const char *const kTimedOut = "上传失败,网络错误,请检查网络后重试(errcode:28)";
const char *const kUnreadableReply = "上传失败,服务器应答无法识别(errcode:-1)";

// What the caller got from the last call and what the server holds afterwards. Operations
// that answer true or false give code 0 or -1 and no text.
struct Outcome {
    int code = 0;
    std::string text;
    bool serverHoldsFile = false;
    // False when the hang guard below had to end the call (press stop, release the server).
    bool endedUnaided = true;
};

// Ends a call that hangs, so that a test of a request that would wait for ever fails instead of
// holding the run: after a minute it does what a user or a server would have to do to end the
// call. A stall with the engine's limit (set to a second here) ends long before.
class HangGuard {
public:
    explicit HangGuard(std::function<void()> rescue) : rescue_(std::move(rescue)), thread_([this] { run(); }) {}
    ~HangGuard()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            over_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    HangGuard(const HangGuard &) = delete;
    HangGuard &operator=(const HangGuard &) = delete;
    bool fired()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return fired_;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, std::chrono::seconds(60), [this] { return over_; }))
            return;
        fired_ = true;
        lock.unlock();
        rescue_();
    }

    std::function<void()> rescue_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool over_ = false;
    bool fired_ = false;
    std::thread thread_;
};

// Writes its source over with other bytes of the same size at the first look at its stop flag,
// that is while the first part is on the wire.
class RewrittenFile : public FakeUpFile {
public:
    std::string replacement;
    bool isStopped() override
    {
        if (!replacement.empty() && !rewritten_.exchange(true)) {
            EXPECT_TRUE(writeFile(path, replacement));
        }
        return FakeUpFile::isStopped();
    }

private:
    std::atomic<bool> rewritten_{false};
};

// Dates a file an hour back, as a source finished before its upload began is.
void ageFile(const std::string &path)
{
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class UploadFaultsTest;
using Scenario = std::function<Outcome(UploadFaultsTest &)>;

struct FaultCase {
    const char *name;
    Scenario scenario;
    Outcome expected;
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class UploadFaultsTest : public UploadTest, public ::testing::WithParamInterface<FaultCase> {
public:
    using UploadTest::dataFile;
    using UploadTest::waits;
    share::UpLoad upload;
};

TEST_P(UploadFaultsTest, NeverReportsAFileTheServerDoesNotHold)
{
    // The stall limit as the tests' seam sets it; 15 s in the program.
    UploadEnv::setStallTimeoutMs(1000);
    const FaultCase &c = GetParam();
    const Outcome got = c.scenario(*this);
    EXPECT_EQ(got.code, c.expected.code);
    EXPECT_EQ(got.text, c.expected.text);
    EXPECT_EQ(got.serverHoldsFile, c.expected.serverHoldsFile);
    EXPECT_TRUE(got.endedUnaided) << "the call ended only because it was stopped from outside";
    EXPECT_TRUE(leftoverPieces().empty());
}

// Blocks of 1000 bytes of a file of 3001: the last block is refused four times, the file is
// cut to cutTo bytes, and the caller resumes with its saved block number and offset.
Outcome blocksResumedAfterACut(UploadFaultsTest &t, off_t cutTo)
{
    BlockService service;
    EXPECT_TRUE(service.start());
    UploadEnv::setUploadServiceAddressHook([&service] { return service.uploadUrl(); });
    for (int n = 4; n <= 7; ++n)
        service.failRequest(n, UploadFault::Status500Json);
    FakeUpFile file;
    file.path = t.dataFile("local.kx", pattern(3001));
    int index = 0;
    qint64 offset = 0;
    QString error;
    EXPECT_EQ(t.upload.uploadBlocks(&file, 1000, &index, &offset, 0, 0, &error), 500);
    EXPECT_EQ(offset, 3000);
    EXPECT_EQ(::truncate(file.path.c_str(), cutTo), 0);
    Outcome o;
    error.clear();
    o.code = t.upload.uploadBlocks(&file, 1000, &index, &offset, 0, 0, &error);
    o.text = error.toStdString();
    o.serverHoldsFile = service.upload("item-uuid").has_value();
    EXPECT_EQ(service.requestCount(), 7u) << "the resumed call sends nothing";
    return o;
}

// Flow parts of a file of two parts and 5 bytes: the third part is refused three times, the
// file is cut to cutTo bytes, and the caller resumes with its saved part index.
Outcome partsResumedAfterACut(UploadFaultsTest &t, off_t cutTo)
{
    FlowServer flow;
    EXPECT_TRUE(flow.start());
    for (int n = 3; n <= 5; ++n)
        flow.failRequest(n, UploadFault::Status500);
    FakeUpFile file;
    file.path = t.dataFile("local.kx", pattern(static_cast<size_t>(2 * kTwoMiB + 5)));
    file.url = flow.uploadUrl();
    int index = 0;
    QString error;
    EXPECT_EQ(t.upload.uploadSplit(&file, &index, &error, 0, "r"), 500);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(::truncate(file.path.c_str(), cutTo), 0);
    Outcome o;
    error.clear();
    o.code = t.upload.uploadSplit(&file, &index, &error, 0, "r");
    o.text = error.toStdString();
    o.serverHoldsFile = flow.file("r").has_value();
    EXPECT_EQ(flow.requestCount(), 5u) << "the resumed call sends nothing";
    return o;
}

// A file sent whole whose caller failed at a later step (registering it) and runs the upload
// step again with the state the engine left: the server confirmed the file, so the call at the
// end succeeds without a request.
Outcome resumedAtTheEndOfAFileSentWhole(UploadFaultsTest &t, bool blocks)
{
    FlowServer flow;
    BlockService service;
    EXPECT_TRUE(flow.start());
    EXPECT_TRUE(service.start());
    UploadEnv::setUploadServiceAddressHook([&service] { return service.uploadUrl(); });
    FakeUpFile file;
    file.path = t.dataFile("local.kx", pattern(static_cast<size_t>(kTwoMiB + 5)));
    file.url = flow.uploadUrl();
    int index = 0;
    qint64 offset = 0;
    QString error;
    auto run = [&] {
        return blocks ? t.upload.uploadBlocks(&file, 1000000, &index, &offset, 0, 0, &error)
                      : t.upload.uploadSplit(&file, &index, &error, 0, "whole");
    };
    EXPECT_EQ(run(), 0) << error.toStdString();
    const size_t requests = flow.requestCount() + service.requestCount();
    Outcome o;
    o.code = run();
    o.text = error.toStdString();
    o.serverHoldsFile = blocks ? service.upload("item-uuid").has_value() : flow.file("whole").has_value();
    EXPECT_EQ(flow.requestCount() + service.requestCount(), requests) << "nothing is sent twice";
    return o;
}

Outcome notJsonPart(UploadFaultsTest &t)
{
    FlowServer flow;
    EXPECT_TRUE(flow.start());
    // The second part: a 200 whose body is an error page, and nothing stored, three times.
    for (int n = 2; n <= 4; ++n)
        flow.failRequest(n, UploadFault::NotJson);
    FakeUpFile file;
    file.path = t.dataFile("local.kx", pattern(static_cast<size_t>(2 * kTwoMiB + 5)));
    file.url = flow.uploadUrl();
    int index = 0;
    QString error;
    Outcome o;
    o.code = t.upload.uploadSplit(&file, &index, &error, 0, "n");
    o.text = error.toStdString();
    o.serverHoldsFile = flow.file("n").has_value();
    EXPECT_EQ(index, 1) << "the index names the part that was not stored";
    EXPECT_EQ(flow.requestCount(), 4u) << "tried three times, as any refused part";
    EXPECT_EQ(t.waits(), (std::vector<long>{1000, 1000}));
    return o;
}

Outcome sourceRewrittenAtTheSameSize(UploadFaultsTest &t)
{
    FlowServer flow;
    EXPECT_TRUE(flow.start());
    const size_t size = static_cast<size_t>(2 * kTwoMiB + 5);
    RewrittenFile file;
    file.path = t.dataFile("local.kx", pattern(size, 1));
    ageFile(file.path);
    file.replacement = pattern(size, 2);
    file.url = flow.uploadUrl();
    int index = 0;
    QString error;
    Outcome o;
    o.code = t.upload.uploadSplit(&file, &index, &error, 0, "w");
    o.text = error.toStdString();
    o.serverHoldsFile = flow.file("w").has_value();
    EXPECT_EQ(flow.requestCount(), 1u) << "no part goes after the change";
    EXPECT_EQ(index, 0) << "the part sent before the change is of another file";
    // The next call sends the file as it is now, whole.
    file.replacement.clear();
    EXPECT_EQ(t.upload.uploadSplit(&file, &index, &error, 0, "w"), 0) << error.toStdString();
    EXPECT_TRUE(flow.file("w") == pattern(size, 2)) << "the server holds the file as it is now";
    return o;
}

// Every block request is taken and never answered; nobody presses stop.
Outcome stalledBlockServer(UploadFaultsTest &t)
{
    BlockService service;
    EXPECT_TRUE(service.start());
    UploadEnv::setUploadServiceAddressHook([&service] { return service.uploadUrl(); });
    service.failNext(UploadFault::Stall, 4);
    FakeUpFile file;
    file.path = t.dataFile("local.kx", pattern(2500));
    HangGuard guard([&] {
        file.stopped = true;
        service.releaseStalled();
    });
    int index = 0;
    qint64 offset = 0;
    QString error;
    Outcome o;
    o.code = t.upload.uploadBlocks(&file, 1000, &index, &offset, 0, 1, &error);
    o.endedUnaided = !guard.fired();
    o.text = error.toStdString();
    o.serverHoldsFile = service.upload("item-uuid").has_value();
    EXPECT_EQ(service.requestCount(), 4u) << "tried four times, as any failed block";
    EXPECT_EQ(t.waits(), (std::vector<long>{5000, 20000, 60000}));
    EXPECT_EQ(index, 0);
    service.stop();
    return o;
}

// The first packed body is taken and never answered; the retry completes the upload.
Outcome stalledSegmentServerOnce(UploadFaultsTest &t)
{
    SegmentService service;
    EXPECT_TRUE(service.start());
    service.failNext(UploadFault::Stall, 1);
    FakeUpFile file;
    file.uuid = "hls-1";
    file.url = service.uploadUrl();
    HangGuard guard([&] {
        file.stopped = true;
        service.releaseStalled();
    });
    QVector<UploadPart> parts(1);
    parts[0].path = QString::fromStdString(t.dataFile("0.ts", pattern(700)));
    parts[0].size = 700;
    qint64 counter = 0, index = 0;
    bool done = false;
    QString error;
    Outcome o;
    o.code = t.upload.uploadSegments(&file, 1000, &parts, &counter, &index, 0, 1, false, &done, "", &error);
    o.endedUnaided = !guard.fired();
    o.text = error.toStdString();
    o.serverHoldsFile = service.finished("hls-1");
    EXPECT_EQ(service.requestCount(), 2u);
    EXPECT_EQ(t.waits(), (std::vector<long>{5000}));
    service.stop();
    return o;
}

// The cover request has no file to ask for a stop: only the stall limit can end it.
Outcome stalledCover(UploadFaultsTest &t)
{
    FlowServer flow;
    EXPECT_TRUE(flow.start());
    flow.failNext(UploadFault::Stall, 1);
    HangGuard guard([&] { flow.releaseStalled(); });
    Outcome o;
    o.code = t.upload.uploadCover(t.dataFile("c.png", pattern(700)), "c.png", flow.uploadUrl(), 0) ? 0 : -1;
    o.endedUnaided = !guard.fired();
    o.serverHoldsFile = flow.file("c.png").has_value();
    EXPECT_EQ(flow.requestCount(), 1u) << "a cover is sent once";
    flow.stop();
    return o;
}

Outcome stalledWholeFile(UploadFaultsTest &t)
{
    FlowServer flow;
    EXPECT_TRUE(flow.start());
    flow.failNext(UploadFault::Stall, 1);
    FakeUpFile file;
    file.path = t.dataFile("whole.kx", pattern(3000));
    file.url = flow.uploadUrl();
    HangGuard guard([&] {
        file.stopped = true;
        flow.releaseStalled();
    });
    Outcome o;
    o.code = t.upload.uploadJob(&file, false) ? 0 : -1;
    o.endedUnaided = !guard.fired();
    const auto results = CurlManager::instance()->jobResults();
    EXPECT_FALSE(results.empty());
    if (!results.empty()) {
        EXPECT_EQ(results.back().code, 28);
        o.text = results.back().errorText.toStdString();
    }
    o.serverHoldsFile = flow.file(file.name).has_value();
    EXPECT_EQ(file.finishedCalls + file.errorCalls, 0) << "a transfer failure calls nothing on the file";
    flow.stop();
    return o;
}

// Control: a part refused with 500 three times fails the call; the caller's retry completes.
Outcome refusedPartThenRetry(UploadFaultsTest &t)
{
    FlowServer flow;
    EXPECT_TRUE(flow.start());
    flow.failNext(UploadFault::Status500, 3);
    FakeUpFile file;
    const std::string data = pattern(3000);
    file.path = t.dataFile("local.kx", data);
    file.url = flow.uploadUrl();
    int index = 0;
    QString error;
    EXPECT_EQ(t.upload.uploadSplit(&file, &index, &error, 0, "c"), 500);
    EXPECT_EQ(error.toStdString(), "上传失败, http请求出现错误(errcode:500)");
    EXPECT_EQ(index, 0);
    Outcome o;
    error.clear();
    o.code = t.upload.uploadSplit(&file, &index, &error, 0, "c");
    o.text = error.toStdString();
    o.serverHoldsFile = flow.file("c") == data;
    return o;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UploadFaultsTest,
    ::testing::Values(FaultCase{"BlocksResumedPastTheEnd",
                                [](UploadFaultsTest &t) { return blocksResumedAfterACut(t, 2500); },
                                {-1, kDamaged, false}},
                      FaultCase{"BlocksResumedAtTheEnd",
                                [](UploadFaultsTest &t) { return blocksResumedAfterACut(t, 3000); },
                                {-1, kDamaged, false}},
                      FaultCase{"FlowPartsResumedPastTheEnd",
                                [](UploadFaultsTest &t) { return partsResumedAfterACut(t, kTwoMiB + 100); },
                                {-1, kDamaged, false}},
                      FaultCase{"FlowPartsResumedAtTheEnd",
                                [](UploadFaultsTest &t) { return partsResumedAfterACut(t, 2 * kTwoMiB); },
                                {-1, kDamaged, false}},
                      FaultCase{"FlowPartsResumedIntoAnEmptyFile",
                                [](UploadFaultsTest &t) { return partsResumedAfterACut(t, 0); },
                                {-1, kDamaged, false}},
                      FaultCase{"BlocksResumedAtTheEndOfAFileSentWhole",
                                [](UploadFaultsTest &t) { return resumedAtTheEndOfAFileSentWhole(t, true); },
                                {0, "", true}},
                      FaultCase{"FlowPartsResumedAtTheEndOfAFileSentWhole",
                                [](UploadFaultsTest &t) { return resumedAtTheEndOfAFileSentWhole(t, false); },
                                {0, "", true}},
                      FaultCase{"FlowPartAnsweredWithATextThatIsNotJson", notJsonPart, {-1, kUnreadableReply, false}},
                      FaultCase{
                          "FlowSourceRewrittenAtTheSameSize", sourceRewrittenAtTheSameSize, {-1, kDamaged, false}},
                      FaultCase{"StalledBlockServerWithNoStop", stalledBlockServer, {28, kTimedOut, false}},
                      FaultCase{"SegmentServerStalledOnceThenRetried", stalledSegmentServerOnce, {0, "", true}},
                      FaultCase{"StalledCover", stalledCover, {-1, "", false}},
                      FaultCase{"StalledWholeFile", stalledWholeFile, {-1, kTimedOut, false}},
                      FaultCase{"ControlRefusedPartThenARetryCompletes", refusedPartThenRetry, {0, "", true}}),
    [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.name); });

} // namespace
