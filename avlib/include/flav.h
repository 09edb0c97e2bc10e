// KXAV_vs: records or streams host pictures and samples into files, RTMP or RTSP outputs.
// This header is the library's whole boundary; everything else stays inside avlib/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/rational.h>
#include <libavcodec/packet.h>
}

#include "kx-export.h"

#if defined(KXAV_BUILDING)
#define FLAV_API KX_EXPORT
#else
#define FLAV_API KX_IMPORT
#endif

enum Quality_Level {
    QL_ULTRAFAST = 0,
    QL_SUPERFAST,
    QL_VERYFAST,
    QL_FASTER,
    QL_FAST,
    QL_MEDIUM,
    QL_SLOW,
    QL_SLOWER,
    QL_VERYSLOW,
    QL_PLACEBO,
    QL_NONE
};
enum Profile_Level { PL_BASELINE = 0, PL_MAIN, PL_HIGH, PL_HIGH10, PL_HIGH422, PL_HIGH444, PL_NONE };
enum Tune_Level {
    TL_FILM = 0,
    TL_ANIMATION,
    TL_GRAIN,
    TL_STILLIMAGE,
    TL_PSNR,
    TL_SSIM,
    TL_FASTDECODE,
    TL_ZEROLATENCY,
    TL_NONE
};

// Rate-control values of MovieInfo::rc; every other value means VBR.
enum { FLAV_RC_ABR = 0, FLAV_RC_CBR = 1, FLAV_RC_CQP = 3 };

// Hosts built for the original 32-bit layout exchange this record by value; on 64-bit builds the
// field order is kept with natural alignment and the offsets below are fixed by static_assert.
struct MovieInfo {
    char output[512];   // file path, "rtmp://..." or "rtsp://..."
    char snapshot[512]; // stream-index side file; empty = none
    char *others[8];    // further outputs, read up to the first null, at most 7
    bool no_audio;
    int32_t a_bitrate; // kbit/s
    int32_t src_sample_rate;
    int32_t sample_rate; // wanted encoder rate; replaced by the encoder's choice
    int32_t channels;    // channel count of the delivered PCM
    int32_t sample_fmt;  // AVSampleFormat of the delivered PCM
    bool no_video;
    int32_t rc;        // FLAV_RC_*
    int32_t v_bitrate; // kbit/s; 0 = automatic
    int32_t width;
    int32_t height;
    int32_t src_width;
    int32_t src_height;
    int32_t fps;
    int32_t gop;
    int32_t src_pix_fmt; // AVPixelFormat of the delivered pictures
    int32_t pix_fmt;     // wanted encoder pixel format; replaced by the encoder's choice
    int32_t color_space; // 2 = leave the encoder's default
    int32_t color_range; // 0 = leave the encoder's default
    Quality_Level preset;
    Profile_Level profile;
    Tune_Level tune;
    bool hw_enc;          // use the Intel hardware H.264 encoder when present
    int32_t crf;          // CBR only, 1..51
    int32_t qp;           // CQP only, 1..51
    int32_t net_timeout;  // seconds
    const char *metadata; // "key:value;key:value;..." or null
};

static_assert(offsetof(MovieInfo, snapshot) == 512, "MovieInfo layout");
static_assert(offsetof(MovieInfo, others) == 1024, "MovieInfo layout");
static_assert(offsetof(MovieInfo, no_audio) == 1088, "MovieInfo layout");
static_assert(offsetof(MovieInfo, a_bitrate) == 1092, "MovieInfo layout");
static_assert(offsetof(MovieInfo, src_sample_rate) == 1096, "MovieInfo layout");
static_assert(offsetof(MovieInfo, sample_rate) == 1100, "MovieInfo layout");
static_assert(offsetof(MovieInfo, channels) == 1104, "MovieInfo layout");
static_assert(offsetof(MovieInfo, sample_fmt) == 1108, "MovieInfo layout");
static_assert(offsetof(MovieInfo, no_video) == 1112, "MovieInfo layout");
static_assert(offsetof(MovieInfo, rc) == 1116, "MovieInfo layout");
static_assert(offsetof(MovieInfo, v_bitrate) == 1120, "MovieInfo layout");
static_assert(offsetof(MovieInfo, width) == 1124, "MovieInfo layout");
static_assert(offsetof(MovieInfo, height) == 1128, "MovieInfo layout");
static_assert(offsetof(MovieInfo, src_width) == 1132, "MovieInfo layout");
static_assert(offsetof(MovieInfo, src_height) == 1136, "MovieInfo layout");
static_assert(offsetof(MovieInfo, fps) == 1140, "MovieInfo layout");
static_assert(offsetof(MovieInfo, gop) == 1144, "MovieInfo layout");
static_assert(offsetof(MovieInfo, src_pix_fmt) == 1148, "MovieInfo layout");
static_assert(offsetof(MovieInfo, pix_fmt) == 1152, "MovieInfo layout");
static_assert(offsetof(MovieInfo, color_space) == 1156, "MovieInfo layout");
static_assert(offsetof(MovieInfo, color_range) == 1160, "MovieInfo layout");
static_assert(offsetof(MovieInfo, preset) == 1164, "MovieInfo layout");
static_assert(offsetof(MovieInfo, profile) == 1168, "MovieInfo layout");
static_assert(offsetof(MovieInfo, tune) == 1172, "MovieInfo layout");
static_assert(offsetof(MovieInfo, hw_enc) == 1176, "MovieInfo layout");
static_assert(offsetof(MovieInfo, crf) == 1180, "MovieInfo layout");
static_assert(offsetof(MovieInfo, qp) == 1184, "MovieInfo layout");
static_assert(offsetof(MovieInfo, net_timeout) == 1188, "MovieInfo layout");
static_assert(offsetof(MovieInfo, metadata) == 1192, "MovieInfo layout");
static_assert(sizeof(MovieInfo) == 1200, "MovieInfo layout");

// Status ids: 0 start OK, 10 no context, 11 output not opened, 12 no container, 21 header or
// encoder failure, negative: the main output's writer failed (FFmpeg error code).
typedef void (*FLAV_StatusCallback)(int id, const char *message, void *user);

// Hosts derive from this to see or replace pictures before encoding (video) or to see encoded
// packets (audio). The library deletes the video filter when the recording ends; the audio
// filter stays the host's.
class FLAV_API FilterBase {
public:
    FilterBase();
    FilterBase(const FilterBase &);
    FilterBase &operator=(const FilterBase &);
    virtual ~FilterBase();
    virtual AVFrame *filter(AVFrame *frame);
    virtual void filter(AVPacket *packet);
};

FLAV_API void *FLAV_start(MovieInfo info, FLAV_StatusCallback cb, void *user, MovieInfo *out, bool async);
FLAV_API void FLAV_stop(void **handle);
FLAV_API bool FLAV_get_mInfo(void *handle, MovieInfo *out);

// Stamps are microseconds of the library clock (FLAV_current_sys_usec). A write whose stamp
// lies beyond ±FLAV_STAMP_LIMIT is refused (false) and changes nothing.
#define FLAV_STAMP_LIMIT (INT64_C(1) << 55)

// A picture of the source size and format: `stride` is the first plane's row length; the further
// planes of a planar format (YUV420P, NV12, ...) follow it in the block with rows of the same
// padding, scaled to their subsampling. False when the block is shorter than its planes, or
// when the picture could not be converted or encoded.
FLAV_API bool FLAV_write_video_bgra(void *handle, void *data, int size, int64_t pts, int stride);
// Interleaved PCM of the source format; a null `data` asks for silence from the last audio stamp
// up to `pts`. One call covers at most FLAV_LONGEST_SILENCE microseconds: a longer gap is
// clamped (only its last FLAV_LONGEST_SILENCE before `pts` is filled, the call succeeds), and a
// data block longer than that at the source rate is refused (false).
#define FLAV_LONGEST_SILENCE (INT64_C(300) * 1000000)
FLAV_API bool FLAV_write_audio_pcm(void *handle, void *data, int size, int64_t pts);
FLAV_API bool FLAV_write_video_frame(void *handle, AVFrame *frame, AVRational *time_base);
FLAV_API bool FLAV_write_audio_frame(void *handle, AVFrame *frame, AVRational *time_base);
FLAV_API AVFrame *FLAV_video_dst_frame(void *handle);
FLAV_API AVFrame *FLAV_audio_dst_frame(void *handle);

FLAV_API bool FLAV_pause(void *handle);
FLAV_API bool FLAV_resume(void *handle);
FLAV_API bool FLAV_is_paused(void *handle);
FLAV_API int64_t FLAV_movie_time(void *handle);
FLAV_API int64_t FLAV_last_usec_pts(void *handle);
FLAV_API int64_t FLAV_current_sys_usec();

FLAV_API bool FLAV_add_video_filter(void *handle, FilterBase *filter);
FLAV_API bool FLAV_add_audio_filter(void *handle, FilterBase *filter);

FLAV_API AVFrame *FLAV_generate_testing_vFrame(void *handle);
FLAV_API AVFrame *FLAV_generate_testing_aFrame(void *handle);

FLAV_API Quality_Level preset_from_str(const char *text);
FLAV_API const char *preset_to_str(Quality_Level level);
FLAV_API Profile_Level profile_from_str(const char *text);
FLAV_API const char *profile_to_str(Profile_Level level);
FLAV_API Tune_Level tune_from_str(const char *text);
FLAV_API const char *tune_to_str(Tune_Level level);

FLAV_API void FLAV_Log_Level(int level);
FLAV_API void FLAV_Log_On(const char *path);
FLAV_API void FLAV_Log_On2(FILE *stream);
FLAV_API void FLAV_Log_Off();
