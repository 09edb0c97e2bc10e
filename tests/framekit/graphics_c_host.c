/* A host program in plain C driving the graphics exports: the device in manual-draw mode, a
 * scene read by render jobs while its RGBA and then its NV12 output runs; then a device whose
 * NV12 conversion draws nothing (its conversion vertex shader is the item one, fed no transform),
 * which must not claim NV12 output.
 * Usage: graphics_c_host <shader folder> <shader folder with a flat NV12 conversion>.
 * Exits 0 when every check holds. */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "framekit.h"

/* Failures are counted by CHECK rather than aborting, so one run reports every failed check, and
   main returns 1 if any failed. */
static int failures = 0;

/* The do/while(0) wrapper lets CHECK stand as a single statement inside an unbraced if/else. */
#define CHECK(cond)                                                                     \
    do {                                                                                \
        if (!(cond)) {                                                                  \
            fprintf(stderr, "graphics_c_host:%d: check failed: %s\n", __LINE__, #cond); \
            failures++;                                                                 \
        }                                                                               \
    } while (0)

/* Records what one output callback saw across a run: the frame count, pixels that broke the
   expected colour, and how often a timestamp failed to rise. */
struct output {
    int frames;
    int bad_pixels;
    long long last_pts;
    int pts_backwards;
};

static void on_rgba(unsigned char* data, unsigned int linesize, unsigned int width, unsigned int height, long long pts,
                    void* user) {
    struct output* out = (struct output*)user;
    unsigned int x, y;
    for (y = 0; y < height; ++y)
        for (x = 0; x < width; ++x) {
            /* Rows are linesize bytes apart, which may be more than width*4, so each pixel is
               addressed by row stride plus a 4-byte column. */
            const unsigned char* p = data + y * linesize + x * 4;
            /* The scene has no items during the RGBA job, so every pixel must be opaque black,
               0,0,0,255. */
            if (p[0] != 0 || p[1] != 0 || p[2] != 0 || p[3] != 255)
                out->bad_pixels++;
        }
    /* The first frame has no earlier timestamp to compare with. After it, each pts must be
       strictly greater than the last. */
    if (out->frames && pts <= out->last_pts)
        out->pts_backwards++;
    out->last_pts = pts;
    out->frames++;
}

static void on_nv12(unsigned char** data, unsigned int* linesize, unsigned int width, unsigned int height,
                    long long pts, void* user) {
    struct output* out = (struct output*)user;
    unsigned int x, y;
    for (y = 0; y < height; ++y)
        for (x = 0; x < width; ++x)
            if (data[0][y * linesize[0] + x] != 0)
                out->bad_pixels++;
    /* The second plane holds interleaved chroma pairs at half resolution, with odd sizes rounded
       up. For 16×8 that is 4 rows of 16 bytes. Black has neutral chroma, and both 127 and 128 are
       accepted around the midpoint. */
    for (y = 0; y < (height + 1) / 2; ++y)
        for (x = 0; x < (width + 1) / 2 * 2; ++x) {
            const unsigned char c = data[1][y * linesize[1] + x];
            if (c != 127 && c != 128)
                out->bad_pixels++;
        }
    if (out->frames && pts <= out->last_pts)
        out->pts_backwards++;
    out->last_pts = pts;
    out->frames++;
}

/* The held output: the output thread waits inside its first delivery until the render thread
 * has appended twelve more frames, so the queue has to drop one. */
struct held_output {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    int inside;
    int open;
    int frames;
    long long pts[16];
};

static void on_rgba_held(unsigned char* data, unsigned int linesize, unsigned int width, unsigned int height,
                         long long pts, void* user) {
    struct held_output* out = (struct held_output*)user;
    (void)data;
    (void)linesize;
    (void)width;
    (void)height;
    /* Records up to 16 timestamps, then marks the output thread as inside the callback and wakes
       the render side. It then blocks until open is set. */
    pthread_mutex_lock(&out->lock);
    if (out->frames < 16)
        out->pts[out->frames] = pts;
    out->frames++;
    out->inside = 1;
    pthread_cond_broadcast(&out->changed);
    while (!out->open)
        pthread_cond_wait(&out->changed, &out->lock);
    pthread_mutex_unlock(&out->lock);
}

struct held_job {
    int frames_left;
    int read_backs;
    struct held_output* output;
};

/* Gives frames_left frames, each with a zero pair, and then returns false, which ends the job. */
static bool held_next_frame(int32_t pair[2], void* user) {
    struct held_job* job = (struct held_job*)user;
    if (job->frames_left == 0)
        return false;
    job->frames_left--;
    pair[0] = pair[1] = 0;
    return true;
}

static void held_read_back(const uint8_t* data, uint32_t pitch, uint32_t width, uint32_t height, int32_t first,
                           int32_t second, void* user) {
    struct held_job* job = (struct held_job*)user;
    struct held_output* out = job->output;
    (void)data;
    (void)pitch;
    (void)width;
    (void)height;
    (void)first;
    (void)second;
    job->read_backs++;
    pthread_mutex_lock(&out->lock);
    if (job->read_backs == 1) /* frame 1 is being delivered before frame 2 is rendered */
        while (!out->inside)
            pthread_cond_wait(&out->changed, &out->lock);
    /* By the 13th read-back every frame has been rendered, so the held delivery is released and
       the output thread can drain the queue. */
    if (job->read_backs == 13) {
        out->open = 1;
        pthread_cond_broadcast(&out->changed);
    }
    pthread_mutex_unlock(&out->lock);
}

struct discard_log {
    pthread_mutex_t lock;
    int discards;
};

/* Formats each line and counts only info-level lines that start with "discard ". The count is kept
   under the lock and read by main after the draw returns. */
static void count_discards(int level, const char* format, va_list args, void* param) {
    struct discard_log* log = (struct discard_log*)param;
    char text[256];
    vsnprintf(text, sizeof(text), format, args);
    pthread_mutex_lock(&log->lock);
    if (level == FK_LOG_INFO && strncmp(text, "discard ", 8) == 0)
        log->discards++;
    pthread_mutex_unlock(&log->lock);
}

/* Thirteen frames while the output thread sits in a slow callback: rendering goes on, the queue
 * keeps the eleven newest, one "discard" line is logged and the stop delivers the queue. */
static void check_held_output(GraphicsScene* scene) {
    struct held_output out;
    struct held_job job;
    struct discard_log log;
    fk_render_scene_info info;
    memset(&out, 0, sizeof(out));
    pthread_mutex_init(&out.lock, NULL);
    pthread_cond_init(&out.changed, NULL);
    memset(&log, 0, sizeof(log));
    pthread_mutex_init(&log.lock, NULL);
    memset(&job, 0, sizeof(job));
    job.frames_left = 13;
    job.output = &out;
    memset(&info, 0, sizeof(info));
    info.next_frame = held_next_frame;
    info.read_back = held_read_back;
    info.user = &job;
    /* The log handle is installed only around this job, so discard lines from other jobs are not
       counted. */
    fk_set_log_handle(count_discards, &log);
    fk_graphics_scene_start_output_rgba(scene, on_rgba_held, &out);
    fk_graphics_start_render_scene(scene, &info);
    /* In manual-draw mode this call runs the job. The checks that follow expect all 13 read-backs
       and 12 deliveries to have happened by the time it returns. */
    fk_graphics_draw();
    fk_set_log_handle(NULL, NULL);
    CHECK(job.read_backs == 13);
    /* Frame 1 is delivered while frames 2 to 13, twelve of them, pile up behind it. Keeping eleven
       drops one, so there are 1 + 11 = 12 deliveries and one discard line. */
    CHECK(out.frames == 12);
    CHECK(log.discards == 1);
    pthread_mutex_destroy(&out.lock);
    pthread_cond_destroy(&out.changed);
    pthread_mutex_destroy(&log.lock);
}

struct job {
    int frames_left;
    int next_pair;
    int read_backs;
    int pairs_out_of_order;
};

/* Each frame gets the pair (n, -n), with n counting up from 1, so read_back can tell whether
   frames come back in order. */
static bool next_frame(int32_t pair[2], void* user) {
    struct job* job = (struct job*)user;
    if (job->frames_left == 0)
        return false;
    job->frames_left--;
    pair[0] = ++job->next_pair;
    pair[1] = -pair[0];
    return true;
}

static void read_back(const uint8_t* data, uint32_t pitch, uint32_t width, uint32_t height, int32_t first,
                      int32_t second, void* user) {
    struct job* job = (struct job*)user;
    (void)pitch;
    job->read_backs++;
    /* A frame counts as out of order if it has no data, is not the scene's 16×8 size, or its pair
       is not (read_backs, -read_backs). */
    if (!data || width != 16 || height != 8 || first != job->read_backs || second != -first)
        job->pairs_out_of_order++;
}

static void run_job(GraphicsScene* scene, struct job* job, int frames) {
    fk_render_scene_info info;
    memset(&info, 0, sizeof(info));
    /* Zeroing the job here lets main reuse one struct across several runs. */
    memset(job, 0, sizeof(*job));
    job->frames_left = frames;
    info.next_frame = next_frame;
    info.read_back = read_back;
    info.user = job;
    fk_graphics_start_render_scene(scene, &info);
    fk_graphics_draw();
}

struct centre {
    int frames;
    unsigned char rgba[4];
};

/* Asks for a frame only while read_centre has not yet counted one, so the job is meant to end
   after a single frame. The check centre.frames == 1 confirms this. */
static bool one_frame(int32_t pair[2], void* user) {
    pair[0] = pair[1] = 0;
    return ((struct centre*)user)->frames == 0;
}

static void read_centre(const uint8_t* data, uint32_t pitch, uint32_t width, uint32_t height, int32_t first,
                        int32_t second, void* user) {
    struct centre* c = (struct centre*)user;
    (void)first;
    (void)second;
    c->frames++;
    if (data)
        memcpy(c->rgba, data + (height / 2) * pitch + (width / 2) * 4, 4);
}

/* A BGRA texture shown by a textured item in the scene for one job frame: C hosts pass textured
 * items to the item exports as GraphicsItem*. */
static void check_textured_item(GraphicsScene* scene) {
    unsigned char bgra[4 * 4 * 4];
    GraphicsTexture* texture;
    GraphicsTexItem* item;
    GraphicsItem* as_item;
    struct centre centre;
    fk_render_scene_info info;
    int i, w = 0, h = 0;
    /* Builds 16 pixels of 4 bytes each, with rows 16 bytes apart, matching the pitch passed below. */
    for (i = 0; i < 16; ++i) {
        bgra[4 * i] = 0x30;
        bgra[4 * i + 1] = 0x20;
        bgra[4 * i + 2] = 0x10;
        bgra[4 * i + 3] = 0xFF;
    }
    texture = fk_create_graphics_texture_bgra(4, 4, bgra, 16);
    CHECK(texture != NULL);
    fk_graphics_texture_get_size(texture, &w, &h);
    CHECK(w == 4 && h == 4);
    item = fk_create_graphics_tex_item(16, 8);
    CHECK(item != NULL);
    as_item = (GraphicsItem*)item;
    fk_graphics_item_update_tex(item, texture);
    /* The texture reference is dropped right after the item takes it. The frame below still shows
       the colour, so the item keeps a reference of its own. */
    fk_graphics_texture_release_ref(&texture);
    CHECK(texture == NULL);
    fk_graphics_scene_add_item(scene, as_item);

    memset(&centre, 0, sizeof(centre));
    memset(&info, 0, sizeof(info));
    info.next_frame = one_frame;
    info.read_back = read_centre;
    info.user = &centre;
    fk_graphics_start_render_scene(scene, &info);
    fk_graphics_draw();
    CHECK(centre.frames == 1);
    /* The texture was given as bytes 0x30,0x20,0x10,0xFF, and the centre must read back as
       0x10,0x20,0x30,0xFF, with the first and third bytes swapped. */
    CHECK(centre.rgba[0] == 0x10 && centre.rgba[1] == 0x20 && centre.rgba[2] == 0x30 && centre.rgba[3] == 0xFF);
    fk_graphics_scene_remove_item(scene, as_item);
    fk_graphics_item_release_ref(&as_item);
    CHECK(as_item == NULL);
}

int main(int argc, char** argv) {
    fk_graphics_info info;
    GraphicsScene* scene;
    GraphicsView* view;
    GraphicsView* kept;
    GraphicsWinrtCapturer* capturer;
    struct output rgba = {0, 0, 0, 0}, nv12 = {0, 0, 0, 0};
    struct job job;
    int w = -1, h = -1;
    if (argc < 3) {
        fprintf(stderr, "usage: graphics_c_host <shader folder> <shader folder with a flat NV12 conversion>\n");
        return 2;
    }

    /* Without a device. */
    fk_destroy_graphics();
    /* No device exists yet, so both create calls must fail and the fps getter must give 1. */
    CHECK(fk_create_graphics_scene(16, 8, false) == NULL);
    CHECK(fk_create_graphics_view(NULL, 16, 8, 0, false) == NULL);
    CHECK(fk_graphics_get_fps() == 1);
    CHECK(!fk_graphics_nv12_supported());

    memset(&info, 0, sizeof(info));
    info.shader_path = argv[1];
    info.manual_draw = true;
    CHECK(fk_create_graphics(&info) == 0);
    CHECK(fk_create_graphics(&info) == -1); /* the first device stays */
    CHECK(fk_graphics_nv12_supported());
    fk_graphics_reset_fps(30);
    CHECK(fk_graphics_get_fps() == 30);

    scene = fk_create_graphics_scene(16, 8, false);
    CHECK(scene != NULL);
    fk_graphics_scene_get_size(scene, &w, &h);
    CHECK(w == 16 && h == 8);
    /* A null scene yields 0×0 rather than leaving w and h as they were. */
    fk_graphics_scene_get_size(NULL, &w, &h);
    CHECK(w == 0 && h == 0);

    /* Every frame of a job reaches the output thread; the job's end stops the output, which
     * delivers what is queued. */
    fk_graphics_scene_start_output_rgba(scene, on_rgba, &rgba);
    run_job(scene, &job, 5);
    CHECK(job.read_backs == 5 && job.pairs_out_of_order == 0);
    CHECK(rgba.frames == 5);
    CHECK(rgba.bad_pixels == 0 && rgba.pts_backwards == 0);

    check_held_output(scene);

    fk_graphics_scene_start_output_nv12(scene, on_nv12, &nv12);
    run_job(scene, &job, 3);
    CHECK(job.read_backs == 3 && job.pairs_out_of_order == 0);
    CHECK(nv12.frames == 3);
    CHECK(nv12.bad_pixels == 0 && nv12.pts_backwards == 0);
    /* Starting NV12 output replaced the RGBA one, so the RGBA counter is still 5 after the NV12
       job. */
    CHECK(rgba.frames == 5);

    check_textured_item(scene);

    /* A headless view showing the scene, drawn by fk_graphics_draw. */
    view = fk_create_graphics_view(NULL, 32, 16, 0, true);
    CHECK(view != NULL);
    CHECK(fk_graphics_view_get_preview_scale(view) == 1.0f);
    CHECK(fk_graphics_view_get_preview_scale(NULL) == 0.0f);
    CHECK(fk_graphics_view_get_anchor_size(view) == 8.0f);
    fk_graphics_view_set_scene(view, scene);
    /* The 16×8 scene shown in a 32×16 view scales by 2 in both directions. */
    CHECK(fk_graphics_view_get_scene_scale(view) == 2.0f);
    /* The scene holds no items, since check_textured_item removed its own, so the hit test at the
       view's centre gives null. */
    CHECK(fk_graphics_view_get_item_at_pos(view, 16, 8) == NULL);
    fk_graphics_draw();
    fk_graphics_view_release_ref(&view);
    CHECK(view == NULL);
    /* A view released only after the device is gone. */
    kept = fk_create_graphics_view(NULL, 8, 8, 0, false);
    CHECK(kept != NULL);
    /* So is a window capturer. */
    capturer = fk_graphics_create_winrt_capturer(NULL);
    CHECK(capturer != NULL);

    /* A null scene is accepted by stop_output. */
    fk_graphics_scene_stop_output(NULL);
    fk_graphics_scene_release_ref(&scene);
    CHECK(scene == NULL);
    fk_graphics_flush_output();
    fk_destroy_graphics();
    /* Releasing the view after fk_destroy_graphics still nulls the pointer. */
    fk_graphics_view_release_ref(&kept);
    CHECK(kept == NULL);
    fk_graphics_winrt_capturer_release_ref(&capturer);
    CHECK(capturer == NULL);
    /* A second destroy with no device does nothing, and scene creation fails again afterwards. */
    fk_destroy_graphics();
    CHECK(fk_create_graphics_scene(16, 8, false) == NULL);

    /* The device's NV12 self-test reads back nothing: the device works, NV12 is not claimed. */
    info.shader_path = argv[2];
    /* The same info is reused with only the shader folder changed, so this device is also in
       manual-draw mode. */
    CHECK(fk_create_graphics(&info) == 0);
    CHECK(!fk_graphics_nv12_supported());
    scene = fk_create_graphics_scene(16, 8, false);
    CHECK(scene != NULL);
    fk_graphics_scene_release_ref(&scene);
    fk_destroy_graphics();
    CHECK(!fk_graphics_nv12_supported());

    if (failures) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
