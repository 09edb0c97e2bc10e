/* framekit: the media engine's C interface.
 *
 * Everything a host calls is declared here; the header compiles as C11 and as C++. No exception
 * crosses this interface: failures come back as null, -1, 0 or false. Text and paths are UTF-8.
 * Every buffer the engine hands to a host is released with fk_free.
 */
#ifndef FRAMEKIT_H
#define FRAMEKIT_H

#include <pthread.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <wchar.h>

#include "kx-export.h"

#if defined(FRAMEKIT_BUILDING)
#define FK_API KX_EXPORT
#else
#define FK_API KX_IMPORT
#endif

#ifdef __cplusplus
#define FK_STATIC_ASSERT(cond, text) static_assert(cond, text)
extern "C" {
#else
#define FK_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

/* ---- Logging and fatal errors ---------------------------------------------------------------- */

/* Log levels. */
#define FK_LOG_ERROR 10
#define FK_LOG_WARNING 20
#define FK_LOG_INFO 30
#define FK_LOG_DEBUG 40

typedef void (*fk_log_handler_t)(int level, const char* format, va_list args, void* param);
typedef void (*fk_crash_handler_t)(const char* format, va_list args, void* param);

FK_API void fk_log(int level, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
FK_API void fk_log_va(int level, const char* format, va_list args);
/* A null handler keeps the current one; the parameter is replaced in every case. */
FK_API void fk_set_log_handle(fk_log_handler_t handler, void* param);

/* Never returns: runs the crash handler and ends the process with status 1. */
FK_API void fk_crash(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((noreturn, format(printf, 1, 2)))
#endif
    ;
/* A null handler restores the default one, which prints the message to standard error. */
FK_API void fk_set_crash_handler(fk_crash_handler_t handler, void* param);

/* ---- Memory ------------------------------------------------------------------------------------ */

FK_API void* fk_malloc(size_t size);
FK_API void* fk_realloc(void* ptr, size_t size);
FK_API void fk_free(void* ptr);
FK_API void* fk_memdup(const void* ptr, size_t size);

/* ---- Files, libraries, clock and text ------------------------------------------------------------ */

FK_API FILE* fk_os_fopen(const char* path, const char* mode);
FK_API FILE* fk_os_wfopen(const wchar_t* path, const wchar_t* mode);

FK_API void* fk_load_library(const char* path);
FK_API void* fk_library_proc(void* module, const char* name);
FK_API void fk_free_library(void* module);

/* Nanoseconds of a monotonic clock. */
FK_API uint64_t fk_os_gettime_ns(void);

/* Both return a new string (release with fk_free); text that cannot be converted gives "". */
FK_API wchar_t* fk_os_utf8_to_wcs(const char* text);
FK_API char* fk_os_wcs_to_utf8(const wchar_t* text);

/* ---- Mutexes, threads and events ------------------------------------------------------------------ */

typedef pthread_mutex_t fk_mutex;
typedef pthread_t fk_thread_t;
typedef void (*fk_thread_proc_t)(void* arg);
typedef struct fk_event_object* fk_event_t;

FK_API int fk_mutex_init(fk_mutex* mutex);
FK_API int fk_mutex_init_recursive(fk_mutex* mutex);
FK_API int fk_mutex_destroy(fk_mutex* mutex);
FK_API int fk_mutex_lock(fk_mutex* mutex);
FK_API int fk_mutex_unlock(fk_mutex* mutex);
FK_API int fk_mutex_trylock(fk_mutex* mutex);

FK_API int fk_thread_create(fk_thread_t* thread, fk_thread_proc_t proc, void* arg);
FK_API int fk_thread_join(fk_thread_t* thread);

/* Event types. */
#define FK_EVENT_AUTO_RESET 0
#define FK_EVENT_MANUAL_RESET 1

/* Event results. These are the engine's own numbers, shared with hosts on every platform; they
 * are not the errno values of the C library (ETIMEDOUT differs on Linux). */
#define FK_EVENT_OK 0
#define FK_EVENT_EAGAIN 11
#define FK_EVENT_EINVAL 22
#define FK_EVENT_ETIMEDOUT 138

FK_API int fk_event_init(fk_event_t* event, int type);
FK_API void fk_event_destroy(fk_event_t event);
FK_API void fk_event_reset(fk_event_t event);
FK_API int fk_event_signal(fk_event_t event);
FK_API int fk_event_wait(fk_event_t event);
FK_API int fk_event_timedwait(fk_event_t event, uint32_t milliseconds);
FK_API int fk_event_try(fk_event_t event);

/* ---- Core data ---------------------------------------------------------------------------------- */

#ifdef __cplusplus
}
class FrameKitData;
extern "C" {
#else
typedef struct FrameKitData FrameKitData;
#endif

FK_API FrameKitData* fk_create_core_data(void);
FK_API FrameKitData* fk_create_core_data_ref(FrameKitData* data);
FK_API FrameKitData* fk_core_data_add_ref(FrameKitData* data);
FK_API void fk_core_data_release_ref(FrameKitData** data);
FK_API void fk_core_data_set_int(FrameKitData* data, const char* name, int64_t value);
FK_API void fk_core_data_set_uint(FrameKitData* data, const char* name, uint64_t value);
FK_API void fk_core_data_set_bool(FrameKitData* data, const char* name, bool value);
FK_API void fk_core_data_set_string(FrameKitData* data, const char* name, const char* value);
FK_API int64_t fk_core_data_get_int(FrameKitData* data, const char* name);
FK_API uint64_t fk_core_data_get_uint(FrameKitData* data, const char* name);
FK_API bool fk_core_data_get_bool(FrameKitData* data, const char* name);
FK_API const char* fk_core_data_get_string(FrameKitData* data, const char* name);

/* ---- Configuration files ------------------------------------------------------------------------ */

typedef struct Config Config;

/* 0, with the configuration in *config (empty when the file cannot be read); -1 for a null config. */
FK_API int config_open(Config** config, const char* path);
/* 0 when written or when nothing needed writing; -1 when the file could not be replaced (the
 * configuration stays dirty and the old file is left as it was). */
FK_API int config_save(Config* config);
FK_API void config_close(Config* config);
FK_API const char* config_get_string(Config* config, const char* name, const char* def);
FK_API int64_t config_get_int(Config* config, const char* name, int64_t def);
FK_API uint64_t config_get_uint(Config* config, const char* name, uint64_t def);
FK_API bool config_get_bool(Config* config, const char* name, bool def);
FK_API double config_get_double(Config* config, const char* name, double def);
FK_API void config_set_string(Config* config, const char* name, const char* value);
FK_API void config_set_int(Config* config, const char* name, int64_t value);
FK_API void config_set_uint(Config* config, const char* name, uint64_t value);
FK_API void config_set_double(Config* config, const char* name, double value);
FK_API void config_set_bool(Config* config, const char* name, bool value);

/* ---- Base64 and video scaler ---------------------------------------------------------------------- */

/* Writes 4 * ceil(length / 3) characters and a terminating zero; returns the characters. */
FK_API int fk_base64_encode(const uint8_t* data, uint32_t length, char* out);
/* out holds length / 4 * 3 bytes; returns the bytes decoded, 0 for invalid input. */
FK_API int fk_base64_decode(const char* text, uint32_t length, uint8_t* out);

/* Video format codes. */
enum fk_video_format {
    FK_VIDEO_FORMAT_NONE = 0,
    FK_VIDEO_FORMAT_I420 = 1,
    FK_VIDEO_FORMAT_NV12 = 2,
    FK_VIDEO_FORMAT_YVYU = 3,
    FK_VIDEO_FORMAT_YUY2 = 4,
    FK_VIDEO_FORMAT_UYVY = 5,
    FK_VIDEO_FORMAT_RGBA = 6,
    FK_VIDEO_FORMAT_BGRA = 7,
    FK_VIDEO_FORMAT_BGRX = 8,
    FK_VIDEO_FORMAT_Y800 = 9,
    FK_VIDEO_FORMAT_I444 = 10,
    FK_VIDEO_FORMAT_BGR3 = 11,
    FK_VIDEO_FORMAT_I422 = 12,
    FK_VIDEO_FORMAT_I40A = 13,
    FK_VIDEO_FORMAT_I42A = 14,
    FK_VIDEO_FORMAT_YUVA = 15,
    FK_VIDEO_FORMAT_AYUV = 16, /* has a code but no scaler support */
    FK_VIDEO_FORMAT_I010 = 17,
    FK_VIDEO_FORMAT_P010 = 18,
    FK_VIDEO_FORMAT_I210 = 19,
    FK_VIDEO_FORMAT_I412 = 20,
    FK_VIDEO_FORMAT_YA2L = 21
};

/* Range codes: 2 is full range, anything else limited. Colour-space codes: 1 BT.601, 4 and 5
 * BT.2020, anything else BT.709. Scale types: 0 and 2 fast bilinear, 3 bilinear with area
 * averaging, 4 bicubic, anything else point sampling. */
#define FK_VIDEO_RANGE_FULL 2
#define FK_VIDEO_CS_601 1
#define FK_VIDEO_CS_709 2
#define FK_VIDEO_SCALE_FAST_BILINEAR 2
#define FK_VIDEO_SCALE_BILINEAR 3
#define FK_VIDEO_SCALE_BICUBIC 4

typedef struct video_scaler_format {
    int format;
    uint32_t width;
    uint32_t height;
    int range;
    int colorspace;
} video_scaler_format;

typedef struct video_scaler video_scaler_t;

/* 0 success, -1 unsupported format code, -2 any other failure. */
FK_API int video_scaler_create(video_scaler_t** scaler, const video_scaler_format* dst, const video_scaler_format* src,
                               int scale_type);
FK_API bool video_scaler_scale(video_scaler_t* scaler, uint8_t* out_planes[4], const int out_linesizes[4],
                               const uint8_t* const in_planes[], const int in_linesizes[]);
FK_API void video_scaler_destroy(video_scaler_t* scaler);

#define FK_MAX_AV_PLANES 8

typedef struct fk_video_frame {
    uint8_t* data[FK_MAX_AV_PLANES];
    uint32_t linesize[FK_MAX_AV_PLANES];
    uint32_t width;
    uint32_t height;
    bool flip;
    int format;
} fk_video_frame;

/* A new BGRA picture of width * 4 * height bytes (release with fk_free), or null. */
FK_API uint8_t* fk_video_frame_convert_to_bgra(const fk_video_frame* frame);

/* Hosts built for the engine's records rely on these layouts (natural 64-bit alignment). */
FK_STATIC_ASSERT(offsetof(fk_video_frame, data) == 0, "fk_video_frame.data");
FK_STATIC_ASSERT(offsetof(fk_video_frame, linesize) == 64, "fk_video_frame.linesize");
FK_STATIC_ASSERT(offsetof(fk_video_frame, width) == 96, "fk_video_frame.width");
FK_STATIC_ASSERT(offsetof(fk_video_frame, height) == 100, "fk_video_frame.height");
FK_STATIC_ASSERT(offsetof(fk_video_frame, flip) == 104, "fk_video_frame.flip");
FK_STATIC_ASSERT(offsetof(fk_video_frame, format) == 108, "fk_video_frame.format");
FK_STATIC_ASSERT(sizeof(fk_video_frame) == 112, "fk_video_frame size");
FK_STATIC_ASSERT(offsetof(video_scaler_format, format) == 0, "video_scaler_format.format");
FK_STATIC_ASSERT(offsetof(video_scaler_format, width) == 4, "video_scaler_format.width");
FK_STATIC_ASSERT(offsetof(video_scaler_format, height) == 8, "video_scaler_format.height");
FK_STATIC_ASSERT(offsetof(video_scaler_format, range) == 12, "video_scaler_format.range");
FK_STATIC_ASSERT(offsetof(video_scaler_format, colorspace) == 16, "video_scaler_format.colorspace");
FK_STATIC_ASSERT(sizeof(video_scaler_format) == 20, "video_scaler_format size");

/* ---- Graphics device records ------------------------------------------------------------------ */

/* Called at device creation until it returns false or leaves either output null; each call
 * names one extra pipeline and the UTF-8 path of its pixel shader file. */
typedef bool (*fk_extra_shader_callback_t)(const char** name, const char** shader_path, void* user);

typedef struct fk_graphics_info {
    const char* shader_path; /* UTF-8 folder of the shader files */
    bool manual_draw;        /* no render thread: the host draws each frame */
    fk_extra_shader_callback_t extra_shader;
    void* extra_shader_user;
} fk_graphics_info;

typedef bool (*fk_render_next_frame_t)(int32_t pair[2], void* user);
typedef void (*fk_render_read_back_t)(const uint8_t* data, uint32_t pitch, uint32_t width, uint32_t height,
                                      int32_t first, int32_t second, void* user);

typedef struct fk_render_scene_info {
    uint32_t width;  /* 0: the scene's width */
    uint32_t height; /* 0: the scene's height */
    bool keep_aspect;
    bool present_views; /* render the views after each job frame */
    bool queued_read_back;
    uint8_t reserved;
    uint32_t queue_limit;
    fk_render_next_frame_t next_frame;
    fk_render_read_back_t read_back;
    void* user;
} fk_render_scene_info;

FK_STATIC_ASSERT(offsetof(fk_graphics_info, manual_draw) == 8, "fk_graphics_info.manual_draw");
FK_STATIC_ASSERT(offsetof(fk_graphics_info, extra_shader) == 16, "fk_graphics_info.extra_shader");
FK_STATIC_ASSERT(offsetof(fk_graphics_info, extra_shader_user) == 24, "fk_graphics_info.extra_shader_user");
FK_STATIC_ASSERT(sizeof(fk_graphics_info) == 32, "fk_graphics_info size");
FK_STATIC_ASSERT(offsetof(fk_render_scene_info, keep_aspect) == 8, "fk_render_scene_info.keep_aspect");
FK_STATIC_ASSERT(offsetof(fk_render_scene_info, present_views) == 9, "fk_render_scene_info.present_views");
FK_STATIC_ASSERT(offsetof(fk_render_scene_info, queued_read_back) == 10, "fk_render_scene_info.queued_read_back");
FK_STATIC_ASSERT(offsetof(fk_render_scene_info, queue_limit) == 12, "fk_render_scene_info.queue_limit");
FK_STATIC_ASSERT(offsetof(fk_render_scene_info, next_frame) == 16, "fk_render_scene_info.next_frame");
FK_STATIC_ASSERT(offsetof(fk_render_scene_info, read_back) == 24, "fk_render_scene_info.read_back");
FK_STATIC_ASSERT(offsetof(fk_render_scene_info, user) == 32, "fk_render_scene_info.user");
FK_STATIC_ASSERT(sizeof(fk_render_scene_info) == 40, "fk_render_scene_info size");

/* ---- Audio: mixer and capture sources ----------------------------------------------------------- */

/* Audio inside the engine is 32-bit float, planar, stereo, 48000 Hz. Callbacks run on the engine's
 * threads: the mixer's callbacks and a source's level callback on the mixer thread ("Audio"), a
 * source's chunk callback on its capture thread, its state callback on its capture thread. */
struct AVFrame;

#ifdef __cplusplus
}
class FKAudioMixer;
class FKAudioSource;
extern "C" {
#else
typedef struct FKAudioMixer FKAudioMixer;
typedef struct FKAudioSource FKAudioSource;
#endif

/* planes[0] is left, planes[1] right, each `frames` samples (always 2400, 50 ms); valid during the
 * call only. time_us is the start of the period on the engine clock, in microseconds. */
typedef void (*fk_audio_mixer_callback_t)(float** planes, uint32_t frames, uint64_t time_us, void* user);
typedef void (*fk_audio_level_callback_t)(float peak, void* user);
typedef void (*fk_audio_chunk_callback_t)(struct AVFrame* chunk, int frames, void* user);
/* active is 1 when capture starts on a device, 0 when it stops or fails. */
typedef void (*fk_audio_state_callback_t)(int active, void* user);

typedef struct fk_audio_mixer_info {
    fk_audio_mixer_callback_t audio_callback; /* may be null */
    fk_audio_level_callback_t level_callback; /* may be null */
    void* user;
} fk_audio_mixer_info;

typedef struct fk_audio_source_info {
    const char* device_id; /* UTF-8 endpoint id, or "default"; read during creation only */
    bool input;            /* true: a microphone; false: loopback of a playback endpoint */
    bool play_silence;     /* loopback only: keep a silent stream playing on the endpoint */
    fk_audio_level_callback_t level_callback;
    void* level_user;
    fk_audio_chunk_callback_t chunk_callback;
    void* chunk_user;
    fk_audio_state_callback_t state_callback;
    void* state_user;
} fk_audio_source_info;

FK_STATIC_ASSERT(offsetof(fk_audio_mixer_info, audio_callback) == 0, "fk_audio_mixer_info.audio_callback");
FK_STATIC_ASSERT(offsetof(fk_audio_mixer_info, level_callback) == 8, "fk_audio_mixer_info.level_callback");
FK_STATIC_ASSERT(offsetof(fk_audio_mixer_info, user) == 16, "fk_audio_mixer_info.user");
FK_STATIC_ASSERT(sizeof(fk_audio_mixer_info) == 24, "fk_audio_mixer_info size");
FK_STATIC_ASSERT(offsetof(fk_audio_source_info, device_id) == 0, "fk_audio_source_info.device_id");
FK_STATIC_ASSERT(offsetof(fk_audio_source_info, input) == 8, "fk_audio_source_info.input");
FK_STATIC_ASSERT(offsetof(fk_audio_source_info, play_silence) == 9, "fk_audio_source_info.play_silence");
FK_STATIC_ASSERT(offsetof(fk_audio_source_info, level_callback) == 16, "fk_audio_source_info.level_callback");
FK_STATIC_ASSERT(offsetof(fk_audio_source_info, level_user) == 24, "fk_audio_source_info.level_user");
FK_STATIC_ASSERT(offsetof(fk_audio_source_info, chunk_callback) == 32, "fk_audio_source_info.chunk_callback");
FK_STATIC_ASSERT(offsetof(fk_audio_source_info, chunk_user) == 40, "fk_audio_source_info.chunk_user");
FK_STATIC_ASSERT(offsetof(fk_audio_source_info, state_callback) == 48, "fk_audio_source_info.state_callback");
FK_STATIC_ASSERT(offsetof(fk_audio_source_info, state_user) == 56, "fk_audio_source_info.state_user");
FK_STATIC_ASSERT(sizeof(fk_audio_source_info) == 64, "fk_audio_source_info size");

/* A running mixer with one reference: it delivers a period every 50 ms, 200 ms behind the clock. */
FK_API FKAudioMixer* fk_create_audio_mixer(const fk_audio_mixer_info* info);
/* Both wait while a period is mixed; the same source may be added twice and then counts twice. */
FK_API void fk_audio_mixer_add_source(FKAudioMixer* mixer, FKAudioSource* source);
FK_API void fk_audio_mixer_remove_source(FKAudioMixer* mixer, FKAudioSource* source);
/* May be called from the mixer's own callbacks: the mixer is then taken down on another thread. */
FK_API void fk_audio_mixer_release_ref(FKAudioMixer** mixer);

/* A capturing source with one reference, or null (the reason is logged at level 10). A device
 * that is missing or lost is waited for; the state callback tells when capture runs. */
FK_API FKAudioSource* fk_create_audio_source(const fk_audio_source_info* info);
FK_API void fk_audio_source_set_volume(FKAudioSource* source, float volume);
/* Switches to another endpoint at once; the same id changes nothing. */
FK_API void fk_audio_source_update_device_id(FKAudioSource* source, const char* device_id);
/* May be called from the source's state callback: the source is then taken down on another thread. */
FK_API void fk_audio_source_release_ref(FKAudioSource** source);

/* ---- Graphics: device, views and scenes --------------------------------------------------------- */

/* One process-wide device. Creating exports return the new object with one reference for the
 * caller, or null (the reason logged at level 10) when it fails or there is no device. */
#ifdef __cplusplus
}
class GraphicsScene;
class GraphicsItem;
class GraphicsView;
class GraphicsTexItem;
class GraphicsTransItem;
class GraphicsTexture;
class GraphicsScreenDuplicator;
class GraphicsWinrtCapturer;
class GraphicsFilter;
extern "C" {
#else
typedef struct GraphicsView GraphicsView;
typedef struct GraphicsScene GraphicsScene;
typedef struct GraphicsItem GraphicsItem;
/* Textured and transition items are items: C hosts cast them to GraphicsItem* for the item exports. */
typedef struct GraphicsTexItem GraphicsTexItem;
typedef struct GraphicsTransItem GraphicsTransItem;
typedef struct GraphicsTexture GraphicsTexture;
typedef struct GraphicsScreenDuplicator GraphicsScreenDuplicator;
typedef struct GraphicsWinrtCapturer GraphicsWinrtCapturer;
typedef struct GraphicsFilter GraphicsFilter;
#endif

typedef void (*fk_scene_item_callback_t)(GraphicsItem* item, void* user);
/* Called on the scene's output thread ("Capture"); the data is valid during the call only. */
typedef void (*fk_scene_rgba_callback_t)(unsigned char* data, unsigned int linesize, unsigned int width,
                                         unsigned int height, long long pts, void* user);
typedef void (*fk_scene_nv12_callback_t)(unsigned char** data, unsigned int* linesize, unsigned int width,
                                         unsigned int height, long long pts, void* user);

/* 0 on success; -1 when the device cannot be made or one already exists (the first stays). */
FK_API int fk_create_graphics(const fk_graphics_info* info);
/* Stops the render thread and destroys the device; hosts release their objects first. */
FK_API void fk_destroy_graphics(void);
/* One frame of a manual-draw device: the next frame number, its tick and its views. */
FK_API void fk_graphics_draw(void);
FK_API uint32_t fk_graphics_get_fps(void);
FK_API void fk_graphics_reset_fps(uint32_t rate);
FK_API bool fk_graphics_nv12_supported(void);
FK_API void fk_graphics_flush_output(void);
/* The job runs at the next frame; its callbacks run on the rendering thread. */
FK_API void fk_graphics_start_render_scene(GraphicsScene* scene, const fk_render_scene_info* info);

/* window: an X11 window id, or 0 for a headless view (its picture stays in the swap chain's
 * readable front buffer). Null when the window's display cannot be opened. */
FK_API GraphicsView* fk_create_graphics_view(void* window, int width, int height, uint32_t margin, bool multisample);
/* Unlists the view from the device (when there is one) and drops the caller's reference. */
FK_API void fk_graphics_view_release_ref(GraphicsView** view);
FK_API void fk_graphics_view_set_scene(GraphicsView* view, GraphicsScene* scene);
/* Taken over at the next render. */
FK_API void fk_graphics_view_resize(GraphicsView* view, int width, int height);
FK_API void fk_graphics_view_set_background_color(GraphicsView* view, const float rgba[4]);
FK_API void fk_graphics_view_set_item_border_color(GraphicsView* view, const float rgba[4]);
FK_API void fk_graphics_view_set_preview_scale(GraphicsView* view, float scale);
FK_API float fk_graphics_view_get_preview_scale(GraphicsView* view);
FK_API float fk_graphics_view_get_scene_scale(GraphicsView* view);
FK_API float fk_graphics_view_get_anchor_size(GraphicsView* view);
/* Window pixels (origin top left, y down); the topmost item there with one reference, or null. */
FK_API GraphicsItem* fk_graphics_view_get_item_at_pos(GraphicsView* view, float x, float y);
FK_API void fk_graphics_view_show_horizontal_base_line(GraphicsView* view, float y);
FK_API void fk_graphics_view_show_vertical_base_line(GraphicsView* view, float x);
FK_API void fk_graphics_view_hide_horizontal_base_line(GraphicsView* view);
FK_API void fk_graphics_view_hide_vertical_base_line(GraphicsView* view);
FK_API void fk_graphics_view_show_multiselect_rect(GraphicsView* view, float x1, float y1, float x2, float y2);
FK_API void fk_graphics_view_hide_multiselect_rect(GraphicsView* view);
/* Mouse handling is the host's: these do nothing. */
FK_API int fk_graphics_view_on_mouse_move(GraphicsView* view, float x, float y);
FK_API void fk_graphics_view_on_mouse_press(GraphicsView* view, float x, float y);
FK_API void fk_graphics_view_on_mouse_release(GraphicsView* view, float x, float y);

FK_API GraphicsScene* fk_create_graphics_scene(int width, int height, bool multisample);
FK_API GraphicsScene* fk_graphics_scene_add_ref(GraphicsScene* scene);
FK_API void fk_graphics_scene_release_ref(GraphicsScene** scene);
FK_API void fk_graphics_scene_add_item(GraphicsScene* scene, GraphicsItem* item);
FK_API void fk_graphics_scene_remove_item(GraphicsScene* scene, GraphicsItem* item);
/* Visible and selectable items in drawing order; the callback must not be null. */
FK_API void fk_graphics_scene_enum_item(GraphicsScene* scene, fk_scene_item_callback_t callback, void* user);
FK_API void fk_graphics_scene_get_size(GraphicsScene* scene, int* width, int* height);
/* One output at a time: a start while one runs does nothing. A stop delivers what is queued. */
FK_API void fk_graphics_scene_start_output_rgba(GraphicsScene* scene, fk_scene_rgba_callback_t callback, void* user);
FK_API void fk_graphics_scene_start_output_nv12(GraphicsScene* scene, fk_scene_nv12_callback_t callback, void* user);
FK_API void fk_graphics_scene_stop_output(GraphicsScene* scene);

/* ---- Items, textures, capture and filters ------------------------------------------------------
 * Creators return the object with one reference for the caller, or null (no device, or a failure
 * logged at level 10). Exports marked "required" take a live object of the right kind; the
 * others do nothing and give 0/false/null for a null object. */
typedef void (*fk_item_callback_t)(void* user);

FK_API GraphicsTexItem* fk_create_graphics_tex_item(int width, int height);
FK_API GraphicsTransItem* fk_create_graphics_trans_item(int width, int height);
FK_API GraphicsItem* fk_graphics_item_add_ref(GraphicsItem* item);
FK_API void fk_graphics_item_release_ref(GraphicsItem** item);
FK_API bool fk_graphics_item_equal(GraphicsItem* a, GraphicsItem* b);

FK_API void fk_graphics_item_get_pos(GraphicsItem* item, float* x, float* y);
FK_API void fk_graphics_item_set_pos(GraphicsItem* item, float x, float y);
FK_API void fk_graphics_item_get_size(GraphicsItem* item, float* width, float* height);
FK_API void fk_graphics_item_set_size(GraphicsItem* item, float width, float height);
FK_API float fk_graphics_item_get_z_value(GraphicsItem* item); /* required */
FK_API void fk_graphics_item_set_z_value(GraphicsItem* item, float z);
FK_API float fk_graphics_item_get_angle(GraphicsItem* item);
FK_API void fk_graphics_item_set_angle(GraphicsItem* item, float angle);
FK_API float fk_graphics_item_get_transparency(GraphicsItem* item);
FK_API void fk_graphics_item_set_transparency(GraphicsItem* item, float transparency);
FK_API bool fk_graphics_item_is_visible(GraphicsItem* item);
FK_API void fk_graphics_item_set_visible(GraphicsItem* item, bool visible);
FK_API bool fk_graphics_item_is_selectable(GraphicsItem* item);
FK_API void fk_graphics_item_set_selectable(GraphicsItem* item, bool selectable);
FK_API bool fk_graphics_item_is_vertical_mirror(GraphicsItem* item);
FK_API void fk_graphics_item_set_vertical_mirror(GraphicsItem* item, bool mirror);
FK_API bool fk_graphics_item_is_horizantal_mirror(GraphicsItem* item);
FK_API void fk_graphics_item_set_horizantal_mirror(GraphicsItem* item, bool mirror);
/* required: */
FK_API bool fk_graphics_item_is_hovered(GraphicsItem* item);
FK_API void fk_graphics_item_set_hovered(GraphicsItem* item, bool hovered);
FK_API bool fk_graphics_item_is_selected(GraphicsItem* item);
FK_API void fk_graphics_item_set_selected(GraphicsItem* item, bool selected);
FK_API bool fk_graphics_item_is_circular(GraphicsItem* item);
FK_API void fk_graphics_item_set_circular(GraphicsItem* item, bool circular);
FK_API bool fk_graphics_item_is_draw_in_view(GraphicsItem* item);
FK_API void fk_graphics_item_set_draw_in_view(GraphicsItem* item, bool draw_in_view);
FK_API bool fk_graphics_item_rotate_anchor_is_visible(GraphicsItem* item);
FK_API void fk_graphics_item_set_rotate_anchor_visible(GraphicsItem* item, bool visible);
FK_API void fk_graphics_item_set_rotate_anchor_margin(GraphicsItem* item, float margin);
/* required; the item keeps a reference to the texture (null clears). */
FK_API void fk_graphics_item_set_rotate_anchor_texture(GraphicsItem* item, GraphicsTexture* texture);
/* The tick callback runs once per tick, the render callback when the item is drawn, both on the
 * drawing thread. */
FK_API void fk_graphics_item_set_tick_callback(GraphicsItem* item, fk_item_callback_t callback, void* user);
FK_API void fk_graphics_item_set_render_callback(GraphicsItem* item, fk_item_callback_t callback, void* user);

FK_API void fk_graphics_tex_item_set_pixel(GraphicsTexItem* item, const uint8_t* pixels, int linesize);
FK_API void fk_graphics_item_update_tex(GraphicsTexItem* item, GraphicsTexture* texture);
/* required: */
FK_API bool fk_grpahics_item_is_keepaspect(GraphicsTexItem* item);
FK_API void fk_grpahics_item_set_keepaspect(GraphicsTexItem* item, bool keep_aspect);
/* With one reference for the caller, or null. */
FK_API GraphicsFilter* fk_grpahics_item_get_filter(GraphicsTexItem* item);
/* The item keeps a reference to the filter (null clears); used from the next update_tex on. */
FK_API void fk_grpahics_item_set_filter(GraphicsTexItem* item, GraphicsFilter* filter);
/* The items gain no reference: the host keeps them alive while they are attached. */
FK_API void fk_graphics_trans_item_attach(GraphicsTransItem* item, GraphicsItem* from, GraphicsItem* to);
FK_API void fk_graphics_trans_item_set_progress(GraphicsTransItem* item, float progress);
/* The name of a host pipeline (extra shaders); empty selects "trans-test". */
FK_API void fk_graphics_trans_set_trans_name(GraphicsTransItem* item, const char* name);

/* Rows of linesize bytes: RGBA, BGRA and BGRX (the X byte is not read as alpha). */
FK_API GraphicsTexture* fk_create_graphics_texture(int width, int height, const uint8_t* pixels, int linesize);
FK_API GraphicsTexture* fk_create_graphics_texture_bgra(int width, int height, const uint8_t* pixels, int linesize);
FK_API GraphicsTexture* fk_create_graphics_texture_bgrx(int width, int height, const uint8_t* pixels, int linesize);
/* required: */
FK_API void fk_graphics_texture_get_size(GraphicsTexture* texture, int* width, int* height);
/* New RGBA pixels of the texture's size. */
FK_API void fk_graphics_texture_update(GraphicsTexture* texture, const uint8_t* pixels, int linesize);
/* Draws other as a width x height rectangle centred at (x, y) from the texture's centre, y up. */
FK_API void fk_graphics_texture_draw_texture(GraphicsTexture* texture, GraphicsTexture* other, float x, float y,
                                             int width, int height);
FK_API void fk_graphics_texture_release_ref(GraphicsTexture** texture);

/* Monitor handles come from the display layer's monitor list; window handles are X window ids. */
FK_API bool fk_graphics_check_monitor_hdr(void* monitor);
FK_API GraphicsScreenDuplicator* fk_graphics_create_duplicator(void* monitor);
/* The next desktop picture, or null. The caller sets *status to 0 first; 1 (unsupported) or
 * 256 (the duplication cannot be opened) afterwards means the duplicator is of no further use. */
FK_API GraphicsTexture* fk_graphics_duplicator_capture(GraphicsScreenDuplicator* duplicator, int* status);
FK_API void fk_graphics_duplicator_release_ref(GraphicsScreenDuplicator** duplicator);
/* Whether whole-window capture is available on this display. */
FK_API bool fk_graphics_winrt_capturer_is_suppored(void);
FK_API GraphicsWinrtCapturer* fk_graphics_create_winrt_capturer(void* window);
/* required; a copy of the latest picture with one reference for the caller, or null. */
FK_API GraphicsTexture* fk_graphics_winrt_capturer_get_last_frame(GraphicsWinrtCapturer* capturer);
/* *capturer becomes null at once; the capturer itself goes at the device's next render pass. */
FK_API void fk_graphics_winrt_capturer_release_ref(GraphicsWinrtCapturer** capturer);

/* name: a device pipeline (built-in or extra shader). */
FK_API GraphicsFilter* fk_create_graphics_filter(const char* name);
/* required: */
FK_API void fk_graphics_filter_update_shader_constant_buffer(GraphicsFilter* filter, const void* data, uint32_t size);
FK_API void fk_graphics_filter_read_shader_constant_buffer(GraphicsFilter* filter, void* data, uint32_t size);
FK_API void fk_graphics_filter_release_ref(GraphicsFilter** filter);

/* ---- Plug-ins, video sources and video scenes ---------------------------------------------------- */

#ifdef __cplusplus
}
class FKVideoSource;
class FKVideoScene;
extern "C" {
#else
typedef struct FKVideoSource FKVideoSource;
typedef struct FKVideoScene FKVideoScene;
#endif

/* A loaded plug-in library; opaque to hosts, owned by the engine until fk_close_plugin. */
typedef struct fk_plugin fk_plugin;

/* A video-source kind as a plug-in describes it. The engine copies the record when it is
 * registered, so it need not outlive fk_register_video_source. Every callback but
 * enum_capability and create receives the instance data that create returned. create, destroy
 * and video_tick are required; the others may be null. Ticks and renders run on the thread that
 * draws (the render thread, or the host's thread under fk_graphics_draw); the others on the
 * host's threads. */
typedef struct fk_video_source_info {
    const char* id; /* UTF-8 key of the kind */
    int (*enum_capability)(void);
    void* (*create)(FKVideoSource* source, FrameKitData* settings); /* null refuses the instance */
    void (*destroy)(void* data);
    void (*video_tick)(void* data);
    void (*video_render)(void* data);            /* after the source's picture is drawn */
    FrameKitData* (*get_properties)(void* data); /* "width" and "height" of the origin among them */
    int (*activate)(void* data);
    int (*deactivate)(void* data);
    int (*read_pixel)(void* data, int a, int b);
    void (*update)(void* data, FrameKitData* settings);
    /* The value may carry a pointer (a FrameKitData*, for one), hence pointer-sized. */
    void (*set_external_property)(void* data, intptr_t value);
} fk_video_source_info;

FK_STATIC_ASSERT(offsetof(fk_video_source_info, id) == 0, "fk_video_source_info.id");
FK_STATIC_ASSERT(offsetof(fk_video_source_info, enum_capability) == 8, "fk_video_source_info.enum_capability");
FK_STATIC_ASSERT(offsetof(fk_video_source_info, create) == 16, "fk_video_source_info.create");
FK_STATIC_ASSERT(offsetof(fk_video_source_info, destroy) == 24, "fk_video_source_info.destroy");
FK_STATIC_ASSERT(offsetof(fk_video_source_info, video_tick) == 32, "fk_video_source_info.video_tick");
FK_STATIC_ASSERT(offsetof(fk_video_source_info, video_render) == 40, "fk_video_source_info.video_render");
FK_STATIC_ASSERT(offsetof(fk_video_source_info, get_properties) == 48, "fk_video_source_info.get_properties");
FK_STATIC_ASSERT(offsetof(fk_video_source_info, activate) == 56, "fk_video_source_info.activate");
FK_STATIC_ASSERT(offsetof(fk_video_source_info, deactivate) == 64, "fk_video_source_info.deactivate");
FK_STATIC_ASSERT(offsetof(fk_video_source_info, read_pixel) == 72, "fk_video_source_info.read_pixel");
FK_STATIC_ASSERT(offsetof(fk_video_source_info, update) == 80, "fk_video_source_info.update");
FK_STATIC_ASSERT(offsetof(fk_video_source_info, set_external_property) == 88,
                 "fk_video_source_info.set_external_property");
FK_STATIC_ASSERT(sizeof(fk_video_source_info) == 96, "fk_video_source_info size");

/* ---- The plug-in contract ------------------------------------------------------------------
 *
 * What a plug-in library exports, by these plain (unmangled) names and nothing else:
 *  - fk_load_plugin: registers the plug-in's kinds with fk_register_video_source and does its own
 *    start-up; false refuses the load.
 *  - fk_unload_plugin: unregisters its kinds and undoes its start-up.
 *  - fk_plugin_contract_version: the FK_PLUGIN_CONTRACT_VERSION the plug-in was built against.
 * All three are optional. A library without the version entry was built before the contract had
 * a number and is taken as version 1; one that names another version than the engine's is
 * refused before any of its code runs. A plug-in defines its entries with FK_PLUGIN_ENTRY and
 * its version entry with FK_PLUGIN_DEFINE_CONTRACT_VERSION(); the declarations below then check
 * every definition's signature, and its link exports exactly these names. */

/* Raised when the entries or fk_video_source_info change in a way that old plug-ins cannot
 * follow. */
#define FK_PLUGIN_CONTRACT_VERSION 1u

#define FK_PLUGIN_LOAD_ENTRY "fk_load_plugin"
#define FK_PLUGIN_UNLOAD_ENTRY "fk_unload_plugin"
#define FK_PLUGIN_CONTRACT_VERSION_ENTRY "fk_plugin_contract_version"

typedef bool (*fk_load_plugin_fn)(void);
typedef void (*fk_unload_plugin_fn)(void);
typedef uint32_t (*fk_plugin_contract_version_fn)(void);

/* Exports a definition of an entry from a plug-in, which compiles with hidden visibility. */
#define FK_PLUGIN_ENTRY KX_EXPORT

FK_PLUGIN_ENTRY bool fk_load_plugin(void);
FK_PLUGIN_ENTRY void fk_unload_plugin(void);
FK_PLUGIN_ENTRY uint32_t fk_plugin_contract_version(void);

#define FK_PLUGIN_DEFINE_CONTRACT_VERSION()                     \
    FK_PLUGIN_ENTRY uint32_t fk_plugin_contract_version(void) { \
        return FK_PLUGIN_CONTRACT_VERSION;                      \
    }

/* Loads the library at exactly this path (no folder is searched), checks its contract version
 * and calls its fk_load_plugin entry when it has one. False, with *out null, when the library
 * cannot be loaded, names another contract version (logged at level 10 with the reason) or its
 * load entry refuses. */
FK_API bool fk_open_plugin(fk_plugin** out, const char* path);
/* Calls the plug-in's fk_unload_plugin entry when it has one, frees the library and sets
 * *plugin to null. Hosts release every source of the plug-in's kinds first. */
FK_API void fk_close_plugin(fk_plugin** plugin);

/* The first registration of an identifier stays in force; always true. */
FK_API bool fk_register_video_source(const fk_video_source_info* info);
FK_API void fk_unregister_video_source(const char* id);
/* The kind's enum_capability result; 0 for an unknown kind or one without the callback. */
FK_API int fk_video_source_enum_capability(const char* id);

/* A new source of the kind with one reference, or null: for an unknown kind, a width or height
 * under 1 (logged at level 20), or a create callback that refuses. Without a graphics device the
 * source has no item and cannot join a scene. */
FK_API FKVideoSource* fk_create_video_source(const char* id, FrameKitData* settings, int width, int height);
FK_API FKVideoSource* fk_video_source_add_ref(FKVideoSource* source);
FK_API void fk_video_source_release_ref(FKVideoSource** source);
FK_API int fk_video_source_activate(FKVideoSource* source);
FK_API int fk_video_source_deactivate(FKVideoSource* source);
FK_API int fk_video_source_read_pixel(FKVideoSource* source, int a, int b);
/* The plug-in's properties with one reference for the caller, or null. */
FK_API FrameKitData* fk_video_source_get_property(FKVideoSource* source);
FK_API int fk_video_source_get_origin_width(FKVideoSource* source);
FK_API int fk_video_source_get_origin_height(FKVideoSource* source);
FK_API void fk_video_source_update(FKVideoSource* source, FrameKitData* settings);
/* Sizes the item (the source must have one), then hands the settings to update. */
FK_API void fk_video_source_reset(FKVideoSource* source, FrameKitData* settings, uint32_t width, uint32_t height);
FK_API void fk_video_source_resize(FKVideoSource* source, uint32_t width, uint32_t height);
FK_API void fk_video_source_set_external_property(FKVideoSource* source, intptr_t value);
/* New content for the item's picture: rows of its creation size, read as R, G, B, A. */
FK_API void fk_video_source_update_pixel(FKVideoSource* source, const uint8_t* pixels, int linesize);
FK_API void fk_video_source_update_tex(FKVideoSource* source, GraphicsTexture* texture);
/* From a render callback: draws the texture at (x, y) from the item's centre, at w x h, over the
 * source's picture; nothing when the offset lies beyond the item's half width or height. */
FK_API void fk_video_source_draw_texture(FKVideoSource* source, GraphicsTexture* texture, float x, float y, int width,
                                         int height);
/* The old value, when there is one with a free function, is freed with its own function. */
FK_API void fk_video_source_set_float_window(FKVideoSource* source, void* value, void (*free_value)(void*));
FK_API void* fk_video_source_get_float_window(FKVideoSource* source);
FK_API void fk_video_source_set_type(FKVideoSource* source, int type);
FK_API int fk_video_source_get_type(FKVideoSource* source);
FK_API void fk_video_source_set_preview(FKVideoSource* source, bool preview);
FK_API bool fk_video_source_is_preview(FKVideoSource* source);
FK_API void fk_video_source_set_recording(FKVideoSource* source, bool recording);
FK_API void fk_video_source_set_background(FKVideoSource* source, bool background);
FK_API bool fk_video_source_is_background(FKVideoSource* source);
FK_API void fk_video_source_set_float_in_desktop(FKVideoSource* source, bool value);
FK_API bool fk_video_source_is_float_in_desktop(FKVideoSource* source);
FK_API void fk_video_source_set_mirror_in_dekstop(FKVideoSource* source, bool value);
FK_API bool fk_video_source_is_mirror_in_dekstop(FKVideoSource* source);
/* Item pass-throughs: without an item setters do nothing and getters give 0 or false (the
 * circular, keep-aspect and filter pairs require an item). Positions and sizes read back
 * rounded to the nearest integer, halves away from zero. */
FK_API void fk_video_source_set_pos(FKVideoSource* source, int x, int y);
FK_API void fk_video_source_get_pos(FKVideoSource* source, int* x, int* y);
FK_API void fk_video_source_get_size(FKVideoSource* source, int* width, int* height);
FK_API void fk_video_source_set_z_value(FKVideoSource* source, float z);
FK_API float fk_video_source_get_z_value(FKVideoSource* source);
FK_API void fk_video_source_set_visible(FKVideoSource* source, bool visible);
FK_API bool fk_video_source_is_visible(FKVideoSource* source);
FK_API void fk_video_source_set_enabled(FKVideoSource* source, bool enabled);
FK_API bool fk_video_source_is_enabled(FKVideoSource* source);
FK_API void fk_video_source_set_horizantal_mirror(FKVideoSource* source, bool mirror);
FK_API bool fk_video_source_is_horizantal_mirror(FKVideoSource* source);
FK_API void fk_video_source_set_vertical_mirror(FKVideoSource* source, bool mirror);
FK_API bool fk_video_source_is_vertical_mirror(FKVideoSource* source);
FK_API void fk_video_source_set_circular(FKVideoSource* source, bool circular);
FK_API bool fk_video_source_is_circular(FKVideoSource* source);
FK_API void fk_video_source_set_keepaspect(FKVideoSource* source, bool keep);
FK_API bool fk_video_source_is_keepaspect(FKVideoSource* source);
FK_API void fk_video_source_set_filter(FKVideoSource* source, GraphicsFilter* filter);
/* With one reference for the caller, or null. */
FK_API GraphicsFilter* fk_video_source_get_filter(FKVideoSource* source);

/* A video scene with one reference; its graphics scene is null when no device exists. */
FK_API FKVideoScene* fk_create_video_scene(int width, int height);
FK_API FKVideoScene* fk_video_scene_add_ref(FKVideoScene* scene);
FK_API void fk_video_scene_release_ref(FKVideoScene** scene);
/* A null source or one without an item is ignored. The newest source is the selected one. */
FK_API void fk_video_scene_add_source(FKVideoScene* scene, FKVideoSource* source);
FK_API void fk_video_scene_remove_source(FKVideoScene* scene, FKVideoSource* source);
FK_API void fk_video_scene_up_source_layer(FKVideoScene* scene, FKVideoSource* source);
FK_API void fk_video_scene_down_source_layer(FKVideoScene* scene, FKVideoSource* source);
/* Copies up to max sources in the order of adding, each with one reference for the caller. */
FK_API void fk_video_scene_get_all_source(FKVideoScene* scene, FKVideoSource** sources, uint32_t max);
/* The source shown by the item, with one reference, or null. */
FK_API FKVideoSource* fk_video_scene_get_source(FKVideoScene* scene, GraphicsItem* item);
/* With one reference for the caller; null when the scene was made without a device. */
FK_API GraphicsScene* fk_video_scene_get_graphics_scene(FKVideoScene* scene);
FK_API void fk_video_scene_get_size(FKVideoScene* scene, int* width, int* height);
/* Divided scenes give each source type a z band of its own; affects later adds only. */
FK_API void fk_video_scene_set_divide(FKVideoScene* scene, bool divide);

/* ---- Image loading ------------------------------------------------------------------------------ */

/* Decodes the first picture of an image file into width * 4 * height bytes of RGBA, rows tightly
 * packed, top row first (release with fk_free). Null on failure, with the reason logged at level
 * 20 (a null or empty path fails silently); width and height are written only on success. */
FK_API uint8_t* fk_graphics_load_image(const char* path, int* width, int* height);

#ifdef __cplusplus
}
#endif

#endif /* FRAMEKIT_H */
