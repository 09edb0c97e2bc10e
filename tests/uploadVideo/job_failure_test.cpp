// What a batch reports when a file cannot go through: no cloud space, no local disk space,
// an input that vanished, no ffmpeg; and how the ignore-errors option carries the batch past
// a failing file.

#include "job_run.h"

#include "interface/keynames.h"
#include "mediatestutil.h"
#include "videosolution.h"

#include <cstdio>

using namespace jobtest;

// Free cloud space is checked before any work starts, so a shortfall leaves no upload request and
// no transcode state on the row.
TEST_F(JobRunTest, ShortCloudSpaceStopsTheBatchBeforeAnyWork)
{
    const auto items = pick({copyOf(videoClip(), "云空间.mp4")}, Mode::KX8);
    ASSERT_EQ(items.size(), 1u);
    // One byte short is enough: for a source of N bytes the free space is N - 1, and the batch
    // must refuse.
    account()->setFreeSpace(items[0]->sourceSize - 1);
    runBatch(true);
    ASSERT_FALSE(ends.empty());
    EXPECT_FALSE(ends.front().success);
    EXPECT_EQ(ends.front().message, "云空间不足");
    EXPECT_EQ(flow->requestCount(), 0u);
    EXPECT_TRUE(rowOf(items[0])->transcodeTexts.empty()) << "nothing was transcoded";
    EXPECT_EQ(catalogue->files().size(), 2u);
}

TEST_F(JobRunTest, ShortLocalSpaceNeedsTwiceTheWholeGibibytes)
{
    // The check counts whole GiB: a file of 1.5 GiB needs 2 GiB free on the storage drive.
    struct Case {
        long long freeMiB;
        bool passes;
    };
    // 1024 + 1023 = 2047 MiB, one MiB under 2 GiB, must fail; 2048 MiB, exactly 2 GiB, must pass.
    for (const Case &c : {Case{1024 + 1023, false}, Case{2048, true}}) {
        SCOPED_TRACE(c.freeMiB);
        // Cleared each round so the pick holds only this round's file, whose name carries freeMiB
        // to keep the two rounds apart.
        mgr->clearFiles();
        const auto items = pick({copyOf(videoClip(), "本地空间-" + std::to_string(c.freeMiB) + ".mp4")}, Mode::KX6);
        ASSERT_EQ(items.size(), 1u);
        // 1610612736 bytes is 1.5 GiB (1.5 × 1073741824), and it overrides the clip's real size.
        items[0]->sourceSize = 1610612736LL;
        const long long free = c.freeMiB;
        // The stub ignores the path it is asked about and hands back the case's MiB value
        // unconverted.
        kx2::DataMgr::setFreeSpaceSource([free](const QString &) { return qint64(free); });
        runBatch(false);
        ASSERT_FALSE(ends.empty());
        if (c.passes) {
            EXPECT_TRUE(ends.back().success) << ends.back().message;
            EXPECT_TRUE(recordOf(items[0]).has_value());
        } else {
            EXPECT_FALSE(ends.front().success);
            EXPECT_EQ(ends.front().message, "本地磁盘空间不足");
            EXPECT_FALSE(recordOf(items[0]).has_value());
            // The failing round stops before the KX6 key request, so the service records none.
            EXPECT_TRUE(service.requests(kx::proto::kPathEncryptKeyKX6).empty());
        }
    }
}

// The input is deleted after it is picked, so the batch fails at whichever step first reads it:
// ffmpeg with transcoding on, otherwise the encryption start call of the chosen mode.
TEST_F(JobRunTest, AMissingInputFileFailsTheStepThatReadsIt)
{
    struct Case {
        bool transcode;
        Mode mode;
        const char *message;
        bool transcodeError;
    };
    // Messages are matched byte for byte; the KX6 one has an ASCII comma and a space where the KX8
    // one has a full-width comma.
    const Case table[] = {
        {true, Mode::KX8, "转码失败，ffmpeg转码错误", true},
        {false, Mode::KX6, "加密失败, 服务器kx6_start接口报错，请检查网络后重试", false},
        {false, Mode::KX8, "加密失败，服务器kx8_start接口报错，请检查网络后重试", false},
    };
    int round = 0;
    for (const Case &c : table) {
        SCOPED_TRACE(c.message);
        mgr->clearFiles();
        const std::string path = copyOf(videoClip(), "消失-" + std::to_string(++round) + ".mp4");
        const auto items = pick({path}, c.mode);
        ASSERT_EQ(items.size(), 1u);
        // Removed only after pick, so the item and its row exist but the source is gone when the
        // batch starts.
        std::remove(path.c_str());
        const Finished end = runBatch(c.transcode);
        EXPECT_FALSE(end.success);
        EXPECT_EQ(end.message, c.message);
        EXPECT_EQ(end.transcodeError, c.transcodeError);
        EXPECT_TRUE(end.failed.empty()) << "the failed list comes only with ignore errors on";
        const Row *row = rowOf(items[0]);
        if (c.transcode) {
            EXPECT_EQ(last(row->transcodeTexts), "转码失败");
            // With transcoding on, the tooltip carries ffmpeg's output instead of the batch
            // message; the encryption failures below put the batch message itself there.
            EXPECT_FALSE(last(row->tooltips).empty()) << "ffmpeg's last output is the tooltip";
            EXPECT_NE(last(row->tooltips), c.message);
        } else {
            EXPECT_EQ(last(row->encryptTexts), "加密失败");
            EXPECT_EQ(last(row->tooltips), c.message);
        }
        EXPECT_EQ(flow->requestCount(), 0u);
        EXPECT_FALSE(recordOf(items[0]).has_value());
    }
}

// With ignoreUploadErrors set, the removed middle file fails but the batch goes on, registers the
// other two and reports once at the end.
TEST_F(JobRunTest, IgnoreErrorsCarriesTheBatchPastAFailingFile)
{
    kx2::DataMgr::instance()->ignoreUploadErrors = true;
    const std::string first = copyOf(videoClip(), "一.mp4");
    const std::string broken = copyOf(videoClip(), "二.mp4");
    const std::string third = copyOf(audioClip(), "三.mp3");
    const auto items = pick({first, broken, third}, Mode::KX6);
    ASSERT_EQ(items.size(), 3u);
    std::remove(broken.c_str());

    const Finished end = runBatch(true);
    EXPECT_FALSE(end.success);
    EXPECT_EQ(end.message, "上传结束！1个文件上传失败，请重新上传");
    EXPECT_TRUE(end.transcodeError);
    EXPECT_EQ(end.failed, std::vector<std::string>{"二.mp4"});
    EXPECT_EQ(ends.size(), 1u);
    EXPECT_TRUE(recordOf(items[0]).has_value());
    EXPECT_FALSE(recordOf(items[1]).has_value());
    EXPECT_TRUE(recordOf(items[2]).has_value());
    EXPECT_EQ(last(rowOf(items[2])->uploadTexts), "已上传");
}

// Registered twice: as is (ffmpeg is installed, so it skips) and inside a private mount
// namespace whose /usr/bin lacks ffmpeg.
TEST_F(JobRunTest, MissingFfmpegIsReportedAsAMissingTool)
{
    if (VideoSolution::ffmpegExists())
        GTEST_SKIP() << "ffmpeg is installed here";
    const auto items = pick({copyOf(videoClip(), "无工具.mp4")}, Mode::KX6);
    ASSERT_EQ(items.size(), 1u);
    const Finished end = runBatch(true);
    EXPECT_FALSE(end.success);
    EXPECT_EQ(end.message, "转码失败,转码工具缺失，请重新安装加密器！");
    // A missing tool does not count as a transcode error, unlike ffmpeg failing on a missing
    // input.
    EXPECT_FALSE(end.transcodeError);
    EXPECT_EQ(last(rowOf(items[0])->transcodeTexts), "转码失败");
    EXPECT_EQ(last(rowOf(items[0])->tooltips), "转码失败,转码工具缺失，请重新安装加密器！");
}
