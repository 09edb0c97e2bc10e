// The audio and video encoders and the built-in test sources.
#pragma once

#include <atomic>

#include "flav.h"
#include "flavwriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

// One stream of the output with its encoder.
struct StreamSlot {
    AVStream *st = nullptr;
    AVCodecContext *enc = nullptr;
    int64_t next_pts = 0;            // next test-source stamp, in the encoder's time base
    AVFrame *frame = nullptr;        // encoder-format frame
    AVFrame *tmp_frame = nullptr;    // source-format frame of the test sources
    std::atomic<bool> opened{false}; // set by the start's thread, read by the host's
};

class EncBase {
public:
    explicit EncBase(BaseWriter *writer) : writer_(writer) {}
    virtual ~EncBase() = default;

protected:
    // Opens the configured encoder; throws FLException 21 with "Could not open <kind> codec: ...".
    void openCodec(StreamSlot &slot, const AVCodec *codec, const MovieInfo &info, const char *kind);
    int sendAndWrite(StreamSlot &slot, AVFrame *frame, bool audio, FilterBase *packetFilter);

    MovieInfo info_{};
    BaseWriter *writer_;
};

class AudioEnc : public EncBase {
public:
    using EncBase::EncBase;
    // Throws FLException 21 when the encoder or its frames cannot be set up.
    void open(AVFormatContext *oc, const AVCodec *codec, StreamSlot &slot, const MovieInfo &info);
    int write_audio_frame(AVFormatContext *oc, StreamSlot &slot, AVFrame *frame);
    AVFrame *testFrame(StreamSlot &slot);

    FilterBase *filter_ = nullptr; // the host's; never deleted here

private:
    void resetTone(int sampleRate);
    float phase_ = 0, inc_ = 0, inc2_ = 0;
};

class VideoEnc : public EncBase {
public:
    using EncBase::EncBase;
    ~VideoEnc() override;
    // Throws FLException 21 with the encoder's text when it cannot be opened.
    void open(AVFormatContext *oc, const AVCodec *codec, StreamSlot &slot, const MovieInfo &info);
    int write_video_frame(AVFormatContext *oc, StreamSlot &slot, AVFrame *frame);
    AVFrame *testFrame(StreamSlot &slot);

    FilterBase *filter_ = nullptr; // owned

private:
    SwsContext *sws_ = nullptr;
    SwsContext *testSws_ = nullptr;
    AVFrame *testYuv_ = nullptr;
};
