// Recordings of the test sources into files, judged by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "avtest_support.h"

using namespace avtest;

namespace {

struct FileCase {
    const char *name;
    const char *format; // substring of ffprobe's format_name
    const char *videoCodec;
    const char *audioCodec;
    int sampleRate;
    bool hostInput; // host BGRA and PCM instead of the test sources
};

class FileRecording : public TempDirTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FileRecording, InputLandsWithItsCodecsAndEveryFrameFedBeforeStop)
{
    const FileCase &c = GetParam();
    const std::string out = dir_ + "/" + c.name;
    MovieInfo mi = baseInfo(out);
    StatusLog log;
    int status = -1;
    void *h = startSync(mi, log, &status);
    ASSERT_EQ(status, 0) << log.first().second;
    MovieInfo eff;
    ASSERT_TRUE(FLAV_get_mInfo(h, &eff));
    // Two seconds, stopped right after the last picture: the queues drain into the file.
    const int fed = c.hostInput ? feedHostInput(h, mi, 2.0) : feedTestSources(h, mi, 2.0);
    EXPECT_EQ(fed, 50);
    FLAV_stop(&h);
    EXPECT_EQ(h, nullptr);

    const Json::Value p = probe(out);
    EXPECT_NE(p["format"]["format_name"].asString().find(c.format), std::string::npos)
        << p["format"]["format_name"].asString();
    const Json::Value *v = streamOf(p, "video");
    const Json::Value *a = streamOf(p, "audio");
    ASSERT_TRUE(v && a);
    EXPECT_EQ((*v)["codec_name"].asString(), c.videoCodec);
    EXPECT_EQ((*v)["width"].asInt(), 320);
    EXPECT_EQ((*v)["height"].asInt(), 240);
    EXPECT_EQ((*v)["r_frame_rate"].asString(), "25/1");
    EXPECT_EQ((*v)["nb_read_frames"].asString(), "50");
    EXPECT_EQ((*a)["codec_name"].asString(), c.audioCodec);
    EXPECT_EQ((*a)["sample_rate"].asString(), std::to_string(c.sampleRate));
    EXPECT_EQ((*a)["channels"].asInt(), 2);
    const double duration = std::stod(p["format"]["duration"].asString());
    EXPECT_NEAR(duration, 2.0, 0.15);
    EXPECT_TRUE(decodesClean(out));
    EXPECT_EQ(eff.sample_rate, c.sampleRate);
}

INSTANTIATE_TEST_SUITE_P(Containers, FileRecording,
                         ::testing::Values(FileCase{"out.mp4", "mp4", "h264", "aac", 48000, false},
                                           FileCase{"out.mkv", "matroska", "h264", "vorbis", 48000, false},
                                           FileCase{"out.flv", "flv", "flv1", "mp3", 44100, false},
                                           FileCase{"clip.xyz", "mp4", "h264", "aac", 48000, false},
                                           FileCase{"out.mp4", "mp4", "h264", "aac", 48000, true},
                                           FileCase{"out.mkv", "matroska", "h264", "vorbis", 48000, true},
                                           FileCase{"out.flv", "flv", "flv1", "mp3", 44100, true},
                                           FileCase{"clip.xyz", "mp4", "h264", "aac", 48000, true}),
                         [](const ::testing::TestParamInfo<FileCase> &i) {
                             std::string n = std::string(i.param.hostInput ? "host_" : "test_") + i.param.name;
                             for (auto &ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

} // namespace

namespace {

using FileRecordingMisc = TempDirTest;

// The MPEG program stream with MPEG-2 video (".vob"; ".mpg" picks MPEG-1, which has no
// B-frames here): its B-frames come with presentation stamps out of order, and none is lost.
TEST_F(FileRecordingMisc, MpegTwoWithBFramesKeepsEveryPacket)
{
    const std::string out = dir_ + "/b.vob";
    int taken = 0;
    ASSERT_EQ(recordFor(baseInfo(out), 2.0, false, &taken), 0);
    EXPECT_EQ(taken, 50);
    const Json::Value p = probe(out, true, true);
    const Json::Value *v = streamOf(p, "video");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["codec_name"].asString(), "mpeg2video");
    EXPECT_EQ((*v)["has_b_frames"].asInt(), 1);
    EXPECT_EQ((*v)["nb_read_frames"].asString(), "50");
    int packets = 0, outOfOrder = 0;
    long long lastPts = -1;
    for (const auto &pk : p["packets"]) {
        if (pk["codec_type"].asString() != "video")
            continue;
        ++packets;
        if (!pk.isMember("pts") || pk["pts"].asString() == "N/A")
            continue; // the program stream leaves some stamps out
        const long long pts = std::stoll(pk["pts"].asString());
        outOfOrder += pts < lastPts;
        lastPts = pts;
    }
    EXPECT_EQ(packets, 50);
    EXPECT_GT(outOfOrder, 0);
    EXPECT_TRUE(decodesClean(out));
}

} // namespace

namespace {

std::atomic<int> g_filtersDeleted{0};

// Counts what it sees; the library deletes a video filter, never an audio filter.
class CountingFilter : public FilterBase {
public:
    ~CountingFilter() override { ++g_filtersDeleted; }
    AVFrame *filter(AVFrame *frame) override
    {
        ++frames;
        return frame;
    }
    void filter(AVPacket *) override { ++packets; }
    int frames = 0;
    int packets = 0;
};

TEST_F(FileRecordingMisc, FiltersSeeEveryPictureAndEveryAudioPacket)
{
    const std::string out = dir_ + "/f.mp4";
    MovieInfo mi = baseInfo(out);
    StatusLog log;
    int status = -1;
    void *h = startSync(mi, log, &status);
    ASSERT_EQ(status, 0);
    auto *video = new CountingFilter;
    CountingFilter audio;
    ASSERT_TRUE(FLAV_add_video_filter(h, video));
    ASSERT_TRUE(FLAV_add_audio_filter(h, &audio));
    const int before = g_filtersDeleted;
    EXPECT_EQ(feedHostInput(h, mi, 2.0), 50);
    EXPECT_EQ(video->frames, 50);
    FLAV_stop(&h);
    EXPECT_EQ(g_filtersDeleted, before + 1) << "the video filter goes with the recording";
    int audioPackets = 0;
    const Json::Value packets = probe(out, false, true)["packets"];
    for (const auto &pk : packets)
        audioPackets += pk["codec_type"].asString() == "audio";
    EXPECT_EQ(audio.packets, audioPackets);
}

// The texts behind the record's pointers are the host's only until FLAV_start returns.
TEST_F(FileRecordingMisc, AsynchronousStartKeepsItsOwnCopiesOfTheRecordsTexts)
{
    const std::string out = dir_ + "/main.mkv", other = dir_ + "/other.mp4";
    MovieInfo mi = baseInfo(out);
    std::vector<char> otherText(other.begin(), other.end());
    otherText.push_back(0);
    const std::string meta = "title:My:Clip;;artist:X;";
    std::vector<char> metaText(meta.begin(), meta.end());
    metaText.push_back(0);
    mi.others[0] = otherText.data();
    mi.metadata = metaText.data();
    StatusLog log;
    MovieInfo eff;
    void *h = FLAV_start(mi, &StatusLog::callback, &log, &eff, true);
    std::fill(otherText.begin(), otherText.end(), 'x');
    std::fill(metaText.begin(), metaText.end(), 'y');
    otherText.back() = metaText.back() = 0;
    ASSERT_EQ(log.first().first, 0);
    ASSERT_TRUE(FLAV_get_mInfo(h, &eff));
    EXPECT_STREQ(eff.others[0], other.c_str());
    EXPECT_EQ(eff.others[1], nullptr);
    EXPECT_STREQ(eff.metadata, meta.c_str());
    feedTestSources(h, mi, 1.0);
    FLAV_stop(&h);
    for (const std::string &p : {out, other}) {
        const Json::Value j = probe(p, false);
        ASSERT_TRUE(streamOf(j, "video")) << p;
        std::map<std::string, std::string> tags; // Matroska spells its tags in capitals
        for (const auto &key : j["format"]["tags"].getMemberNames()) {
            std::string lower = key;
            for (auto &ch : lower)
                ch = char(tolower(static_cast<unsigned char>(ch)));
            tags[lower] = j["format"]["tags"][key].asString();
        }
        EXPECT_EQ(tags["title"], "My:Clip") << p;
        EXPECT_EQ(tags["artist"], "X") << p;
    }
}

// Packets still queued for the writer when the host stops are written, not dropped. The
// output is a pipe nobody reads until the stop waits for the writer: by then the writer is
// held in a full pipe with most of the recording still in its queue, every time.
TEST_F(FileRecordingMisc, StopWritesThePacketsStillQueued)
{
    const std::string fifo = dir_ + "/held.ts";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    fcntl(reader, F_SETPIPE_SZ, 4096);
    MovieInfo mi = baseInfo(fifo);
    mi.no_audio = true;
    StatusLog log;
    int status = -1;
    void *h = startSync(mi, log, &status);
    ASSERT_EQ(status, 0);
    // 40 pictures of about 4 KiB: far more than the pipe and the writer's buffer hold, fewer
    // than the queue's 60 places, so that feeding never waits.
    ASSERT_EQ(feedTestSources(h, mi, 1.6), 40);

    std::atomic<long> stopperThread{0};
    std::thread stopper([&] {
        stopperThread = syscall(SYS_gettid);
        FLAV_stop(&h);
    });
    // The stop has queued its end mark and waits for the writer once its thread has slept in
    // a futex for 200 ms on end (a lock taken on the way is held for microseconds).
    while (stopperThread == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string syscallFile = "/proc/self/task/" + std::to_string(stopperThread.load()) + "/syscall";
    int quiet = 0;
    for (int i = 0; i < 30000 && quiet < 40; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::string call = readFile(syscallFile);
        quiet = call.rfind(std::to_string(SYS_futex) + " ", 0) == 0 ? quiet + 1 : 0;
    }
    EXPECT_EQ(quiet, 40) << "the stop never waited for its writer";

    fcntl(reader, F_SETFL, 0);
    std::string bytes;
    char buf[65536];
    for (ssize_t n; (n = read(reader, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        ASSERT_GT(n, 0);
        bytes.append(buf, size_t(n));
    }
    close(reader);
    stopper.join();
    const std::string copy = dir_ + "/copy.ts";
    {
        std::ofstream out(copy, std::ios::binary);
        out << bytes;
    }
    const Json::Value p = probe(copy);
    const Json::Value *v = streamOf(p, "video");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ((*v)["nb_read_frames"].asString(), "40");
}

} // namespace
