/*
 * Turns each host input into a stamp relative to the recording and hands it to the IOCvt
 * converter. Every write first goes through common, which refuses stamps out of range. It also
 * refuses input until the start status has arrived and while paused, and it subtracts both the
 * first stamp and the total time paused (drift_). The start status reaches statu_callback through
 * the StatusRelay that start registers with both the writer and MovieMuxer::start; id 0 marks the
 * capture as started before the host's own callback runs. Stamps are microsecond clock values, as
 * the seconds shown in the logs divide them by 1 000 000.
 */
#include "moviecapture2.h"

#include <cinttypes>
#include <cstring>

#include "flavclock.h"
#include "flavlog.h"

extern "C" {
#include <libavutil/imgutils.h>
}

// Only the converter is deleted here; the encoders, writers and output context go in ~MovieMuxer,
// which runs after this body.
MovieCapture2::~MovieCapture2()
{
    LOGT_F("~MovieCapture2", "before delete iocvt");
    delete iocvt_;
    LOGT_F("~MovieCapture2", "delete iocvt OK");
}

void MovieCapture2::statu_callback(int id, const char *text, void *arg)
{
    // arg is relay_, registered in start; id 0 is the "start OK" status from start_thread_running,
    // and it opens the gate in common before the host sees it.
    auto *relay = static_cast<StatusRelay *>(arg);
    LOGE("### statu cb [id=%d]: %s", id, text);
    if (id == 0)
        relay->capture->startOk_ = true;
    if (relay->cb)
        relay->cb(id, text, relay->user);
}

// startPts_ and drift_ are not reset here, so after a stop and a new start, stamps stay relative
// to the first stamp ever taken.
void MovieCapture2::start(const MovieInfo &info, FLAV_StatusCallback cb, void *user, bool async)
{
    LOGD("m_start_pts=%" PRId64, startPts_);
    startOk_ = false;
    lastAudio_ = lastVideo_ = 0;
    // The relay is a member, so the pointer handed to the writer and the muxer stays valid as long
    // as this capture does.
    relay_ = StatusRelay{this, cb, user};
    writer_->statusCb_ = &MovieCapture2::statu_callback;
    writer_->statusUser_ = &relay_;
    MovieMuxer::start(info, &MovieCapture2::statu_callback, &relay_, async);
}

void MovieCapture2::stop()
{
    startOk_ = false;
    MovieMuxer::stop();
}

bool MovieCapture2::common(int64_t pts, bool video, const char *func, int size, bool logSize, int64_t &relative,
                           int64_t &prevAudio)
{
    // A stamp beyond any clock value (the library clock reads about 2^51 in this century) is
    // garbage: taking it would overflow the arithmetic on stamps that follows.
    if (pts < -FLAV_STAMP_LIMIT || pts > FLAV_STAMP_LIMIT) {
        LOGE_F(func, "--- stamp refused: pts=%lld", (long long)pts);
        return false;
    }
    // The origin is fixed even before the start status arrives, so input refused for that reason
    // still sets time zero; a stamp of 0 or below never becomes the origin.
    if (startPts_ <= 0)
        startPts_ = pts;
    if (!startOk_) {
        FLAV_LOG_AT(4, "[I]", func, "--start_ok == false");
        return false;
    }
    if (pauseStart_ > 0)
        return false;
    if (logSize)
        FLAV_LOG_AT(5, "[D]", func, "nb=%d, pts=%lld", size, (long long)pts);
    // Example: origin 5 000 000, 1 000 000 already paused in drift_, pts 8 000 000 gives relative
    // 2 000 000.
    relative = pts - drift_ - startPts_;
    if (video) {
        lastVideo_ = relative;
    } else {
        // writePcm needs the previous audio stamp to know where a silence gap begins.
        prevAudio = lastAudio_;
        lastAudio_ = relative;
    }
    return makeConverter();
}

bool MovieCapture2::makeConverter()
{
    // The converter is created lazily on the first accepted input and kept until the destructor.
    if (!iocvt_)
        iocvt_ = new IOCvt(this);
    return true;
}

bool MovieCapture2::writeBgra(void *data, int size, int64_t pts, int stride)
{
    int64_t relative = 0, prevAudio = 0;
    if (!common(pts, true, "fill_video_frame", size, true, relative, prevAudio))
        return false;
    // The host's block must hold every plane it claims (checked by the converter, which knows
    // each plane's rows).
    if (!data) {
        LOGE_F("fill_video_frame", "--- picture refused: size=%d, stride=%d", size, stride);
        return false;
    }
    try {
        return iocvt_->convert_bgra(data, size, relative, stride);
    } catch (const FLException &e) {
        LOGE_F("fill_video_frame", " ---- catch error --- : %s", e.what());
        return false;
    }
}

bool MovieCapture2::writePcm(void *data, int size, int64_t pts)
{
    int64_t relative = 0, prevAudio = 0;
    if (!common(pts, false, "fill_audio_frame", size, true, relative, prevAudio))
        return false;
    try {
        if (data)
            return iocvt_->convert_pcm(data, size, relative);
        // A null block means no audio arrived: the gap from the previous audio stamp to this one
        // is filled with silence, e.g. previous 1 000 000 and now 3 000 000 give 2 000 000
        // starting at 1 000 000.
        int64_t duration = relative - prevAudio;
        int64_t from = prevAudio;
        // One call fills at most the last FLAV_LONGEST_SILENCE before its stamp: a stamp far
        // ahead would otherwise keep the host's thread encoding silence for minutes.
        if (duration > FLAV_LONGEST_SILENCE) {
            LOGE_F("fill_audio_frame", "--- silence of %lf(sec) cut to its last %lf(sec)", duration / 1000000.0,
                   FLAV_LONGEST_SILENCE / 1000000.0);
            // The end stays at relative, so the silence still meets the new stamp; only its start
            // moves forward.
            from = relative - FLAV_LONGEST_SILENCE;
            duration = FLAV_LONGEST_SILENCE;
        }
        FLAV_LOG_AT(5, "[D]", "fill_audio_frame", "[fill silence] ----> pts=%lf(sec), dur=%lf(sec)", from / 1000000.0,
                    duration / 1000000.0);
        return iocvt_->fill_silence(duration, from);
    } catch (const FLException &e) {
        LOGE_F("fill_audio_frame", " ---- catch error --- : %s", e.what());
        return false;
    }
}

bool MovieCapture2::writeFrame(bool video, AVFrame *frame, AVRational *tb)
{
    if (!frame || !tb || tb->num <= 0 || tb->den <= 0)
        return false;
    int64_t relative = 0, prevAudio = 0;
    if (!common(frame->pts, video, video ? "fill_video_frame" : "fill_audio_frame", 0, false, relative, prevAudio))
        return false;
    // The caller's frame is stamped in place with the relative value before conversion.
    frame->pts = relative;
    try {
        return iocvt_->convert(video, frame, tb);
    } catch (const FLException &e) {
        LOGE_F(video ? "fill_video_frame" : "fill_audio_frame", " ---- catch error --- : %s", e.what());
        return false;
    }
}

bool MovieCapture2::pause()
{
    if (!startOk_)
        return false;
    // A second pause while paused restarts the measured span, so only the time since the last
    // pause is added on resume.
    pauseStart_ = flav_clock_usec();
    return true;
}

bool MovieCapture2::resume()
{
    if (!startOk_ || pauseStart_ <= 0)
        return false;
    const int64_t now = flav_clock_usec();
    fprintf(stderr, "*** pause_time=%" PRId64 ",  resume_time=%" PRId64 ",  drift=%" PRId64 "\n", pauseStart_, now,
            now - pauseStart_);
    // Example: paused at 10 000 000 and resumed at 13 000 000, drift_ grows by 3 000 000 and later
    // stamps move back by that much, leaving no gap in the movie.
    drift_ += now - pauseStart_;
    pauseStart_ = 0;
    return true;
}

int64_t MovieCapture2::movieTime() const
{
    // The last video stamp wins over the audio one; 0 before any positive stamp.
    if (lastVideo_ > 0)
        return lastVideo_;
    if (lastAudio_ > 0)
        return lastAudio_;
    return 0;
}

int64_t MovieCapture2::lastUsecPts()
{
    // Uses the last stamps sent to the encoders, which are in the encoders' time bases; e.g. audio
    // pts 96 000 at 48 000 Hz gives 2 000 000. Audio is tried first, and -1 means neither stream
    // gives a value.
    const MovieInfo mi = info();
    if (hasAudio_ && mi.sample_rate > 0) {
        const int64_t a = av_rescale_q(lastAudioPts_, AVRational{1, mi.sample_rate}, AVRational{1, 1000000});
        if (a >= 0)
            return a;
    }
    if (hasVideo_ && mi.fps > 0)
        return av_rescale_q(lastVideoPts_, AVRational{1, mi.fps}, AVRational{1, 1000000});
    return -1;
}
