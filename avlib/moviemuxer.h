// The muxer: turns a MovieInfo into a running FFmpeg output with its encoders and writers.
#pragma once

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <string>

#include "encoders.h"
#include "flav.h"
#include "flavwriter.h"

class Snapshot;
class MovieMuxer;

class MovieBase {
public:
    explicit MovieBase(BaseWriter *writer) : writer_(writer ? writer : new BaseWriter) {}
    MovieBase(const MovieBase &) = delete;
    MovieBase &operator=(const MovieBase &) = delete;
    virtual ~MovieBase() { delete writer_; }

protected:
    BaseWriter *writer_;
};

struct StartRequest {
    std::atomic<bool> exited{false};
    MovieInfo info{};
    MovieMuxer *muxer = nullptr;
    pthread_t thread{};
    bool hasThread = false;
    WriterStatusCallback cb = nullptr;
    void *user = nullptr;
};

class MovieMuxer : public MovieBase {
public:
    explicit MovieMuxer(BaseWriter *writer) : MovieBase(writer) {}
    ~MovieMuxer() override;

    int start(const MovieInfo &info, WriterStatusCallback cb, void *user, bool async);
    bool stop();
    int write_video_frame(AVFrame *frame, const AVRational *tb);
    int write_audio_frame(AVFrame *frame, const AVRational *tb);

    MovieInfo info();
    AVFrame *videoDstFrame() { return video_ && vslot_.opened ? vslot_.frame : nullptr; }
    AVFrame *audioDstFrame() { return audio_ && aslot_.opened ? aslot_.frame : nullptr; }
    bool addVideoFilter(FilterBase *filter);
    bool addAudioFilter(FilterBase *filter);
    AVFrame *testVideoFrame();
    AVFrame *testAudioFrame();

    static bool isQsvEnable();

protected:
    int64_t lastVideoPts_ = -1;
    int64_t lastAudioPts_ = -1;
    std::atomic<int> hasVideo_{0};
    std::atomic<int> hasAudio_{0};
    StreamSlot vslot_, aslot_;

private:
    static void *thread_running(void *request);
    void start_thread_running(MovieInfo &info);
    // The steps of a start: the output context for the address (null when none could be made;
    // the request's callback has been told), the protocol's codecs and network guard, the
    // streams with their encoders, the output opened and its header written. Failures throw.
    AVFormatContext *allocOutputContext(const MovieInfo &info, bool rtmp, bool rtsp);
    void setUpProtocol(AVFormatContext *oc, const MovieInfo &info, bool rtmp, bool rtsp);
    void openEncoders(AVFormatContext *oc, MovieInfo &info);
    void openOutput(AVFormatContext *oc, const MovieInfo &info, bool rtsp);
    void add_stream(StreamSlot &slot, AVFormatContext *oc, const AVCodec **codec, AVCodecID id, MovieInfo &info);
    void create_other_writers(BaseWriter *main, char *const *others);
    void closeStreams();

    AudioEnc *audio_ = nullptr;
    VideoEnc *video_ = nullptr;
    AVOutputFormat ofmt_{};
    AVFormatContext *ctx_ = nullptr;
    const AVCodec *audioCodec_ = nullptr;
    const AVCodec *videoCodec_ = nullptr;
    std::mutex infoMutex_;
    MovieInfo info_{};
    std::atomic<bool> busy_{false};
    StartRequest *request_ = nullptr;
    Snapshot *snapshot_ = nullptr;
    IoGuard guard_;
    bool netInit_ = false;
    // The texts behind the record's pointers, owned here so that an asynchronous start never
    // reads the host's memory after FLAV_start returned.
    std::string others_[7];
    std::string metadata_;
};
