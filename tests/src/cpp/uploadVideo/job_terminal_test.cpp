// What a batch leaves on the terminal: nothing. A damaged file makes libav's demuxers and
// decoders complain, ffprobe reports it, and the upload engine traces every reply; all of it
// belongs in the program's log, which whoever chases a fault reads.

#include "job_run.h"

#include "bridge/bridge.h"
#include "encrypt/debuglines.h"
#include "mediatestutil.h"
#include "uploadVideo/mp4cmdctx.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace jobtest;

namespace {

// The lines of `text` that hold every one of `parts`.
std::vector<std::string> linesWith(const std::string &text, const std::vector<std::string> &parts)
{
    std::vector<std::string> found;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        bool all = true;
        for (const std::string &p : parts)
            all = all && line.find(p) != std::string::npos;
        if (all)
            found.push_back(line);
    }
    return found;
}

} // namespace

TEST_F(JobRunTest, ADamagedFileAndAnUploadLeaveTheTerminalQuietAndTheLogKeepsTheLines)
{
    ASSERT_FALSE(kx::debugLinesWanted()) << "KX_DEBUG asks for the lines on the terminal";
    const std::string damaged = damagedClip();
    ASSERT_FALSE(damaged.empty()) << "the clip has no sample-size table to spoil";
    ASSERT_TRUE(CD && CD->logger());
    const std::string logPath = CD->logger()->filePath();
    const size_t logBefore = mediatest::readFile(logPath).size();
    useWay(Way::Blocks); // the upload service's replies are traced
    const std::string added = copyOf(damaged, "损坏.mp4");
    const std::string probed = copyOf(damaged, "损坏-探测.mp4");
    const std::string whole = copyOf(videoClip(), "完好.mp4");

    // Nothing between the captures may end the test early: the terminal would stay captured.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto items = pick({added, whole}, Mode::KX6); // the play time is read in this process
    Mp4CmdCtx probe;                                    // the sliced-course road's ffprobe
    const bool probeRead = probe.probe(probed, nullptr);
    const Finished end = runBatch(false); // the upload engine's blocks
    const std::string terminal = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();

    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->fileName.toStdString(), "完好.mp4");
    bool refused = false;
    for (const auto &p : prompts())
        refused = refused || p.text == QStringLiteral("损坏.mp4文件获取时长失败");
    EXPECT_TRUE(refused) << "the damaged file was not refused with its box";
    EXPECT_FALSE(probeRead);
    EXPECT_TRUE(end.success) << end.message;

    for (const char *noise : {"Invalid sample size", "error reading header", "Http_code", "[mov,mp4"})
        EXPECT_EQ(terminal.find(noise), std::string::npos) << noise << " on the terminal:\n" << terminal;

    const std::string log = mediatest::readFile(logPath).substr(logBefore);
    EXPECT_FALSE(linesWith(log, {"[E][bg]", "ffmpeg: ", "Invalid sample size"}).empty())
        << "libav's complaint is not in the log:\n"
        << log;
    EXPECT_FALSE(linesWith(log, {"[E][bg]", "ffprobe: ", "Invalid sample size"}).empty())
        << "ffprobe's complaint is not in the log:\n"
        << log;
    EXPECT_FALSE(linesWith(log, {"[D][bg]", "[]Http_code: 200."}).empty()) << "no reply trace in the log:\n" << log;
}
