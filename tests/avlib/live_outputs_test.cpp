// Live outputs (RTMP, RTSP) against real ffmpeg listeners, failures of the network, and the
// further outputs that carry the same packets.
#include <gtest/gtest.h>

#include <atomic>

#include "avtest_support.h"

using namespace avtest;

namespace {

using LiveOutput = TempDirTest;

// Accepts one connection and never answers: a peer that stalls a connecting output.
class SilentListener {
public:
    SilentListener()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        // sin_port stays zero from the value-initialisation, so bind takes any free loopback port,
        // and getsockname below reads back the one the kernel chose.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd_, 4);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        // The thread accepts exactly one connection and never reads or writes on it, so a client
        // that connects waits for an answer that never comes; client_ and accepted_ are set under
        // the mutex that waitAccepted's predicate reads.
        thread_ = std::thread([this] {
            const int c = accept(fd_, nullptr, nullptr);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                client_ = c;
                accepted_ = true;
            }
            cv_.notify_all();
        });
    }
    ~SilentListener()
    {
        // On Linux, shutting down the listening socket makes an accept still blocked return, so
        // the join below does not hang when no client ever connected.
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
        // client_ stays -1 when accept failed or never ran, and is read only after the join, once
        // the thread can no longer change it.
        if (client_ >= 0)
            close(client_);
    }
    int port() const { return port_; }
    // Returns false if no connection arrived within 60 seconds; the predicate also covers a
    // notification sent before this wait began.
    bool waitAccepted()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [this] { return accepted_; });
    }

private:
    int fd_ = -1, port_ = 0, client_ = -1;
    bool accepted_ = false;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
};

// The URL scheme to stream to and the audio codec name the received file must report for it.
struct LiveCase {
    const char *scheme;
    const char *audioCodec;
};

class LiveStream : public LiveOutput, public ::testing::WithParamInterface<LiveCase> {};

// An ffmpeg listener copies what it receives into a Matroska file, which is probed after the
// recording stops; RTMP listens with -listen 1 on /live/t, RTSP with -rtsp_flags listen on /t.
TEST_P(LiveStream, ListenerReceivesTheStreamWithItsCodecs)
{
    const LiveCase &c = GetParam();
    const int port = freePort();
    const std::string got = dir_ + "/got.mkv";
    const bool rtmp = std::string(c.scheme) == "rtmp";
    const std::string url = std::string(c.scheme) + "://127.0.0.1:" + std::to_string(port) + (rtmp ? "/live/t" : "/t");
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error"};
    if (rtmp)
        args.insert(args.end(), {"-listen", "1"});
    else
        args.insert(args.end(), {"-rtsp_flags", "listen"});
    args.insert(args.end(), {"-i", url, "-c", "copy", "-y", got});
    Background listener(args);
    // The output is started only once the listener accepts on the port, so the connection is not
    // refused.
    ASSERT_TRUE(waitListening(port, listener));

    MovieInfo mi = baseInfo(url);
    mi.net_timeout = 60;
    // RTSP outputs keep no side file.
    const std::string side = dir_ + "/live.idx";
    // The side file is asked for in both cases; the last check expects it to exist only for RTMP.
    snprintf(mi.snapshot, sizeof mi.snapshot, "%s", side.c_str());
    StatusLog log;
    int status = -1;
    void *h = startSync(mi, log, &status);
    ASSERT_EQ(status, 0) << log.first().second;
    // 50 pictures for 2.0 seconds of sources is 25 a second, and each must reach the listener.
    EXPECT_EQ(feedTestSources(h, mi, 2.0), 50);
    FLAV_stop(&h);
    // The listener exits with 0 only if the stream it read ended properly after the stop.
    EXPECT_EQ(listener.wait(), 0);

    const Json::Value p = probe(got);
    const Json::Value *v = streamOf(p, "video");
    const Json::Value *a = streamOf(p, "audio");
    ASSERT_TRUE(v && a);
    EXPECT_EQ((*v)["codec_name"].asString(), "h264");
    EXPECT_EQ((*v)["width"].asInt(), 320);
    EXPECT_EQ((*v)["nb_read_frames"].asString(), "50");
    EXPECT_EQ((*a)["codec_name"].asString(), c.audioCodec);
    EXPECT_TRUE(decodesClean(got));
    EXPECT_EQ(access(side.c_str(), F_OK) == 0, rtmp);
}

INSTANTIATE_TEST_SUITE_P(Schemes, LiveStream, ::testing::Values(LiveCase{"rtmp", "aac"}, LiveCase{"rtsp", "opus"}),
                         [](const ::testing::TestParamInfo<LiveCase> &i) { return std::string(i.param.scheme); });

// freePort gives a port nothing listens on; each scheme must fail the start with its own status
// value.
TEST_F(LiveOutput, ClosedPortFailsAtOpenForRtmpAndAtTheHeaderForRtsp)
{
    const struct {
        const char *url;
        int status;
    } cases[] = {{"rtmp://127.0.0.1:%d/live/t", 11}, {"rtsp://127.0.0.1:%d/t", 21}};
    for (const auto &c : cases) {
        char url[128];
        snprintf(url, sizeof url, c.url, freePort());
        StatusLog log;
        int status = -1;
        void *h = startSync(baseInfo(url), log, &status);
        EXPECT_EQ(status, c.status) << url;
        MovieInfo eff;
        // The record is filled with 0x5a bytes first, so finding it all zero proves FLAV_get_mInfo
        // cleared it.
        memset(&eff, 0x5a, sizeof eff);
        EXPECT_FALSE(FLAV_get_mInfo(h, &eff));
        const MovieInfo zero{};
        EXPECT_EQ(memcmp(&eff, &zero, sizeof eff), 0) << "a failed start leaves the record zero";
        FLAV_stop(&h);
    }
}

// FLAV_start is called directly because the start stays blocked in the handshake with the silent
// peer; the stop must cut it short in less than net_timeout.
TEST_F(LiveOutput, StopDuringAStartBlockedOnASilentPeerReturnsWithinTheTimeout)
{
    SilentListener peer;
    MovieInfo mi = baseInfo("rtmp://127.0.0.1:" + std::to_string(peer.port()) + "/live/t");
    mi.net_timeout = 60;
    StatusLog log;
    void *h = FLAV_start(mi, &StatusLog::callback, &log, nullptr, true);
    ASSERT_TRUE(peer.waitAccepted());
    const auto begin = std::chrono::steady_clock::now();
    FLAV_stop(&h);
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_LT(took, std::chrono::seconds(mi.net_timeout));
    // Any status that was reported must be nonzero.
    for (const auto &s : log.all())
        EXPECT_NE(s.first, 0) << "an abandoned start never reports success";
}

// With net_timeout at 1 second the stalled handshake gives up and the start fails with the same
// status as a closed RTMP port.
TEST_F(LiveOutput, NetworkTimeoutFailsAStartThatWaitsOnASilentPeer)
{
    SilentListener peer;
    MovieInfo mi = baseInfo("rtmp://127.0.0.1:" + std::to_string(peer.port()) + "/live/t");
    mi.net_timeout = 1;
    StatusLog log;
    int status = 0;
    void *h = startSync(mi, log, &status);
    EXPECT_EQ(status, 11);
    FLAV_stop(&h);
}

TEST_F(LiveOutput, SevenFurtherOutputsGetEveryPacketAndAFailedOneStopsNoneBehindIt)
{
    std::vector<std::string> paths;
    std::vector<std::string> others;
    // Odd indices get .mkv and even ones .mp4, so both containers are covered.
    for (int i = 0; i < 7; ++i) {
        // The fourth one cannot be opened; the three behind it must still be written.
        others.push_back(i == 3 ? dir_ + "/missing/folder/o3.mp4"
                                : dir_ + "/o" + std::to_string(i) + (i % 2 ? ".mkv" : ".mp4"));
        if (i != 3)
            paths.push_back(others.back());
    }
    // paths collects every file expected to exist: the six openable further outputs and the main
    // one.
    MovieInfo mi = baseInfo(dir_ + "/main.mp4");
    paths.push_back(mi.output);
    // others is not resized after this loop, so these pointers into its strings stay valid for the
    // whole recording.
    for (int i = 0; i < 7; ++i)
        mi.others[i] = &others[i][0];
    // An eighth entry is never read: the list holds seven at most.
    std::string eighth = dir_ + "/o7.mp4";
    // Slot eighth is filled so that a library reading past seven entries would create this file.
    mi.others[7] = &eighth[0];
    int taken = 0;
    ASSERT_EQ(recordFor(mi, 2.0, false, &taken), 0);
    EXPECT_EQ(taken, 50);
    for (const auto &p : paths) {
        const Json::Value j = probe(p);
        const Json::Value *v = streamOf(j, "video");
        const Json::Value *a = streamOf(j, "audio");
        ASSERT_TRUE(v && a) << p;
        EXPECT_EQ((*v)["nb_read_frames"].asString(), "50") << p;
        EXPECT_EQ((*a)["codec_name"].asString(), "aac") << p;
        // Every written file lasts the 2.0 recorded seconds to within 0.15.
        EXPECT_NEAR(std::stod(j["format"]["duration"].asString()), 2.0, 0.15) << p;
    }
    EXPECT_NE(access(eighth.c_str(), F_OK), 0);
}

// An ffmpeg RTMP listener that takes one stream and throws it away.
struct RtmpSink {
    // Members are initialised in declaration order: port first, then url built from it, then the
    // listener started on url.
    RtmpSink()
        : port(freePort()), url("rtmp://127.0.0.1:" + std::to_string(port) + "/live/t"),
          listener({"ffmpeg", "-nostdin", "-v", "error", "-listen", "1", "-i", url, "-c", "copy", "-f", "null", "-"})
    {
    }
    bool ready() { return waitListening(port, listener); }
    int port;
    std::string url;
    Background listener;
};

// Records one second, kills the sink's listener, records three seconds more and stops.
void recordThroughPeerDeath(MovieInfo mi, RtmpSink &sink, StatusLog &log)
{
    // A 5 second network timeout bounds how long a write to the dead peer can wait.
    mi.net_timeout = 5;
    int status = -1;
    void *h = startSync(mi, log, &status);
    ASSERT_EQ(status, 0);
    feedTestSources(h, mi, 1.0);
    // The listener dies while the output is connected, one second into the recording.
    sink.listener.kill();
    // All 75 pictures of the next 3 seconds are still taken: the host's writes are not refused
    // after the peer died.
    EXPECT_EQ(feedTestSources(h, mi, 3.0, kT0 + 1000000), 75);
    FLAV_stop(&h);
}

// The main output's writer reports its failure through the status callback, and the recording
// still stops cleanly.
TEST_F(LiveOutput, MainOutputWhosePeerDiesReportsANegativeStatus)
{
    RtmpSink sink;
    ASSERT_TRUE(sink.ready());
    StatusLog log;
    recordThroughPeerDeath(baseInfo(sink.url), sink, log);
    const auto all = log.all();
    // The first status is the start's success, the second the writer's failure with a message.
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[0].first, 0);
    EXPECT_LT(all[1].first, 0) << all[1].second;
    EXPECT_FALSE(all[1].second.empty());
}

TEST_F(LiveOutput, AFurtherOutputWhosePeerDiesLeavesTheOthersWhole)
{
    RtmpSink sink;
    ASSERT_TRUE(sink.ready());
    std::string live = sink.url, behind = dir_ + "/behind.mkv";
    MovieInfo mi = baseInfo(dir_ + "/main.mp4");
    // The live output comes first among the others, so the file output behind it shows whether the
    // failure spread along the list.
    mi.others[0] = &live[0];
    mi.others[1] = &behind[0];
    StatusLog log;
    recordThroughPeerDeath(mi, sink, log);
    for (const std::string &p : {std::string(mi.output), behind}) {
        const Json::Value j = probe(p);
        const Json::Value *v = streamOf(j, "video");
        ASSERT_TRUE(v) << p;
        // 25 pictures from the first second plus 75 from the next three make 100, in both the main
        // file and the one behind the dead output.
        EXPECT_EQ((*v)["nb_read_frames"].asString(), "100") << p;
        EXPECT_TRUE(decodesClean(p)) << p;
    }
    for (const auto &s : log.all())
        EXPECT_GE(s.first, 0) << "a further output's failure is not the main output's: " << s.second;
}

} // namespace
