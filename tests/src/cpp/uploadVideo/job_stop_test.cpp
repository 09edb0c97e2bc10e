// Stopping a batch inside each step, and a second run after an interrupted upload.

#include "job_run.h"

#include "UpLoad/curlupload.h"
#include "wire/keynames.h"
#include "mediatestutil.h"
#include "wire/protocolnames.h"

#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace jobtest;
namespace proto = kx::proto;

namespace {

// Stops the batch once the condition holds, pumping events meanwhile.
void stopWhen(JobRunTest *, AddVideoMgr *mgr, const std::function<bool()> &ready,
              const std::function<bool(const std::function<bool()> &, int)> &pump)
{
    ASSERT_TRUE(pump(ready, 30000)) << "the step never started";
    mgr->stop();
}

} // namespace

TEST_F(JobRunTest, StopWhileTranscodingEndsTheBatchWithTheFileFailed)
{
    // Noise stored lossless takes ffmpeg a second or two to transcode: long enough to stop.
    const auto items = pick({copyOf(bigClip(), "长视频.mp4")}, Mode::KX6);
    ASSERT_EQ(items.size(), 1u);
    Row *row = rowOf(items[0]);
    const Finished end = runBatch(true, [&] {
        stopWhen(
            this, mgr, [&] { return anyPercent(row->transcodeTexts); },
            [this](const std::function<bool()> &f, int ms) { return pumpUntil(f, ms); });
    });
    EXPECT_FALSE(end.success);
    EXPECT_EQ(end.message, "手动中止，转码失败");
    EXPECT_EQ(ends.size(), 1u);
    EXPECT_EQ(last(row->transcodeTexts), "转码失败");
    EXPECT_EQ(last(row->tooltips), "手动中止，转码失败");
    EXPECT_TRUE(service.requests(proto::kPathEncryptKeyKX6).empty()) << "the batch went on after the stop";
    EXPECT_TRUE(mgr->fileState(items[0]->uuid).needTranscode);
    EXPECT_TRUE(catalogue->files().size() == 2u) << "only the seeded records";
    // The half-written transcoded copy does not stay in the storage folder.
    EXPECT_FALSE(QFileInfo::exists(items[0]->transcodePath)) << items[0]->transcodePath.toStdString();
    for (const std::string &name : mediatest::listDir(storageDir))
        EXPECT_EQ(name.find("_kxf"), std::string::npos) << name;
}

TEST_F(JobRunTest, StopWhileEncryptingEndsTheBatchWithTheFileFailed)
{
    const auto items = pick({copyOf(bigClip(), "加密中.mp4")}, Mode::KX8);
    ASSERT_EQ(items.size(), 1u);
    kx2::VideoData *item = items[0];
    // The first block-key list is answered slowly, so the stop lands inside the encryption.
    const auto cfg = keys->config();
    Json::Value list(Json::arrayValue);
    for (int i = 0; i < 10; ++i) {
        Json::Value e(Json::objectValue);
        e[proto::kReplyKeyIndex] = Json::Int64(i);
        e[proto::kReplyKeyText] = kxtest::KeyService::blockKey(item->uuid.toStdString(), cfg.keyVersion, i);
        list.append(e);
    }
    Json::Value data(Json::objectValue);
    data[proto::kReplyKeyList] = list;
    service.queueReply(proto::kPathEncryptTimeKeyV8List, kxtest::ServiceReply::enciphered(data).delayed(1500));

    Row *row = rowOf(item);
    const Finished end = runBatch(false, [&] {
        stopWhen(
            this, mgr, [&] { return !service.requests(proto::kPathEncryptTimeKeyV8List).empty(); },
            [this](const std::function<bool()> &f, int ms) { return pumpUntil(f, ms); });
    });
    EXPECT_FALSE(end.success);
    EXPECT_EQ(end.message, "手动中止，加密失败");
    EXPECT_EQ(last(row->encryptTexts), "加密失败");
    EXPECT_EQ(last(row->tooltips), "手动中止，加密失败");
    EXPECT_TRUE(mgr->fileState(item->uuid).needEncrypt);
    EXPECT_EQ(flow->requestCount(), 0u) << "nothing is uploaded after a stop";
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(storageDir) + "/" + item->storedName))
        << "the unfinished container stayed";
}

// In KX6 mode a stop cancels the running engine, which ends at its next chunk. The item's
// input is a pipe that the test feeds, so the stop lands while the engine is reading: 2 MiB go
// in, the stop is made, and the feeder offers 6 MiB more, which an engine that missed the
// cancel would read to the end.
TEST_F(JobRunTest, StopWhileEncryptingKX6CancelsTheEngine)
{
    const auto items = pick({copyOf(audioClip(), "管道.mp3")}, Mode::KX6);
    ASSERT_EQ(items.size(), 1u);
    kx2::VideoData *item = items[0];
    const std::string pipe = filesDir + "/feed.mp3";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    item->inputPath = QString::fromStdString(pipe);

    constexpr size_t kBeforeStop = size_t(2) << 20;
    constexpr size_t kOffered = size_t(8) << 20;
    std::atomic<size_t> written{0};
    std::atomic<bool> resume{false};
    std::atomic<bool> abandon{false};
    std::thread feeder([&] {
        // A write after the engine closed the pipe fails with EPIPE instead of a signal.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        int fd = -1;
        while (fd < 0 && !abandon) {
            fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK); // no reader yet: ENXIO
            if (fd < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd < 0)
            return;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        const std::string block(65536, 'k');
        while (written < kOffered && !abandon) {
            while (written >= kBeforeStop && !resume && !abandon)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const ssize_t n = ::write(fd, block.data(), block.size());
            if (n <= 0)
                break; // the engine has closed its end
            written += size_t(n);
        }
        ::close(fd);
    });

    Row *row = rowOf(item);
    const Finished end = runBatch(false, [&] {
        EXPECT_TRUE(pumpUntil([&] { return written >= kBeforeStop; }, 30000)) << "the engine never read";
        mgr->stop();
        resume = true;
    });
    abandon = true;
    feeder.join();

    EXPECT_FALSE(end.success);
    EXPECT_EQ(end.message, "手动中止，加密失败");
    EXPECT_EQ(last(row->encryptTexts), "加密失败");
    EXPECT_EQ(last(row->tooltips), "手动中止，加密失败");
    EXPECT_TRUE(mgr->fileState(item->uuid).needEncrypt);
    EXPECT_EQ(flow->requestCount(), 0u) << "nothing is uploaded after a stop";
    // The engine stopped reading: the feeder's writes failed once it had closed the pipe, well
    // before all that was offered. Its unfinished container does not stay behind.
    EXPECT_LT(written.load(), kOffered) << "the engine read on after the stop";
    EXPECT_GE(written.load(), kBeforeStop);
    EXPECT_FALSE(QFileInfo::exists(item->encryptedPath)) << "the unfinished container stayed";
}

TEST_F(JobRunTest, StopWhileUploadingEndsTheBatchAndKeepsThePartReached)
{
    const auto items = pick({copyOf(bigClip(), "上传中.mp4")}, Mode::KX6);
    ASSERT_EQ(items.size(), 1u);
    kx2::VideoData *item = items[0];
    // The second flow part gets no answer until the stop has been made.
    flow->failRequest(2, kxtest::UploadFault::Stall);
    Row *row = rowOf(item);
    const Finished end = runBatch(false, [&] {
        stopWhen(
            this, mgr, [&] { return flow->requestCount() >= 2; },
            [this](const std::function<bool()> &f, int ms) { return pumpUntil(f, ms); });
        flow->releaseStalled();
    });
    EXPECT_FALSE(end.success);
    EXPECT_EQ(end.message, "手动中止，退出上传");
    EXPECT_EQ(last(row->uploadTexts), "上传失败");
    EXPECT_EQ(last(row->tooltips), "手动中止，退出上传");
    const FileJobState s = mgr->fileState(item->uuid);
    EXPECT_FALSE(s.needEncrypt);
    EXPECT_TRUE(s.needUpload);
    EXPECT_EQ(s.partIndex, 1) << "the first part was accepted and is not sent again";
    EXPECT_FALSE(recordOf(item).has_value());

    // The next run goes on from the part reached, a stop notwithstanding.
    const size_t before = flow->requestCount();
    const Finished again = runBatch(false);
    EXPECT_TRUE(again.success) << again.message;
    const auto requests = flow->requests();
    ASSERT_GT(requests.size(), before);
    EXPECT_NE(requests[before].fileName.find("-2_part"), std::string::npos) << requests[before].fileName;
    const std::string sent = uploaded(Way::Flow, item->storedName.toStdString(), item->uuid.toStdString());
    EXPECT_EQ(enctest::md5Hex(sent), item->fileMd5.toStdString());
    EXPECT_TRUE(recordOf(item).has_value());
}

namespace {
struct ResumeCase {
    Way way;
    Mode mode;
};
} // namespace

// An upload that failed part-way goes on from the piece that failed in the next run; the
// steps that succeeded are not run again.
TEST_F(JobRunTest, SecondRunResumesTheUploadWhereItStopped)
{
    for (const ResumeCase &c : {ResumeCase{Way::Flow, Mode::KX6}, ResumeCase{Way::Blocks, Mode::KX8}}) {
        SCOPED_TRACE(wayName(c.way));
        useWay(c.way);
        mgr->clearFiles();
        const std::string input = copyOf(bigClip(), std::string("续传-") + wayName(c.way) + ".mp4");
        const auto items = pick({input}, c.mode);
        ASSERT_EQ(items.size(), 1u);
        kx2::VideoData *item = items[0];
        kxtest::UploadStandIn &server = c.way == Way::Flow ? static_cast<kxtest::UploadStandIn &>(*flow)
                                                           : static_cast<kxtest::UploadStandIn &>(*blocks);
        // Every attempt at the second piece is refused by the service in the first run: the
        // flow part is tried kPartAttempts times, a refused block is not tried again.
        const int refused = c.way == Way::Flow ? CurlUpload::kPartAttempts : 1;
        for (int n = 2; n < 2 + refused; ++n)
            server.failRequest(static_cast<int>(server.requestCount()) + n, kxtest::UploadFault::ServiceError);
        Finished end = runBatch(false);
        EXPECT_FALSE(end.success);
        EXPECT_EQ(last(rowOf(item)->uploadTexts), "上传失败");
        service.clearRequests();
        const FileJobState first = mgr->fileState(item->uuid);
        EXPECT_FALSE(first.needEncrypt);
        EXPECT_TRUE(first.needUpload);
        EXPECT_EQ(first.partIndex, 1);
        const size_t firstRunRequests = server.requestCount();

        end = runBatch(false);
        EXPECT_TRUE(end.success) << end.message;
        EXPECT_TRUE(service.requests(proto::kPathEncryptKeyKX6).empty());
        EXPECT_TRUE(service.requests(proto::kPathEncryptKeyV8A).empty()) << "encrypted again";

        const auto requests = server.requests();
        ASSERT_GT(requests.size(), firstRunRequests);
        const kxtest::UploadRequest &resumed = requests[firstRunRequests];
        if (c.way == Way::Flow)
            EXPECT_NE(resumed.fileName.find("-2_part"), std::string::npos) << resumed.fileName;
        else
            EXPECT_NE(resumed.param("state"), "start");

        const std::string sent = uploaded(c.way, item->storedName.toStdString(), item->uuid.toStdString());
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(enctest::md5Hex(sent), item->fileMd5.toStdString());
        EXPECT_TRUE(recordOf(item).has_value());
        EXPECT_TRUE(server.problems().empty());
    }
}
