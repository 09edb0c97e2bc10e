/*
 * Buffers one source's captured sound and hands it to the mixer by time. push_audio resamples each
 * incoming frame to planar stereo float at kRate, queues the result in a FIFO, and cuts it into
 * chunks of kChunkFrames. Each chunk is stamped from the running next_ts_ and added to a queue
 * that spans less than kKeepNs. pull_audio, called by the mixer, copies whichever queued frames
 * cover the requested period, tracking how far into the front chunk it has read with read_offset_,
 * and leaves silence elsewhere. The queue, next_ts_, sequence_ and read_offset_ are used under
 * lock_; next_ts_ set to -1 makes the next pushed frame restart the timeline at its own pts.
 */
#include "audio/audio-source.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

#include "audio/audio-thread.h"
#include "runtime/runtime.h"

using fkaudio::FramesToNs;
using fkaudio::NsToFrames;

namespace {

// ns(frames) and frames(ns) for signed spans that are never negative where they are used.
int64_t Ns(uint64_t frames) {
    return static_cast<int64_t>(FramesToNs(frames));
}
// A zero or negative span gives zero frames, so a time that lies before the chunk never yields a
// huge unsigned count.
uint64_t Frames(int64_t ns) {
    return ns <= 0 ? 0 : NsToFrames(static_cast<uint64_t>(ns));
}

// Allocation failure crashes instead of returning null, which is why no caller checks the result.
AVFrame* NewMixFrame(int frames) {
    AVFrame* frame = av_frame_alloc();
    if (!frame)
        fk_crash("Out of memory while trying to allocate %lu bytes", static_cast<unsigned long>(sizeof(AVFrame)));
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = FKAudioSource::kRate;
    av_channel_layout_default(&frame->ch_layout, 2);
    frame->nb_samples = frames;
    if (av_frame_get_buffer(frame, 0) < 0)
        fk_crash("Out of memory while trying to allocate %lu bytes",
                 static_cast<unsigned long>(frames) * 2 * sizeof(float));
    return frame;
}

}  // namespace

FKAudioSource::FKAudioSource(const fk_audio_source_info* info) {
    std::memset(&info_, 0, sizeof(info_));
    if (info)
        info_ = *info;
    fk_mutex_init_recursive(&lock_);
    // The FIFO starts with room for one sample; av_audio_fifo_write grows it as data arrives.
    fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, 1);
}

FKAudioSource::~FKAudioSource() {
    swr_free(&swr_);
    if (fifo_)
        av_audio_fifo_free(fifo_);
    FreeConversion();
    av_channel_layout_uninit(&in_layout_);
    fk_mutex_destroy(&lock_);
}

// av_samples_alloc_array_and_samples puts all planes in one buffer held by entry 0, so that buffer
// is freed before the pointer array.
void FKAudioSource::FreeConversion() {
    if (conv_data_) {
        av_freep(&conv_data_[0]);
        av_freep(&conv_data_);
    }
}

// Drops samples not yet cut into a chunk and restarts chunk times at pts; chunks already queued
// stay.
void FKAudioSource::RestartFifo(int64_t pts, int64_t sequence, const char* why) {
    fk_log(FK_LOG_DEBUG, "%s", why);
    sequence_ = sequence;
    if (fifo_)
        av_audio_fifo_free(fifo_);
    fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, 1);
    next_ts_ = pts;
}

std::vector<int64_t> FKAudioSource::chunk_times() {
    fkrt::MutexLocker lock(&lock_);
    std::vector<int64_t> times;
    for (const FrameHolder& chunk : queue_)
        times.push_back(chunk->pts);
    return times;
}

// A null frame returns false and makes the next frame restart the timeline. Every failure returns
// false, and all of them except swr_convert also reset next_ts_.
bool FKAudioSource::push_audio(const AVFrame* frame, int64_t sequence) {
    if (!frame) {
        fkrt::MutexLocker lock(&lock_);
        next_ts_ = -1;
        return false;
    }

    // The resampler is rebuilt only when there is none yet or the input rate, format or layout
    // differs from the last frame.
    if (!swr_ || frame->sample_rate != in_rate_ || frame->format != in_format_ ||
        av_channel_layout_compare(&frame->ch_layout, &in_layout_) != 0) {
        swr_free(&swr_);
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        // This FFmpeg takes the input layout through a non-const pointer but only reads it.
        int rc = swr_alloc_set_opts2(&swr_, &stereo, AV_SAMPLE_FMT_FLTP, kRate,
                                     const_cast<AVChannelLayout*>(&frame->ch_layout),
                                     static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        if (rc >= 0)
            rc = swr_init(swr_);
        // Forgetting the input settings makes the next frame try to build the resampler again.
        if (rc < 0) {
            char text[1024];
            av_strerror(rc, text, sizeof(text));
            fk_log(FK_LOG_ERROR, "avresample_open failed! input: %d-%d-%d, output: %d-%d-%d, error[%s]",
                   frame->sample_rate, frame->ch_layout.nb_channels, frame->format, kRate, 2,
                   static_cast<int>(AV_SAMPLE_FMT_FLTP), text);
            swr_free(&swr_);
            in_rate_ = 0;
            in_format_ = -1;
            av_channel_layout_uninit(&in_layout_);
            fkrt::MutexLocker lock(&lock_);
            next_ts_ = -1;
            return false;
        }
        in_rate_ = frame->sample_rate;
        in_format_ = frame->format;
        av_channel_layout_uninit(&in_layout_);
        av_channel_layout_copy(&in_layout_, &frame->ch_layout);
    }

    // Room for the samples the resampler still holds plus the new ones, rescaled to kRate and
    // rounded up: if kRate were twice in_rate_, 3 held and 100 new give 206.
    const int64_t out_size =
        av_rescale_rnd(swr_get_delay(swr_, in_rate_) + frame->nb_samples, kRate, in_rate_, AV_ROUND_UP);
    // The buffer only grows and is reused from frame to frame.
    if (out_size > conv_capacity_) {
        FreeConversion();
        if (out_size > INT32_MAX ||
            av_samples_alloc_array_and_samples(&conv_data_, &conv_linesize_, 2, static_cast<int>(out_size),
                                               AV_SAMPLE_FMT_FLTP, 0) < 0) {
            conv_data_ = nullptr;
            conv_capacity_ = 0;
            fkrt::MutexLocker lock(&lock_);
            next_ts_ = -1;
            return false;
        }
        conv_capacity_ = static_cast<int>(out_size);
    }

    const int converted = swr_convert(swr_, conv_data_, static_cast<int>(out_size),
                                      const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (converted < 0) {
        fkrt::MutexLocker lock(&lock_);
        fk_log(FK_LOG_ERROR, "swr_convert failed: %d, frame pts: %lld, last frame end pts: %lld", converted,
               static_cast<long long>(frame->pts), static_cast<long long>(next_ts_));
        return false;
    }

    fkrt::MutexLocker lock(&lock_);
    // Only a restart uses the frame's own pts. Otherwise chunks keep counting from next_ts_, so
    // small jitter in the input times does not move the timeline.
    if (next_ts_ == -1 || sequence != sequence_) {
        RestartFifo(frame->pts, sequence, "seq changed, clear fifo");
    } else if (frame->pts - next_ts_ > kMaxSpacingNs) {
        RestartFifo(frame->pts, sequence, "Excessive time spacing, clear fifo");
    } else {
        sequence_ = sequence;
    }

    if (!fifo_ || av_audio_fifo_write(fifo_, reinterpret_cast<void**>(conv_data_), converted) < converted) {
        next_ts_ = -1;
        return false;
    }

    // Whatever remains, less than one chunk, waits in the FIFO for the next push.
    while (av_audio_fifo_size(fifo_) >= kChunkFrames) {
        FrameHolder chunk = FrameHolder::MakeNew();
        AVFrame* raw = NewMixFrame(kChunkFrames);
        av_frame_move_ref(chunk.get(), raw);
        av_frame_free(&raw);
        if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(chunk->data), kChunkFrames) < kChunkFrames) {
            next_ts_ = -1;
            return false;
        }
        if (info_.chunk_callback)
            info_.chunk_callback(chunk.get(), kChunkFrames, info_.chunk_user);
        chunk->pts = next_ts_;
        next_ts_ += kChunkNs;
        // Chunks at least kKeepNs older than the new one are dropped; read_offset_ refers to the
        // front chunk, so it goes back to zero.
        while (!queue_.empty() && chunk->pts - queue_.front()->pts >= kKeepNs) {
            queue_.pop_front();
            read_offset_ = 0;
        }
        queue_.push_back(std::move(chunk));
    }
    return true;
}

// Always returns a new frame of count frames, for the caller to free, with silence wherever no
// queued chunk covers the period.
AVFrame* FKAudioSource::pull_audio(uint64_t start_ns, uint64_t count) {
    AVFrame* out = NewMixFrame(static_cast<int>(count));
    av_samples_set_silence(out->data, 0, static_cast<int>(count), 2, AV_SAMPLE_FMT_FLTP);

    {
        fkrt::MutexLocker lock(&lock_);
        int64_t t = static_cast<int64_t>(start_ns);
        uint64_t remaining = count;
        while (!queue_.empty() && remaining > 0) {
            AVFrame* h = queue_.front().get();
            const uint64_t h_frames = static_cast<uint64_t>(h->nb_samples);
            // u is the time of the front chunk's next unread frame.
            int64_t u = h->pts + Ns(read_offset_);
            // The period starts before that frame: if all of what remains ends before it, the rest
            // stays silent; otherwise the gap is skipped as frames of silence.
            if (t < u - kToleranceNs) {
                if (t + Ns(remaining) <= u)
                    break;  // the rest of the period lies before the next frame: silence
                // A gap shorter than one frame (up to about 20.8 us) truncates to no frames at
                // all; it counts as aligned, or the loop would never move on.
                const uint64_t skip = Frames(u - t);
                remaining -= skip;
                t += Ns(skip);
            } else {
                // The period starts after the end of this chunk, so none of it can be used.
                if (t > h->pts + Ns(h_frames)) {
                    queue_.pop_front();  // the whole chunk is older than the period
                    read_offset_ = 0;
                    continue;
                }
            }
            // The next unread frame is the read offset itself, unless the period starts later in
            // the chunk: converting it to time and back would truncate to the frame before.
            uint64_t v = read_offset_;
            // The period starts later than the read point, so reading jumps to the frame at t,
            // clamped to the end of the chunk.
            if (t > u + kToleranceNs) {
                u = t;
                v = std::min<uint64_t>(Frames(u - h->pts), h_frames);
            }
            const uint64_t n = std::min(h_frames - v, remaining);
            // at is where in the output this copy begins, after whatever was already filled or
            // skipped.
            const uint64_t at = count - remaining;
            for (int plane = 0; plane < 2; ++plane)
                std::memcpy(reinterpret_cast<float*>(out->data[plane]) + at,
                            reinterpret_cast<const float*>(h->data[plane]) + v, n * sizeof(float));
            read_offset_ = v + n;
            remaining -= n;
            t += Ns(n);
            if (read_offset_ >= h_frames) {
                queue_.pop_front();
                read_offset_ = 0;
            }
        }
        // Running out of chunks before the period is full marks an underrun, so the next push
        // restarts the timeline.
        if (queue_.empty() && remaining > 0)
            next_ts_ = -1;
    }

    // Zero silences the frame, and a volume below 1 scales it; at 1 or above, samples pass
    // unchanged. The peak given to the level callback is capped at 1.
    const float volume = volume_.load(std::memory_order_relaxed);
    float peak = 0.0f;
    if (volume == 0.0f) {
        av_samples_set_silence(out->data, 0, static_cast<int>(count), 2, AV_SAMPLE_FMT_FLTP);
    } else {
        for (int plane = 0; plane < 2; ++plane) {
            float* samples = reinterpret_cast<float*>(out->data[plane]);
            for (uint64_t i = 0; i < count; ++i) {
                if (volume < 1.0f)
                    samples[i] *= volume;
                peak = std::max(peak, std::fabs(samples[i]));
            }
        }
    }
    if (peak > 1.0f)
        peak = 1.0f;
    if (info_.level_callback)
        info_.level_callback(peak, info_.level_user);
    return out;
}
