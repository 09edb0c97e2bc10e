// FKAudioSource: the base of everything that feeds sound into the audio mixer. The capture side
// pushes frames of any format stamped on the engine clock; the source resamples them to the
// mixer's format, cuts them into 10 ms chunks that carry their own time, keeps the last 3 s and
// hands the mixer exactly the frames of each period it asks for.
#ifndef FRAMEKIT_AUDIO_AUDIO_SOURCE_H
#define FRAMEKIT_AUDIO_AUDIO_SOURCE_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

#include "core/graphics-count-object.h"
#include "framekit.h"
#include "runtime/frame-holder.h"

class FKAudioSource : public GraphicsCountObject {
public:
    static constexpr int kRate = 48000;
    static constexpr int kChunkFrames = 480;  // 10 ms
    static constexpr int64_t kChunkNs = 10000000;
    static constexpr int64_t kKeepNs = 3000000000;       // age of the oldest chunk kept
    static constexpr int64_t kMaxSpacingNs = 500000000;  // a later push restarts the timeline
    static constexpr int64_t kToleranceNs = 5000;        // on both sides of the next frame

    explicit FKAudioSource(const fk_audio_source_info* info);
    ~FKAudioSource() override;

    virtual void update_device_id(const char* utf8_id) = 0;

    // Capture side. frame carries its rate, layout, format, frames and pts (ns, engine clock).
    // False when the frame could not be taken; the caller then starts a new sequence.
    bool push_audio(const AVFrame* frame, int64_t sequence);
    // Mixer thread: a new float planar stereo 48 kHz frame of exactly count frames, silent
    // where nothing was captured; the caller frees it.
    AVFrame* pull_audio(uint64_t start_ns, uint64_t count);

    void set_volume(float volume) { volume_.store(volume, std::memory_order_relaxed); }

    // The times of the queued chunks, oldest first (for tests and diagnostics).
    std::vector<int64_t> chunk_times();

protected:
    fk_audio_source_info info_;

private:
    // Starts the FIFO over at pts; the caller holds the lock.
    void RestartFifo(int64_t pts, int64_t sequence, const char* why);
    void FreeConversion();

    std::deque<FrameHolder> queue_;
    uint64_t read_offset_ = 0;
    fk_mutex lock_;
    int64_t next_ts_ = -1;

    // Used by the pushing thread only, outside the lock.
    SwrContext* swr_ = nullptr;
    int in_rate_ = 0;
    AVChannelLayout in_layout_{};
    int in_format_ = -1;
    int conv_capacity_ = 0;
    uint8_t** conv_data_ = nullptr;
    int conv_linesize_ = 0;

    std::atomic<float> volume_{1.0f};
    int64_t sequence_ = 0;
    AVAudioFifo* fifo_ = nullptr;
};

#endif  // FRAMEKIT_AUDIO_AUDIO_SOURCE_H
