// The recording behind a handle: start time, pause and resume, silence and status relay.
#pragma once

#include <atomic>

#include "iocvt.h"
#include "moviemuxer.h"

class MovieCapture2;

// What statu_callback receives as its user pointer: the capture whose startOk_ it sets, and the
// host's callback and user pointer it passes the status on to.
struct StatusRelay {
    MovieCapture2 *capture = nullptr;
    FLAV_StatusCallback cb = nullptr;
    void *user = nullptr;
};

class MovieCapture2 : public MovieMuxer {
public:
    explicit MovieCapture2(BaseWriter *writer) : MovieMuxer(writer) {}
    ~MovieCapture2() override;

    void start(const MovieInfo &info, FLAV_StatusCallback cb, void *user, bool async);
    void stop();

    bool writeBgra(void *data, int size, int64_t pts, int stride);
    bool writePcm(void *data, int size, int64_t pts);
    bool writeFrame(bool video, AVFrame *frame, AVRational *tb);

    bool pause();
    bool resume();
    bool is_paused() const { return pauseStart_ > 0; }
    int64_t movieTime() const;
    int64_t lastUsecPts();
    bool startOk() const { return startOk_; }

    static void statu_callback(int id, const char *text, void *relay);

private:
    // The steps every input takes; false when the input is not taken.
    bool common(int64_t pts, bool video, const char *func, int size, bool logSize, int64_t &relative,
                int64_t &prevAudio);
    bool makeConverter();

    // Set from statu_callback, which may run on the start thread, and read by every write, hence
    // atomic.
    std::atomic<bool> startOk_{false};
    // Microsecond clock values: the first stamp taken (0 until then), the clock at pause (0 when
    // running), and the total time paused.
    int64_t startPts_ = 0;
    int64_t pauseStart_ = 0;
    int64_t drift_ = 0;
    // Last relative stamps accepted per stream, read by movieTime.
    int64_t lastAudio_ = 0;
    int64_t lastVideo_ = 0;
    IOCvt *iocvt_ = nullptr;
    StatusRelay relay_;
};
