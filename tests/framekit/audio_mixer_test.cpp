// The audio mixer with sources whose frames the test pushes ahead of the mixer's clock.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "audio/audio-mixer.h"
#include "audio/audio-source.h"
#include "audio_test_support.h"

using audiotest::MakeStereoFrame;
using audiotest::MixerHost;
using audiotest::Period;

namespace {

// A source that tells when it is destroyed.
class TestSource : public FKAudioSource {
public:
    // The constructor takes a reference, so a newly created source starts at a count of 1. The
    // test owns that reference and gives it back with fk_audio_source_release_ref.
    explicit TestSource(std::promise<void>* gone = nullptr) : FKAudioSource(nullptr), gone_(gone) { AddRef(); }
    // Fulfils the promise when the source is destroyed, so a test can wait for the mixer's
    // teardown to drop it.
    ~TestSource() override {
        if (gone_)
            gone_->set_value();
    }
    void update_device_id(const char*) override {}

private:
    std::promise<void>* gone_;
};

// Fills the source with value from now for 2.9 s, longer than any case waits for its periods.
void FillConstant(FKAudioSource* source, float value) {
    // The frame holds 48000 * 29 / 10 = 139200 frames, which is 2.9 s of samples, starting at the
    // current time in nanoseconds.
    const int64_t now = static_cast<int64_t>(fk_os_gettime_ns());
    AVFrame* frame = MakeStereoFrame(48000 * 29 / 10, now, [value](int) { return value; });
    // A failure here returns only from FillConstant, so callers go on even when the push failed.
    ASSERT_TRUE(source->push_audio(frame, 0));
    av_frame_free(&frame);
}

bool AllSamples(const Period& p, float value) {
    for (uint32_t i = 0; i < p.frames; ++i)
        if (p.left[i] != value || p.right[i] != value)
            return false;
    return true;
}

// With no sources the mixer still delivers periods of 2400 frames, which is 50 ms at 48 kHz,
// stamped 50000 µs apart. The first period is not stamped earlier than the mixer's creation.
TEST(AudioMixer, WithoutSourcesDeliversSilentPeriods50msApart) {
    MixerHost host;
    fk_audio_mixer_info info = host.Info();
    const uint64_t before_us = fk_os_gettime_ns() / 1000;
    FKAudioMixer* mixer = fk_create_audio_mixer(&info);
    ASSERT_TRUE(host.periods.WaitUntil([](const std::vector<Period>& all) { return all.size() >= 4; }));
    // Releasing the last reference sets the caller's pointer to null.
    fk_audio_mixer_release_ref(&mixer);
    EXPECT_EQ(mixer, nullptr);
    const std::vector<Period> periods = host.periods.Get();
    EXPECT_GE(periods[0].time_us, before_us);
    for (size_t i = 0; i < periods.size(); ++i) {
        EXPECT_EQ(periods[i].frames, 2400u);
        EXPECT_TRUE(AllSamples(periods[i], 0.0f));
        if (i > 0) {
            EXPECT_EQ(periods[i].time_us - periods[i - 1].time_us, 50000u);
        }
    }
    EXPECT_EQ(periods[0].peak, 0.0f);
}

TEST(AudioMixer, SumsAreClampedAndThePeakCapped) {
    struct Case {
        std::vector<float> sources;
        float expected;
    };
    // 0.75 + 0.75 = 1.5 is clamped to 1.0, and -2.0 is clamped to -1.0. 0.25 - 0.5 = -0.25 is
    // within range and stays as it is.
    const Case cases[] = {{{0.75f, 0.75f}, 1.0f}, {{-2.0f}, -1.0f}, {{0.25f, -0.5f}, -0.25f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        MixerHost host;
        fk_audio_mixer_info info = host.Info();
        std::vector<FKAudioSource*> sources;
        for (float value : c.sources) {
            FKAudioSource* source = new TestSource();
            FillConstant(source, value);
            sources.push_back(source);
        }
        FKAudioMixer* mixer = fk_create_audio_mixer(&info);
        for (FKAudioSource* source : sources)
            fk_audio_mixer_add_source(mixer, source);
        const float expected = c.expected;
        // The early periods may not hold the sources' samples yet, so the test waits, from period
        // 0 on, for one that is entirely the expected value.
        EXPECT_TRUE(host.WaitForPeriod(0, [expected](const Period& p) { return AllSamples(p, expected); }));
        const std::vector<Period> periods = host.periods.Get();
        // Only periods made wholly of the expected value have their peak checked. That peak must
        // be the value's magnitude.
        for (const Period& p : periods) {
            if (AllSamples(p, expected)) {
                EXPECT_FLOAT_EQ(p.peak, std::fabs(expected));
            }
        }
        fk_audio_mixer_release_ref(&mixer);
        // The mixer has been released, so each source's remaining reference is the test's own.
        for (FKAudioSource*& source : sources)
            fk_audio_source_release_ref(&source);
    }
}

TEST(AudioMixer, SourceListReferences) {
    MixerHost host;
    fk_audio_mixer_info info = host.Info();
    FKAudioMixer* mixer = fk_create_audio_mixer(&info);
    TestSource* never_added = new TestSource();
    // Removing a source that was never added leaves its count at 1.
    fk_audio_mixer_remove_source(mixer, never_added);
    EXPECT_EQ(never_added->RefCount(), 1);

    TestSource* twice = new TestSource();
    FillConstant(twice, 0.25f);
    fk_audio_mixer_add_source(mixer, twice);
    fk_audio_mixer_add_source(mixer, twice);
    // Each add takes one more reference, so the count is 1 + 2 = 3. The two entries sum to 0.25 +
    // 0.25 = 0.5.
    EXPECT_EQ(twice->RefCount(), 3);
    EXPECT_TRUE(host.WaitForPeriod(0, [](const Period& p) { return AllSamples(p, 0.5f); }));
    // One remove drops one entry and one reference, leaving a single 0.25 in the mix.
    fk_audio_mixer_remove_source(mixer, twice);
    EXPECT_EQ(twice->RefCount(), 2);
    const size_t seen = host.periods.Get().size();
    // Waits past the periods already seen, so the matching period comes from after the removal.
    EXPECT_TRUE(host.WaitForPeriod(seen + 1, [](const Period& p) { return AllSamples(p, 0.25f); }));

    fk_audio_mixer_release_ref(&mixer);
    // Releasing the mixer drops the reference held by the remaining entry.
    EXPECT_EQ(twice->RefCount(), 1);
    FKAudioSource* a = never_added;
    FKAudioSource* b = twice;
    fk_audio_source_release_ref(&a);
    fk_audio_source_release_ref(&b);
}

struct SelfReleasingHost {
    // The pointer reaches the callback through a future: the mixer thread may run before the
    // creator has returned.
    std::promise<FKAudioMixer*> created;
    std::shared_future<FKAudioMixer*> mixer = created.get_future().share();
    std::atomic<int> calls{0};
    std::promise<void> released;
    static void Audio(float**, uint32_t, uint64_t, void* user) {
        auto* self = static_cast<SelfReleasingHost*>(user);
        // Only the first callback releases the mixer; every later call only increments the count.
        if (self->calls++ == 0) {
            // Blocks until the test has stored the pointer returned by the creator.
            FKAudioMixer* mixer = self->mixer.get();
            fk_audio_mixer_release_ref(&mixer);
            EXPECT_EQ(mixer, nullptr);
            self->released.set_value();
        }
    }
};

TEST(AudioMixer, ReleasedFromItsOwnCallbackReturnsAndFreesEverything) {
    SelfReleasingHost host;
    fk_audio_mixer_info info{&SelfReleasingHost::Audio, nullptr, &host};
    std::promise<void> source_gone;
    TestSource* source = new TestSource(&source_gone);
    FKAudioMixer* mixer = fk_create_audio_mixer(&info);
    fk_audio_mixer_add_source(mixer, source);
    FKAudioSource* mine = source;
    fk_audio_source_release_ref(&mine);  // the mixer holds the last reference
    // The pointer is stored only after the source is added, so the callback's release also tears
    // down a mixer that holds that source.
    host.created.set_value(mixer);
    ASSERT_EQ(host.released.get_future().wait_for(audiotest::kPatience), std::future_status::ready);
    // The mixer's teardown drops its sources.
    EXPECT_EQ(source_gone.get_future().wait_for(audiotest::kPatience), std::future_status::ready);
    // A thread running late may deliver a few more periods before the teardown stops it.
    EXPECT_GE(host.calls.load(), 1);
}

}  // namespace
