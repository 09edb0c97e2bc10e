// Input conversion: host pictures and PCM into the encoders' own frames.
#pragma once

#include <cstdint>
#include <vector>

#include "flav.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

class MovieCapture2;

namespace FL {

// Scales pictures into the video encoder's frame and restamps them in frames (1/fps).
class KXRescale {
public:
    ~KXRescale();
    int configure(AVFrame *out, AVRational tb);
    AVFrame *scale(AVFrame *frame, AVRational tb);

private:
    SwsContext *sws_ = nullptr;
    AVRational tb_{1, 25};
    AVFrame *out_ = nullptr; // the encoder's frame, owned by the muxer
};

// Resamples PCM into the audio encoder's format and cuts it into frames of the encoder's size,
// stamped by the samples produced.
class KXResample {
public:
    ~KXResample();
    int configure(AVFrame *out, AVFrame *in, AVRational tb);
    AVFrame *convert(AVFrame *in, AVRational inTb);
    int64_t bytesPerSecond() const { return inBytesPerSec_; }

private:
    AVFrame *pri_convert_frame(AVFrame *in);
    void pri_convert_pts(AVFrame *in, AVFrame *out, AVRational inTb);

    SwrContext *swr_ = nullptr;
    AVAudioFifo *fifo_ = nullptr;
    AVRational tb_{1, 48000};
    int64_t inBytesPerSec_ = 0;
    AVFrame *out_ = nullptr; // the encoder's frame, owned by the muxer
    int64_t nextPts_ = 0;
    int64_t threshold_ = -1;
};

} // namespace FL

class IOCvt {
public:
    explicit IOCvt(MovieCapture2 *handle);
    virtual ~IOCvt();
    virtual bool convert(bool video, AVFrame *frame, AVRational *tb);
    virtual bool deliver(bool video, AVFrame *frame, AVRational *tb);

    // A host picture of `size` bytes whose first plane's rows are `stride` bytes apart; false
    // when any plane would reach past the block, or when conversion or encoding fails.
    bool convert_bgra(const void *data, int size, int64_t pts, int stride);
    bool convert_pcm(const void *data, int size, int64_t pts);
    bool fill_silence(int64_t duration, int64_t pts);
    bool init_resample();
    bool init_rescale();

    // The line sizes of every plane of a host picture given its first plane's stride; false
    // when the format is unusable or the planes do not fit in `size` bytes.
    static bool hostLineSizes(int format, int width, int height, int stride, int size, int lineSizes[4]);

private:
    bool takeInfo();

    MovieCapture2 *handle_;
    FL::KXResample *kxr_ = nullptr;
    FL::KXRescale *kxs_ = nullptr;
    AVFrame *pcm_ = nullptr;
    AVFrame *bgra_ = nullptr;
    MovieInfo info_{};
    bool hasInfo_ = false;
    std::vector<uint8_t> silence_;
};
