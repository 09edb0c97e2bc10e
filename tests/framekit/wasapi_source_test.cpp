// Capture over the synthetic endpoints: opening, losing and switching devices, device-time gaps,
// silent packets and the release paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>

#include "audio/audio-mixer.h"
#include "audio/wasapi-source.h"
#include "audio_test_support.h"
#include "audioep/synthetic.h"

using audiotest::LogWatcher;
using audiotest::MixerHost;
using audiotest::Period;
using audiotest::StateLog;
namespace synth = audioep::synthetic;

namespace {

// Each test starts from fresh synthetic endpoints.
class WasapiSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        synth::Reset();
        // The test build's waits: short enough for tests, long enough to tell apart.
        WASAPISource::timings() = WASAPISource::Timings{200, 100, false};
    }
    // The timings are shared by every source, so TearDown puts the defaults back. Otherwise a test
    // that stretches the waits or makes the reconnect thread fail would carry that into the next
    // test.
    void TearDown() override { WASAPISource::timings() = WASAPISource::Timings{}; }

    // Builds the shared source info and adds an optional chunk callback. It returns null when
    // creation fails.
    FKAudioSource* Create(const char* id, bool input, StateLog* states = nullptr,
                          fk_audio_chunk_callback_t chunk = nullptr, void* chunk_user = nullptr) {
        fk_audio_source_info info = audiotest::SourceInfo(id, input, states);
        info.chunk_callback = chunk;
        info.chunk_user = chunk_user;
        return fk_create_audio_source(&info);
    }
};

// The "default" id opens the default capture endpoint when input is true and the speakers when it
// is false. Exactly one endpoint is opened, the first state reported is 1, one info line names the
// device, and a release closes the stream and logs it as terminated.
TEST_F(WasapiSourceTest, DefaultPicksCaptureOrLoopbackByTheInputFlag) {
    struct Case {
        bool input;
        const char* opened;
        const char* untouched;
        const char* name;
    };
    const Case cases[] = {{true, "synthetic-mic", "synthetic-speakers", "Synthetic Microphone"},
                          {false, "synthetic-speakers", "synthetic-mic", "Synthetic Speakers"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opened);
        // The endpoints are reset per case so that open counts start from zero each time.
        synth::Reset();
        LogWatcher log;
        StateLog states;
        FKAudioSource* source = Create("default", c.input, &states);
        ASSERT_NE(source, nullptr);
        ASSERT_TRUE(states.WaitForCount(1));
        EXPECT_EQ(states.states.Get()[0], 1);
        EXPECT_EQ(synth::OpenCount(c.opened), 1);
        EXPECT_EQ(synth::OpenCount(c.untouched), 0);
        EXPECT_EQ(log.Count(std::string("WASAPI: Device '") + c.name + "' [", FK_LOG_INFO), 1);
        fk_audio_source_release_ref(&source);
        EXPECT_EQ(synth::OpenStreams(c.opened), 0);
        EXPECT_EQ(log.Count(std::string("WASAPI: Device '") + c.name + "' Terminated", FK_LOG_INFO), 1);
    }
}

// For an id that matches no endpoint, the source is still created and keeps retrying. The
// enumeration failure is logged once even across several attempts, every reported state is 0, and
// a later endpoint with that id is opened by the next attempt.
TEST_F(WasapiSourceTest, UnknownIdWarnsOnceAndKeepsRetrying) {
    LogWatcher log;
    StateLog states;
    FKAudioSource* source = Create("nowhere", true, &states);
    ASSERT_NE(source, nullptr);
    // Each failed attempt ends in the retry line; wait for several attempts.
    ASSERT_TRUE(log.WaitFor("Device '' invalidated.  Retrying (source: wasapi mic)", 4)) << log.All();
    // The warning with its code appears once, and no further TryInitialize line follows, even
    // after the device turns up.
    EXPECT_EQ(log.Count("[WASAPISource::TryInitialize]:[nowhere] Failed to enumerate device: 80070490", FK_LOG_WARNING),
              1)
        << log.All();
    EXPECT_EQ(log.Count("[WASAPISource::TryInitialize]"), 1);
    EXPECT_EQ(log.Count("WASAPI: Device 'nowhere' failed to start (source: wasapi mic)", FK_LOG_INFO), 1);
    for (int active : states.states.Get())
        EXPECT_EQ(active, 0);

    // The device turns up: the next attempt opens it.
    synth::EndpointSpec spec;
    spec.id = "nowhere";
    spec.name = "Late Microphone";
    synth::AddEndpoint(spec);
    ASSERT_TRUE(states.states.WaitUntil([](const std::vector<int>& s) { return !s.empty() && s.back() == 1; }));
    EXPECT_EQ(log.Count("[WASAPISource::TryInitialize]"), 1);
    fk_audio_source_release_ref(&source);
}

// Reads channels 0 and 1 of each chunk as float arrays of `frames` samples and keeps the chunk's
// largest absolute sample.
struct ChunkWatch {
    audiotest::Watched<std::vector<float>> peaks;  // the largest sample of every chunk
    static void Callback(AVFrame* chunk, int frames, void* user) {
        float peak = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                peak = std::max(peak, std::fabs(reinterpret_cast<float*>(chunk->data[c])[i]));
        static_cast<ChunkWatch*>(user)->peaks.Update([peak](std::vector<float>& all) { all.push_back(peak); });
    }
    bool WaitForChunks(size_t n) {
        return peaks.WaitUntil([n](const std::vector<float>& all) { return all.size() >= n; });
    }
};

// Updating to the id already in use neither stops nor reopens the device. States stay {1}, the
// open count stays 1, no invalidation is logged, and 20 more chunks arrive.
TEST_F(WasapiSourceTest, UpdateDeviceIdWithTheSameIdDoesNothing) {
    LogWatcher log;
    StateLog states;
    ChunkWatch chunks;
    FKAudioSource* source = Create("synthetic-mic", true, &states, &ChunkWatch::Callback, &chunks);
    ASSERT_TRUE(states.WaitForCount(1));
    fk_audio_source_update_device_id(source, "synthetic-mic");
    // Capture goes on: 20 more chunks arrive without a stop or a reopen.
    const size_t seen = chunks.peaks.Get().size();
    ASSERT_TRUE(chunks.WaitForChunks(seen + 20));
    EXPECT_EQ(states.states.Get(), std::vector<int>{1});
    EXPECT_EQ(synth::OpenCount("synthetic-mic"), 1);
    EXPECT_EQ(log.Count("invalidated"), 0);
    fk_audio_source_release_ref(&source);
}

// Switching to another id closes the old stream and opens the new one at once. The states go 1, 0,
// 1, and one invalidation names the old device.
TEST_F(WasapiSourceTest, UpdateDeviceIdWithAnotherIdReopensAtOnce) {
    // A retry delay far beyond the test's patience: only an immediate reopen passes.
    WASAPISource::timings().retry_delay_ms = 600000;
    WASAPISource::timings().idle_timeout_ms = 600000;
    synth::EndpointSpec other;
    other.id = "other-mic";
    other.name = "Other Microphone";
    synth::AddEndpoint(other);
    LogWatcher log;
    StateLog states;
    FKAudioSource* source = Create("synthetic-mic", true, &states);
    ASSERT_TRUE(states.WaitForCount(1));
    fk_audio_source_update_device_id(source, "other-mic");
    ASSERT_TRUE(states.WaitForCount(3));
    EXPECT_EQ(states.states.Get(), (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(synth::OpenCount("other-mic"), 1);
    EXPECT_EQ(synth::OpenStreams("synthetic-mic"), 0);
    EXPECT_EQ(log.Count("Device 'Synthetic Microphone' invalidated.  Retrying (source: wasapi mic)", FK_LOG_INFO), 1);
    fk_audio_source_release_ref(&source);
}

// The first chunks start a sequence and log the clear line once. A 40 ms device-time gap leaves
// the count at 1 through 10 more chunks, and a 50 ms gap adds a second line.
TEST_F(WasapiSourceTest, DeviceTimeGapStartsANewSequence) {
    LogWatcher log;
    StateLog states;
    ChunkWatch chunks;
    FKAudioSource* source = Create("synthetic-mic", true, &states, &ChunkWatch::Callback, &chunks);
    ASSERT_TRUE(chunks.WaitForChunks(5));
    EXPECT_EQ(log.Count("seq changed, clear fifo"), 1);
    // 40 ms late stays within the sequence; 50 ms or more starts a new one.
    synth::InjectGap("synthetic-mic", 40000000);
    ASSERT_TRUE(chunks.WaitForChunks(chunks.peaks.Get().size() + 10));
    EXPECT_EQ(log.Count("seq changed, clear fifo"), 1);
    synth::InjectGap("synthetic-mic", 50000000);
    ASSERT_TRUE(log.WaitFor("seq changed, clear fifo", 2));
    fk_audio_source_release_ref(&source);
}

// Every left sample of every chunk, in order.
struct RampWatch {
    audiotest::Watched<std::vector<float>> samples;
    static void Callback(AVFrame* chunk, int frames, void* user) {
        const float* left = reinterpret_cast<const float*>(chunk->data[0]);
        const float* right = reinterpret_cast<const float*>(chunk->data[1]);
        static_cast<RampWatch*>(user)->samples.Update([&](std::vector<float>& all) {
            for (int i = 0; i < frames; ++i) {
                EXPECT_EQ(left[i], right[i]);
                all.push_back(left[i]);
            }
        });
    }
};

// 4800 frames span ten full 441-frame packets (4410) and part of an eleventh. Frame i must equal
// (i % 48000) / 48000, so any dropped or repeated frame at a packet or chunk border shifts every
// later value.
TEST_F(WasapiSourceTest, PacketsOfAnyLengthMakeAnUnbrokenRamp) {
    // Packets of 441 frames, packed stereo at 48 kHz: the chunks must carry the ramp without a
    // lost or repeated frame across packet and chunk borders.
    synth::EndpointSpec spec;
    spec.id = "ramp-mic";
    spec.name = "Ramp";
    spec.signal = synth::Signal::kRamp;
    spec.packet_frames = 441;
    synth::AddEndpoint(spec);
    RampWatch ramp;
    audiotest::SourceRef source{Create("ramp-mic", true, nullptr, &RampWatch::Callback, &ramp)};
    ASSERT_TRUE(ramp.samples.WaitUntil([](const std::vector<float>& all) { return all.size() >= 4800; }));
    const std::vector<float> got = ramp.samples.Get();
    for (size_t i = 0; i < 4800; ++i)
        ASSERT_EQ(got[i], static_cast<float>(i % 48000) / 48000.0f) << "frame " << i;
}

// Silent packets arrive as chunks whose peak is exactly 0. Once silence is turned off, a chunk
// above 90% of the mic level must follow.
TEST_F(WasapiSourceTest, SilentPacketsArePushedAsZeros) {
    synth::SetSilent("synthetic-mic", true);
    ChunkWatch chunks;
    FKAudioSource* source = Create("synthetic-mic", true, nullptr, &ChunkWatch::Callback, &chunks);
    ASSERT_TRUE(chunks.WaitForChunks(10));
    for (float peak : chunks.peaks.Get())
        EXPECT_EQ(peak, 0.0f);
    // And the tone comes back with the first packet that is not silent.
    synth::SetSilent("synthetic-mic", false);
    ASSERT_TRUE(chunks.peaks.WaitUntil(
        [](const std::vector<float>& all) { return !all.empty() && all.back() > audiotest::kMicLevel * 0.9f; }));
    fk_audio_source_release_ref(&source);
}

// While the endpoint is absent, the source reports 0 and the mixer's periods fall to silence. When
// it returns, the source opens it a second time and the tone comes back.
TEST_F(WasapiSourceTest, LostDeviceComesBackAndTheMixerCarriesTheToneAgain) {
    StateLog states;
    MixerHost host;
    fk_audio_mixer_info info = host.Info();
    audiotest::MixerRef mixer{fk_create_audio_mixer(&info)};
    audiotest::SourceRef source{Create("synthetic-mic", true, &states)};
    fk_audio_mixer_add_source(mixer.p, source.p);
    // A period counts as the tone when its peak lies within 5% of the mic level.
    auto tone = [](const Period& p) {
        return p.peak > audiotest::kMicLevel * 0.95f && p.peak < audiotest::kMicLevel * 1.05f;
    };
    ASSERT_TRUE(states.WaitForCount(1));
    ASSERT_TRUE(host.WaitForPeriod(0, tone));

    synth::SetPresent("synthetic-mic", false);
    ASSERT_TRUE(states.WaitForCount(2));
    // Only periods after the loss are checked for silence; earlier ones still carry the tone.
    const size_t lost_at = host.periods.Get().size();
    ASSERT_TRUE(host.WaitForPeriod(lost_at, [](const Period& p) { return p.peak == 0.0f; }));

    synth::SetPresent("synthetic-mic", true);
    // Every failed attempt while the device was away reported 0 again; then capture resumes.
    ASSERT_TRUE(states.states.WaitUntil([](const std::vector<int>& s) { return s.size() >= 3 && s.back() == 1; }));
    const std::vector<int> seen = states.states.Get();
    EXPECT_EQ(seen.front(), 1);
    // Failed attempts may add any number of 0s, but exactly two 1s appear: the first open and the
    // reopen.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 2);
    ASSERT_TRUE(host.WaitForPeriod(host.periods.Get().size(), tone));
    EXPECT_EQ(synth::OpenCount("synthetic-mic"), 2);
}

// Whether the endpoint is absent or refuses to open, release must return and null the caller's
// pointer once the source has retried at least twice.
TEST_F(WasapiSourceTest, ReleaseWhileTheDeviceIsMissingReturns) {
    struct Case {
        const char* what;
        bool fail_open;
    };
    const Case cases[] = {{"missing", false}, {"refusing to open", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        synth::Reset();
        LogWatcher log;
        if (c.fail_open)
            synth::SetFailOpen("synthetic-mic", true);
        else
            synth::SetPresent("synthetic-mic", false);
        FKAudioSource* source = Create("synthetic-mic", true);
        ASSERT_NE(source, nullptr);
        ASSERT_TRUE(log.WaitFor("invalidated.  Retrying", 2));
        fk_audio_source_release_ref(&source);
        EXPECT_EQ(source, nullptr);
    }
}

// Releases the source from inside its own first active report, and signals the test once that
// release has returned.
struct SelfReleasingSource {
    // The capture thread may report the start before the creator has returned the pointer, as
    // it may to any host: the callback waits for it.
    std::promise<FKAudioSource*> created;
    std::shared_future<FKAudioSource*> source = created.get_future().share();
    std::promise<void> released;
    std::atomic<int> calls{0};
    static void State(int active, void* user) {
        auto* self = static_cast<SelfReleasingSource*>(user);
        // The counter lets only the first active report release the source. source.get() blocks
        // the capture thread until the test has published the pointer.
        if (active == 1 && self->calls++ == 0) {
            FKAudioSource* source = self->source.get();
            fk_audio_source_release_ref(&source);
            EXPECT_EQ(source, nullptr);
            self->released.set_value();
        }
    }
};

// A release made on the capture thread from the state callback must return. The stream is then
// closed and logged as terminated.
TEST_F(WasapiSourceTest, ReleasedFromItsStateCallbackReturns) {
    LogWatcher log;
    SelfReleasingSource host;
    fk_audio_source_info info = audiotest::SourceInfo("synthetic-mic", true);
    info.state_callback = &SelfReleasingSource::State;
    info.state_user = &host;
    FKAudioSource* source = fk_create_audio_source(&info);
    ASSERT_NE(source, nullptr);
    host.created.set_value(source);
    ASSERT_EQ(host.released.get_future().wait_for(audiotest::kPatience), std::future_status::ready);
    // The clean-up thread takes the source down: its stream closes.
    ASSERT_TRUE(log.WaitFor("WASAPI: Device 'Synthetic Microphone' Terminated"));
}

// When the reconnect thread cannot be created, creation returns null, logs one error and leaves no
// stream open.
TEST_F(WasapiSourceTest, NoReconnectThreadFailsTheCreation) {
    LogWatcher log;
    WASAPISource::timings().fail_reconnect_thread = true;
    EXPECT_EQ(Create("synthetic-mic", true), nullptr);
    EXPECT_EQ(log.Count("Failed to create reconnect thread\n", FK_LOG_ERROR), 1);
    EXPECT_EQ(synth::OpenStreams("synthetic-mic"), 0);
}

// With a mask, the layout is usually the mask itself. Six channels with mask 63 give 1551, and a
// mask of 7 on two channels gives 3. Without a mask, the channel count alone picks the layout, and
// 9 channels give the same 4 as one channel.
TEST(WasapiLayout, ChannelMaskOfTheMixFormat) {
    struct Case {
        uint32_t channels;
        uint32_t mask;
        bool has_mask;
        uint64_t layout;
    };
    const Case cases[] = {
        {1, 4, true, 4},     {2, 3, true, 3},     {3, 7, true, 7},     {3, 11, true, 11},     {4, 15, true, 15},
        {4, 51, true, 51},   {4, 263, true, 263}, {5, 271, true, 271}, {6, 1551, true, 1551}, {8, 1599, true, 1599},
        {6, 63, true, 1551}, {2, 0, false, 3},    {3, 0, false, 7},    {4, 0, false, 263},    {5, 0, false, 1543},
        {6, 0, false, 1551}, {7, 0, false, 1807}, {8, 0, false, 1599}, {1, 0, false, 4},      {9, 0, false, 4},
        {2, 7, true, 3},  // a known mask that names more channels than the device has
    };
    for (const Case& c : cases) {
        audioep::MixFormat format;
        format.channels = c.channels;
        format.channel_mask = c.mask;
        format.has_mask = c.has_mask;
        EXPECT_EQ(fkaudio::LayoutForFormat(format), c.layout) << c.channels << " channels, mask " << c.mask;
    }
}

// what() is the message followed directly by the result as a signed 32-bit decimal: 0x88890004 is
// 2290679812 unsigned, and minus 2^32 that is -2004287484.
TEST(HRErrorText, MessageThenSignedResult) {
    HRError e("Failed to get mix format", static_cast<int32_t>(0x88890004u));
    EXPECT_STREQ(e.what(), "Failed to get mix format-2004287484");
}

}  // namespace
