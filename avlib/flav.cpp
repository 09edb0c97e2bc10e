// The exported interface. No exception leaves it: failures become false, 0, null or a status.
#include <cstring>

#include "flav.h"
#include "flavclock.h"
#include "flavlog.h"
#include "moviecapture2.h"

namespace {
// The Quality_Level, Profile_Level and Tune_Level values serve directly as indices here, and each
// table ends with an empty entry that toText returns for out-of-range values.
const char *const kPresets[] = {"ultrafast", "superfast", "veryfast", "faster",  "fast", "medium",
                                "slow",      "slower",    "veryslow", "placebo", ""};
const char *const kTunes[] = {"film",       "animation",   "grain", "stillimage", "psnr", "ssim",
                              "fastdecode", "zerolatency", ""};
const char *const kProfiles[] = {"baseline", "main", "high", "high10", "high422", "high444", ""};

// Index of the text among the named entries (all but the last, empty one), or the fallback.
int fromText(const char *const *table, int named, const char *text, int fallback)
{
    // A null text gives the fallback, as does any text not among the named entries; matching is
    // exact and case-sensitive.
    if (!text)
        return fallback;
    for (int i = 0; i < named; ++i)
        if (strcmp(table[i], text) == 0)
            return i;
    return fallback;
}

const char *toText(const char *const *table, int count, int value)
{
    // An out-of-range value, negative included, gives the last entry, the empty string; e.g.
    // toText(kTunes, 9, 9) returns "".
    return value >= 0 && value < count ? table[value] : table[count - 1];
}

MovieCapture2 *rec(void *handle)
{
    // The handle is the MovieCapture2 from FLAV_start, cast without any check.
    return static_cast<MovieCapture2 *>(handle);
}
} // namespace

FilterBase::FilterBase() = default;
FilterBase::FilterBase(const FilterBase &) = default;
FilterBase &FilterBase::operator=(const FilterBase &) = default;
FilterBase::~FilterBase() = default;
AVFrame *FilterBase::filter(AVFrame *frame)
{
    return frame;
}
void FilterBase::filter(AVPacket *)
{
}

void *FLAV_start(MovieInfo info, FLAV_StatusCallback cb, void *user, MovieInfo *out, bool async)
{
    auto *writer = new FL::FL_AVWriter(60, 1000, nullptr);
    auto *capture = new MovieCapture2(writer);
    // The handle is returned whatever start did; callers learn whether it succeeded through
    // FLAV_get_mInfo.
    capture->start(info, cb, user, async);
    if (out)
        *out = capture->info();
    return capture;
}

void FLAV_stop(void **handle)
{
    LOGT("--- before stop");
    if (!handle || !*handle)
        return;
    MovieCapture2 *capture = rec(*handle);
    *handle = nullptr;
    capture->stop();
    delete capture;
    LOGT("--- stop OK");
}

bool FLAV_get_mInfo(void *handle, MovieInfo *out)
{
    if (!handle || !out)
        return false;
    *out = rec(handle)->info();
    // out is filled even when the start failed; only the return value reports startOk.
    return rec(handle)->startOk();
}

bool FLAV_write_video_bgra(void *handle, void *data, int size, int64_t pts, int stride)
{
    if (!handle)
        return false;
    // A stream disabled in the capture's MovieInfo rejects its input with false instead of passing
    // it on.
    if (rec(handle)->info().no_video) {
        fprintf(stderr, "--- disable video, ignore bgra frame\n");
        return false;
    }
    return rec(handle)->writeBgra(data, size, pts, stride);
}

bool FLAV_write_audio_pcm(void *handle, void *data, int size, int64_t pts)
{
    if (!handle)
        return false;
    if (rec(handle)->info().no_audio) {
        fprintf(stderr, "--- disable audio, ignore pcm frame\n");
        return false;
    }
    return rec(handle)->writePcm(data, size, pts);
}

bool FLAV_write_video_frame(void *handle, AVFrame *frame, AVRational *time_base)
{
    // The bool picks the stream: true for video, false for audio.
    return handle && rec(handle)->writeFrame(true, frame, time_base);
}

bool FLAV_write_audio_frame(void *handle, AVFrame *frame, AVRational *time_base)
{
    return handle && rec(handle)->writeFrame(false, frame, time_base);
}

AVFrame *FLAV_video_dst_frame(void *handle)
{
    return handle ? rec(handle)->videoDstFrame() : nullptr;
}
AVFrame *FLAV_audio_dst_frame(void *handle)
{
    return handle ? rec(handle)->audioDstFrame() : nullptr;
}

bool FLAV_pause(void *handle)
{
    return handle && rec(handle)->pause();
}
bool FLAV_resume(void *handle)
{
    return handle && rec(handle)->resume();
}
bool FLAV_is_paused(void *handle)
{
    return handle && rec(handle)->is_paused();
}
int64_t FLAV_movie_time(void *handle)
{
    return handle ? rec(handle)->movieTime() : 0;
}
int64_t FLAV_last_usec_pts(void *handle)
{
    return handle ? rec(handle)->lastUsecPts() : 0;
}
int64_t FLAV_current_sys_usec()
{
    // Uses the library clock, so a clock set through the test seams answers here as well.
    return flav_clock_usec();
}

bool FLAV_add_video_filter(void *handle, FilterBase *filter)
{
    return handle && rec(handle)->addVideoFilter(filter);
}
bool FLAV_add_audio_filter(void *handle, FilterBase *filter)
{
    return handle && rec(handle)->addAudioFilter(filter);
}

AVFrame *FLAV_generate_testing_vFrame(void *handle)
{
    return handle ? rec(handle)->testVideoFrame() : nullptr;
}
AVFrame *FLAV_generate_testing_aFrame(void *handle)
{
    return handle ? rec(handle)->testAudioFrame() : nullptr;
}

Quality_Level preset_from_str(const char *text)
{
    // Searches the 10 named presets; unknown or null text gives QL_VERYFAST.
    return Quality_Level(fromText(kPresets, 10, text, QL_VERYFAST));
}
const char *preset_to_str(Quality_Level level)
{
    // 11 includes the empty terminator, which comes back for out-of-range levels.
    return toText(kPresets, 11, level);
}
Profile_Level profile_from_str(const char *text)
{
    // Unknown or null text gives PL_BASELINE.
    return Profile_Level(fromText(kProfiles, 6, text, PL_BASELINE));
}
const char *profile_to_str(Profile_Level level)
{
    return toText(kProfiles, 7, level);
}
Tune_Level tune_from_str(const char *text)
{
    // Unknown or null text gives TL_ZEROLATENCY.
    return Tune_Level(fromText(kTunes, 8, text, TL_ZEROLATENCY));
}
const char *tune_to_str(Tune_Level level)
{
    return toText(kTunes, 9, level);
}

void FLAV_Log_Level(int level)
{
    // The logger clamps the level to 0..6 and falls back to stdout when no stream is open.
    FlavLogger::instance().setLevel(level);
}
void FLAV_Log_On(const char *path)
{
    FlavLogger::instance().on(path);
}
void FLAV_Log_On2(FILE *stream)
{
    FlavLogger::instance().on2(stream);
}
void FLAV_Log_Off()
{
    FlavLogger::instance().off();
}
