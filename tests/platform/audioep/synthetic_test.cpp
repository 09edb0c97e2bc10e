// The audio endpoints through the library's exports, on the synthetic backend a test scripts:
// the endpoints a process starts with, what opening refuses, the packets a stream delivers, and
// a device that goes away under an open stream and comes back.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audioep/audioep.h"
#include "audioep/synthetic.h"

namespace {

using namespace audioep;

// Counts the backend's "packets may be waiting" calls; the drainer waits on it.
struct Wakeups {
    // Guards count, which both the backend's thread and the drainer touch.
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;

    // The backend's ready callback: `user` must point at a live Wakeups for as long as the stream
    // can call it.
    static void Ready(void* user) {
        auto* self = static_cast<Wakeups*>(user);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->count++;
        }
        // Notified after the lock is released, so a woken waiter does not block straight away on
        // the mutex.
        self->cv.notify_all();
    }

    int Seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }

    // False when no call came within the limit (a hung backend, not a slow one).
    bool WaitPast(int seen) {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate makes the wait return at once when count already passed `seen`, and also
        // covers spurious wakeups; 20 seconds only tells a stalled backend from a slow one.
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return count > seen; });
    }
};

// A packet's frames, flag, time and samples, held after the packet has been given back to the
// stream.
struct Copied {
    std::vector<float> samples;
    uint32_t frames = 0;
    bool silent = false;
    uint64_t device_time_ns = 0;
};

// The next `n` packets of a started stream, copied out and released as the engine drains them.
std::vector<Copied> Drain(CaptureStream& stream, Wakeups& wakeups, size_t n, uint32_t channels) {
    std::vector<Copied> got;
    while (got.size() < n) {
        // Read before NextPacketSize: a wakeup that comes between the empty check and the wait has
        // already raised count past `seen`, so WaitPast returns instead of missing it.
        const int seen = wakeups.Seen();
        uint32_t frames = 0;
        EXPECT_EQ(stream.NextPacketSize(&frames), kOk);
        // Zero frames means nothing is waiting yet, so wait for the next ready call and look
        // again.
        if (frames == 0) {
            if (!wakeups.WaitPast(seen)) {
                ADD_FAILURE() << "no packet came";
                // Stops short of `n` on a timeout; callers check the size they got back.
                break;
            }
            continue;
        }
        Packet packet;
        EXPECT_EQ(stream.GetPacket(&packet), kOk);
        Copied c;
        c.frames = packet.frames;
        c.silent = packet.silent;
        c.device_time_ns = packet.device_time_ns;
        // Samples are interleaved, frames × channels floats. `channels` must match the stream's
        // format or the memcpy reads the wrong amount; 480 stereo frames are 960 floats.
        c.samples.resize(static_cast<size_t>(packet.frames) * channels);
        std::memcpy(c.samples.data(), packet.data, c.samples.size() * sizeof(float));
        // Releases every frame of the packet, so the next NextPacketSize looks at the following
        // packet.
        EXPECT_EQ(stream.ReleasePacket(packet.frames), kOk);
        got.push_back(std::move(c));
    }
    return got;
}

// Ten milliseconds in nanoseconds, the device-time step between Ramp's packets: 480 frames / 48000
// Hz = 0.01 s.
constexpr uint64_t kTenMs = 10000000ull;

class SyntheticEndpoints : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test here assumes the scripted backend; Reset before and after each test stops
        // endpoints, failures, gaps and silence from leaking into the next one.
        ASSERT_STREQ(CurrentBackend().Name(), "synthetic");
        synthetic::Reset();
    }
    void TearDown() override { synthetic::Reset(); }

    // A default capture endpoint of 48 kHz stereo that plays the ramp in packets of 10 ms.
    static synthetic::EndpointSpec Ramp(const std::string& id) {
        synthetic::EndpointSpec spec;
        spec.id = id;
        spec.name = "Ramp " + id;
        spec.flow = Flow::kCapture;
        spec.format.rate = 48000;
        spec.format.channels = 2;
        spec.signal = synthetic::Signal::kRamp;
        // 480 frames per packet, which is 10 ms at 48 kHz and so one kTenMs step of device time
        // per packet.
        spec.packet_frames = 480;
        spec.is_default = true;
        return spec;
    }

    static std::unique_ptr<Endpoint> Find(const std::string& id, Flow flow) {
        std::unique_ptr<Endpoint> e;
        // A failed lookup only adds a non-fatal failure and returns null, so callers ASSERT_TRUE
        // the result.
        EXPECT_EQ(CurrentBackend().EndpointById(id, flow, &e), kOk) << id;
        return e;
    }
};

TEST_F(SyntheticEndpoints, AFreshProcessHasADefaultMicrophoneAndSpeakers) {
    struct Case {
        Flow flow;
        const char* id;
        const char* name;
        uint32_t rate;
        uint32_t channels;
    };
    // The two endpoints the backend holds after a Reset, each with its own mix format.
    for (const Case& c : {Case{Flow::kCapture, "synthetic-mic", "Synthetic Microphone", 44100, 1},
                          Case{Flow::kRender, "synthetic-speakers", "Synthetic Speakers", 48000, 2}}) {
        SCOPED_TRACE(c.id);
        std::unique_ptr<Endpoint> e;
        ASSERT_EQ(CurrentBackend().DefaultEndpoint(c.flow, &e), kOk);
        EXPECT_EQ(e->Id(), c.id);
        EXPECT_EQ(e->FriendlyName(), c.name);
        MixFormat format;
        ASSERT_EQ(e->GetMixFormat(&format), kOk);
        EXPECT_EQ(format.rate, c.rate);
        EXPECT_EQ(format.channels, c.channels);
    }
    // An id is found only in its own flow.
    std::unique_ptr<Endpoint> e;
    EXPECT_EQ(CurrentBackend().EndpointById("synthetic-mic", Flow::kRender, &e), kNotFound);
    EXPECT_EQ(CurrentBackend().EndpointById("no-such-device", Flow::kCapture, &e), kNotFound);
    // Failed lookups leave the out-pointer null.
    EXPECT_EQ(e, nullptr);
}

TEST_F(SyntheticEndpoints, OpeningRefusesTheWrongKindOfStream) {
    Wakeups w;
    auto mic = Find("synthetic-mic", Flow::kCapture);
    auto speakers = Find("synthetic-speakers", Flow::kRender);
    ASSERT_TRUE(mic && speakers);
    std::unique_ptr<CaptureStream> stream;
    std::unique_ptr<SilentRender> render;
    // Loopback capture (true) is accepted only on a render endpoint; the speakers take it further
    // down.
    EXPECT_EQ(mic->OpenCapture(true, &Wakeups::Ready, &w, &stream), kInvalidArg) << "loopback of a microphone";
    EXPECT_EQ(speakers->OpenCapture(false, &Wakeups::Ready, &w, &stream), kInvalidArg) << "speakers as a microphone";
    EXPECT_EQ(mic->OpenCapture(false, nullptr, &w, &stream), kInvalidArg) << "no ready callback";
    EXPECT_EQ(mic->OpenSilentRender(&render), kInvalidArg) << "silence on a microphone";
    // A scripted open failure gives kFail, leaves the out-pointer null and does not count as an
    // open.
    synthetic::SetFailOpen("synthetic-mic", true);
    EXPECT_EQ(mic->OpenCapture(false, &Wakeups::Ready, &w, &stream), kFail);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(synthetic::OpenCount("synthetic-mic"), 0) << "a refused open is no open";

    synthetic::SetFailOpen("synthetic-mic", false);
    ASSERT_EQ(mic->OpenCapture(false, &Wakeups::Ready, &w, &stream), kOk);
    // Into the pointer that holds the first stream, whose end unregisters it.
    ASSERT_EQ(speakers->OpenCapture(true, &Wakeups::Ready, &w, &stream), kOk);
    EXPECT_EQ(speakers->OpenSilentRender(&render), kOk);
    EXPECT_EQ(synthetic::OpenCount("synthetic-mic"), 1);
    EXPECT_EQ(synthetic::OpenCount("synthetic-speakers"), 1);
    // The first stream went when the second replaced it.
    EXPECT_EQ(synthetic::OpenStreams("synthetic-mic"), 0);
    EXPECT_EQ(synthetic::OpenStreams("synthetic-speakers"), 1);
}

TEST_F(SyntheticEndpoints, PacketsFollowOneAnotherWithoutALostOrRepeatedFrame) {
    synthetic::AddEndpoint(Ramp("ramp"));
    std::unique_ptr<Endpoint> e;
    ASSERT_EQ(CurrentBackend().DefaultEndpoint(Flow::kCapture, &e), kOk);
    // Adding an endpoint with is_default makes it the capture default in place of the microphone.
    ASSERT_EQ(e->Id(), "ramp") << "a new default replaces the old one";
    Wakeups w;
    std::unique_ptr<CaptureStream> stream;
    ASSERT_EQ(e->OpenCapture(false, &Wakeups::Ready, &w, &stream), kOk);
    ASSERT_EQ(stream->Start(), kOk);
    // Twelve packets give 5760 frames, all within the ramp's first second.
    const auto packets = Drain(*stream, w, 12, 2);
    ASSERT_EQ(packets.size(), 12u);
    uint64_t n = 0;
    for (size_t p = 0; p < packets.size(); ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(packets[p].frames, 480u);
        EXPECT_FALSE(packets[p].silent);
        if (p > 0)
            EXPECT_EQ(packets[p].device_time_ns - packets[p - 1].device_time_ns, kTenMs);
        for (uint32_t f = 0; f < packets[p].frames; ++f, ++n) {
            // The ramp gives frame n the value (n mod 48000) / 48000 on both channels: frame 480,
            // the first of the second packet, is 0.01, and frame 24000 would be 0.5.
            const float want = static_cast<float>(n % 48000) / 48000.0f;
            ASSERT_EQ(packets[p].samples[2 * f], want) << "frame " << n;
            ASSERT_EQ(packets[p].samples[2 * f + 1], want) << "frame " << n;
        }
    }
    EXPECT_EQ(stream->Stop(), kOk);
}

TEST_F(SyntheticEndpoints, AGapShowsInTheDeviceTimesAndSilenceInTheFlag) {
    synthetic::AddEndpoint(Ramp("ramp"));
    auto e = Find("ramp", Flow::kCapture);
    ASSERT_TRUE(e);
    Wakeups w;
    std::unique_ptr<CaptureStream> stream;
    ASSERT_EQ(e->OpenCapture(false, &Wakeups::Ready, &w, &stream), kOk);
    ASSERT_EQ(stream->Start(), kOk);
    const auto before = Drain(*stream, w, 2, 2);
    ASSERT_EQ(before.size(), 2u);

    // Three seconds in nanoseconds.
    const uint64_t gap = 3000000000ull;
    synthetic::InjectGap("ramp", gap);
    // Packets made before the call carry no gap; exactly one step afterwards carries all of it.
    auto packets = Drain(*stream, w, 30, 2);
    ASSERT_EQ(packets.size(), 30u);
    // The last packet from before the injection is put in front, so the step across the injection
    // is checked too.
    packets.insert(packets.begin(), before.back());
    int gaps = 0;
    for (size_t p = 1; p < packets.size(); ++p) {
        const uint64_t step = packets[p].device_time_ns - packets[p - 1].device_time_ns;
        // A gap step is 10 ms plus the gap: 10,000,000 + 3,000,000,000 = 3,010,000,000 ns. Any
        // other step must be plain 10 ms.
        if (step == kTenMs + gap)
            gaps++;
        else
            EXPECT_EQ(step, kTenMs) << "packet " << p;
    }
    EXPECT_EQ(gaps, 1);

    synthetic::SetSilent("ramp", true);
    packets = Drain(*stream, w, 30, 2);
    ASSERT_EQ(packets.size(), 30u);
    ASSERT_TRUE(packets.back().silent) << "silence reaches an open stream";
    bool silent = false;
    for (const Copied& c : packets) {
        // Once one packet is silent, every later one must be too; the junk first sample shows that
        // the flag, not the data, marks silence.
        EXPECT_TRUE(c.silent || !silent) << "a packet after the silence began is not silent";
        silent = c.silent;
        if (c.silent)
            EXPECT_EQ(c.samples.front(), synthetic::kJunkSample);
    }
}

TEST_F(SyntheticEndpoints, ALostDeviceInvalidatesItsStreamsUntilItComesBack) {
    synthetic::AddEndpoint(Ramp("usb-mic"));
    auto e = Find("usb-mic", Flow::kCapture);
    ASSERT_TRUE(e);
    Wakeups w;
    std::unique_ptr<CaptureStream> stream;
    ASSERT_EQ(e->OpenCapture(false, &Wakeups::Ready, &w, &stream), kOk);
    ASSERT_EQ(stream->Start(), kOk);
    Drain(*stream, w, 1, 2);

    // Read before the loss, so the wakeup the loss causes is not missed.
    const int seen = w.Seen();
    synthetic::SetPresent("usb-mic", false);
    EXPECT_TRUE(w.WaitPast(seen)) << "the drainer is woken by the loss";
    uint32_t frames = 0;
    Packet packet;
    // A lost device makes its stream, the endpoint object and any new open return
    // kDeviceInvalidated, while lookups return kNotFound.
    EXPECT_EQ(stream->NextPacketSize(&frames), kDeviceInvalidated);
    EXPECT_EQ(stream->GetPacket(&packet), kDeviceInvalidated);
    EXPECT_EQ(stream->Start(), kDeviceInvalidated);
    MixFormat format;
    EXPECT_EQ(e->GetMixFormat(&format), kDeviceInvalidated);
    std::unique_ptr<CaptureStream> other;
    EXPECT_EQ(e->OpenCapture(false, &Wakeups::Ready, &w, &other), kDeviceInvalidated);
    std::unique_ptr<Endpoint> found;
    EXPECT_EQ(CurrentBackend().EndpointById("usb-mic", Flow::kCapture, &found), kNotFound);
    EXPECT_EQ(CurrentBackend().DefaultEndpoint(Flow::kCapture, &found), kNotFound)
        << "a missing default is not replaced by another endpoint";

    synthetic::SetPresent("usb-mic", true);
    // Bringing the device back does not revive a stream opened before the loss; only a fresh
    // lookup and open work.
    EXPECT_EQ(stream->NextPacketSize(&frames), kDeviceInvalidated) << "an old stream stays lost";
    auto back = Find("usb-mic", Flow::kCapture);
    ASSERT_TRUE(back);
    Wakeups w2;
    ASSERT_EQ(back->OpenCapture(false, &Wakeups::Ready, &w2, &other), kOk);
    ASSERT_EQ(other->Start(), kOk);
    EXPECT_EQ(Drain(*other, w2, 2, 2).size(), 2u);
    // The lost stream still counts as open until its owner destroys it; the open count keeps both
    // opens.
    EXPECT_EQ(synthetic::OpenStreams("usb-mic"), 2);
    stream.reset();
    EXPECT_EQ(synthetic::OpenStreams("usb-mic"), 1);
    EXPECT_EQ(synthetic::OpenCount("usb-mic"), 2);
}

}  // namespace
