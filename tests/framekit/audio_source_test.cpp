// The audio source's timeline: frames pushed with capture times, cut into 10 ms chunks and
// pulled back period by period. Pushed data is a ramp, so a lost or repeated frame shows.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio/audio-source.h"
#include "audio/audio-thread.h"
#include "audio_test_support.h"

using audiotest::LogWatcher;
using audiotest::MakeStereoFrame;

namespace {

// In nanoseconds this is 1000 s.
constexpr int64_t kP = 1000000000000;  // the first capture time of every case

// The base class with nothing to switch to.
class TestSource : public FKAudioSource {
public:
    explicit TestSource(const fk_audio_source_info* info = nullptr) : FKAudioSource(info) {}
    void update_device_id(const char*) override {}
};

float Ramp(int64_t n) {
    // Each frame gets a distinct value, with frame n at n / 100000, so frame 479 is 0.00479. A
    // lost or repeated frame therefore changes the sequence.
    return static_cast<float>(n) / 100000.0f;
}

// Pushes frames [first, first + count) of the 48 kHz ramp, stamped with the time of frame first.
bool PushRamp(FKAudioSource& source, int64_t first, int count, int64_t sequence = 0) {
    // The frame is stamped with the time of frame first, so first = 480 gives kP + 10 ms.
    AVFrame* frame = MakeStereoFrame(count, kP + static_cast<int64_t>(fkaudio::FramesToNs(first)),
                                     [first](int i) { return Ramp(first + i); });
    bool ok = source.push_audio(frame, sequence);
    av_frame_free(&frame);
    return ok;
}

struct Pulled {
    std::vector<float> left, right;
};

Pulled Pull(FKAudioSource& source, int64_t start, uint64_t count) {
    // Asks for count frames starting at start nanoseconds. Every pull is checked to come back as
    // 48 kHz planar float stereo.
    AVFrame* frame = source.pull_audio(static_cast<uint64_t>(start), count);
    EXPECT_EQ(frame->nb_samples, static_cast<int>(count));
    EXPECT_EQ(frame->sample_rate, 48000);
    EXPECT_EQ(frame->format, AV_SAMPLE_FMT_FLTP);
    EXPECT_EQ(frame->ch_layout.nb_channels, 2);
    Pulled p;
    p.left.assign(reinterpret_cast<float*>(frame->data[0]), reinterpret_cast<float*>(frame->data[0]) + count);
    p.right.assign(reinterpret_cast<float*>(frame->data[1]), reinterpret_cast<float*>(frame->data[1]) + count);
    av_frame_free(&frame);
    return p;
}

TEST(AudioSourceTimeline, FirstPushStartsTheTimeline) {
    LogWatcher log;
    TestSource source;
    ASSERT_TRUE(PushRamp(source, 0, 480));
    EXPECT_EQ(log.Count("seq changed, clear fifo", FK_LOG_DEBUG), 1);
    EXPECT_EQ(source.chunk_times(), std::vector<int64_t>{kP});
    // The same sequence goes on without a restart; a new one restarts.
    ASSERT_TRUE(PushRamp(source, 480, 480));
    // Any log line containing "clear fifo" is counted here, and there is still only one, so the
    // same sequence did not restart.
    EXPECT_EQ(log.Count("clear fifo"), 1);
    // Sequence 1 differs from 0, so the timeline restarts and a second "seq changed" line is
    // logged.
    ASSERT_TRUE(PushRamp(source, 960, 480, 1));
    EXPECT_EQ(log.Count("seq changed, clear fifo"), 2);
}

struct ChunkCounter {
    int chunks = 0;
    std::vector<int> sizes;
    static void Callback(AVFrame* chunk, int frames, void* user) {
        auto* self = static_cast<ChunkCounter*>(user);
        self->chunks++;
        self->sizes.push_back(frames);
        // Every chunk handed to the callback holds 480 frames, which is 10 ms at 48 kHz.
        EXPECT_EQ(chunk->nb_samples, 480);
    }
};

TEST(AudioSourceTimeline, MonoAt44100GivesChunksOnlyAt480Frames) {
    ChunkCounter counter;
    fk_audio_source_info info{};
    info.chunk_callback = &ChunkCounter::Callback;
    info.chunk_user = &counter;
    TestSource source(&info);
    int resampled_before = 0;
    for (int push = 0; push < 10; ++push) {
        // 10 ms of 44.1 kHz mono: 441 frames, fewer than a chunk once resampled.
        AVFrame* frame = av_frame_alloc();
        frame->format = AV_SAMPLE_FMT_FLT;
        frame->sample_rate = 44100;
        av_channel_layout_default(&frame->ch_layout, 1);
        frame->nb_samples = 441;
        av_frame_get_buffer(frame, 0);
        for (int i = 0; i < 441; ++i)
            reinterpret_cast<float*>(frame->data[0])[i] = 0.25f;
        // The pushes are stamped 10 ms apart in nanoseconds.
        frame->pts = kP + push * 10000000LL;
        ASSERT_TRUE(source.push_audio(frame, 0));
        av_frame_free(&frame);
        // At most one chunk per push, and none at all from the first 10 ms.
        EXPECT_LE(counter.chunks - resampled_before, 1);
        resampled_before = counter.chunks;
        if (push == 0) {
            EXPECT_EQ(counter.chunks, 0);
        }
    }
    // Ten pushes give 4410 frames, which is 4800 after resampling, enough for at most 10 chunks.
    // The test asks for at least 8.
    EXPECT_GE(counter.chunks, 8);
    for (int size : counter.sizes)
        EXPECT_EQ(size, 480);
    const std::vector<int64_t> times = source.chunk_times();
    ASSERT_EQ(static_cast<int>(times.size()), counter.chunks);
    EXPECT_EQ(times.front(), kP);
    // Chunk times run on in 10 ms steps from kP rather than copying each push's stamp.
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_EQ(times[i] - times[i - 1], 10000000);
}

TEST(AudioSourceTimeline, SpacingAbove500msRestarts) {
    struct Case {
        int64_t after_next_ns;
        bool restarts;
    };
    // The next expected stamp is kP + 10 ms. Exactly 500 ms late does not restart, but 1 ns more
    // does. Being 3 ms early or exactly on time continues the timeline.
    const Case cases[] = {{500000000, false}, {500000001, true}, {-3000000, false}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after_next_ns);
        LogWatcher log;
        TestSource source;
        ASSERT_TRUE(PushRamp(source, 0, 480));  // next timestamp: kP + 10 ms
        AVFrame* frame = MakeStereoFrame(480, kP + 10000000 + c.after_next_ns, [](int) { return 0.5f; });
        ASSERT_TRUE(source.push_audio(frame, 0));
        av_frame_free(&frame);
        EXPECT_EQ(log.Count("Excessive time spacing, clear fifo", FK_LOG_DEBUG), c.restarts ? 1 : 0);
        const std::vector<int64_t> times = source.chunk_times();
        ASSERT_EQ(times.size(), 2u);
        // A restart stamps the second chunk with the frame's own pts. Otherwise the chunk
        // continues at kP + 10 ms.
        EXPECT_EQ(times[1], c.restarts ? kP + 10000000 + c.after_next_ns : kP + 10000000);
    }
}

TEST(AudioSourceTimeline, PullBeforeOldestChunkIsSilentAndKeepsTheQueue) {
    TestSource source;
    ASSERT_TRUE(PushRamp(source, 0, 960));
    // Pulling 60 ms before the oldest chunk gives silence, and both 480-frame chunks stay queued.
    Pulled p = Pull(source, kP - 60000000, 2400);
    for (float v : p.left)
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(source.chunk_times().size(), 2u);
}

TEST(AudioSourceTimeline, PullAfterNewestEmptiesTheQueueAndRestartsTheTimeline) {
    LogWatcher log;
    TestSource source;
    ASSERT_TRUE(PushRamp(source, 0, 960));
    // The queued frames end at kP + 20 ms, so a pull from kP + 50 ms is entirely later than the
    // queue.
    Pulled p = Pull(source, kP + 50000000, 2400);
    for (float v : p.right)
        ASSERT_EQ(v, 0.0f);
    EXPECT_TRUE(source.chunk_times().empty());
    ASSERT_TRUE(PushRamp(source, 960, 480));
    // After the queue is emptied, the next push restarts the timeline and logs a second "seq
    // changed" line.
    EXPECT_EQ(log.Count("seq changed, clear fifo"), 2);
}

TEST(AudioSourceTimeline, PullStarting2msEarlyGives96SilentFrames) {
    TestSource source;
    ASSERT_TRUE(PushRamp(source, 0, 960));
    // 2 ms at 48 kHz is 96 frames, so the pull starts with 96 silent frames and then frame 0 of
    // the ramp.
    Pulled p = Pull(source, kP - 2000000, 480);
    for (int i = 0; i < 96; ++i)
        ASSERT_EQ(p.left[i], 0.0f) << i;
    for (int i = 96; i < 480; ++i) {
        ASSERT_EQ(p.left[i], Ramp(i - 96)) << i;
        ASSERT_EQ(p.right[i], Ramp(i - 96)) << i;
    }
}

TEST(AudioSourceTimeline, PullStarting10usBeforeTheNextFrameReturns) {
    // The gap truncates to no frame at all; it counts as aligned. First at the chunk's start,
    // then in the middle of a chunk after a partial read.
    TestSource source;
    ASSERT_TRUE(PushRamp(source, 0, 960));
    // 10 µs is 0.48 of a frame, which truncates to 0, so the pull starts at frame 0 with no
    // silence.
    Pulled first = Pull(source, kP - 10000, 100);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(first.left[i], Ramp(i)) << i;
    // u is the capture time of frame 100, about 2083333 ns after kP.
    const int64_t u = kP + static_cast<int64_t>(fkaudio::FramesToNs(100));
    Pulled second = Pull(source, u - 10000, 100);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(second.left[i], Ramp(100 + i)) << i;
}

TEST(AudioSourceTimeline, ConsecutivePullsReproduceTheRamp) {
    TestSource source;
    for (int chunk = 0; chunk < 20; ++chunk)
        ASSERT_TRUE(PushRamp(source, chunk * 480, 480));
    // Period lengths that leave read offsets off multiples of 3 and cross chunk borders.
    const uint64_t lengths[] = {100, 101, 250, 333, 479, 1, 2, 961, 1000, 7};
    std::vector<float> got;
    uint64_t consumed = 0;
    for (uint64_t n : lengths) {
        // Each pull starts at the time of the next unread frame, so the pieces should join with
        // nothing missing or repeated.
        Pulled p = Pull(source, kP + static_cast<int64_t>(fkaudio::FramesToNs(consumed)), n);
        got.insert(got.end(), p.left.begin(), p.left.end());
        consumed += n;
    }
    ASSERT_EQ(got.size(), consumed);
    for (uint64_t i = 0; i < consumed; ++i)
        ASSERT_EQ(got[i], Ramp(static_cast<int64_t>(i))) << "frame " << i;
}

struct LevelLog {
    std::vector<float> peaks;
    static void Callback(float peak, void* user) { static_cast<LevelLog*>(user)->peaks.push_back(peak); }
};

TEST(AudioSourceTimeline, Volume) {
    struct Case {
        float volume;
        float scale;  // what the samples come out as
    };
    // Volume 0 silences the samples and 2.0 comes out at scale 1.0. Volumes 1.0 and 0.5 scale the
    // samples by themselves.
    const Case cases[] = {{0.0f, 0.0f}, {2.0f, 1.0f}, {1.0f, 1.0f}, {0.5f, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        LevelLog levels;
        fk_audio_source_info info{};
        info.level_callback = &LevelLog::Callback;
        info.level_user = &levels;
        TestSource source(&info);
        fk_audio_source_set_volume(&source, c.volume);
        ASSERT_TRUE(PushRamp(source, 0, 480));
        Pulled p = Pull(source, kP, 480);
        for (int i = 0; i < 480; ++i)
            ASSERT_EQ(p.left[i], Ramp(i) * c.scale) << i;
        ASSERT_EQ(levels.peaks.size(), 1u);
        // Exactly one level is reported, the largest scaled sample, 0.00479 * scale.
        EXPECT_FLOAT_EQ(levels.peaks[0], Ramp(479) * c.scale);
    }
    // A null source is ignored.
    fk_audio_source_set_volume(nullptr, 1.0f);  // ignored
}

TEST(AudioSourceTimeline, ChunksOlderThan3sAreDropped) {
    TestSource source;
    for (int chunk = 0; chunk < 310; ++chunk)
        ASSERT_TRUE(PushRamp(source, chunk * 480, 480));
    const std::vector<int64_t> times = source.chunk_times();
    // Of the 310 chunks pushed, only the newest 300 are kept, spanning 299 * 10 ms = 2.99 s.
    ASSERT_EQ(times.size(), 300u);
    EXPECT_EQ(times.back() - times.front(), 2990000000);
}

TEST(AudioSourceTimeline, NullFrameRestartsTheTimeline) {
    LogWatcher log;
    TestSource source;
    ASSERT_TRUE(PushRamp(source, 0, 480));
    // A null frame is refused, and the next push restarts the timeline.
    EXPECT_FALSE(source.push_audio(nullptr, 0));
    ASSERT_TRUE(PushRamp(source, 480, 480));
    EXPECT_EQ(log.Count("seq changed, clear fifo"), 2);
}

TEST(AudioSourceTimeline, UnusableFormatIsRefusedWithALogLine) {
    LogWatcher log;
    TestSource source;
    AVFrame* frame = MakeStereoFrame(480, kP, [](int) { return 0.0f; });
    // A sample rate of 0 cannot be resampled, so the push is refused with an error that names the
    // input format.
    frame->sample_rate = 0;
    EXPECT_FALSE(source.push_audio(frame, 0));
    av_frame_free(&frame);
    EXPECT_EQ(log.Count("avresample_open failed! input: 0-2-", FK_LOG_ERROR), 1);
    // The source recovers with the next good frame.
    ASSERT_TRUE(PushRamp(source, 0, 480));
    // The next good frame is taken and starts the timeline again with one chunk.
    EXPECT_EQ(source.chunk_times().size(), 1u);
}

}  // namespace
