/* A host program in plain C driving the graphics exports: the device in manual-draw mode, a
 * scene read by render jobs while its RGBA and then its NV12 output runs.
 * Usage: graphics_c_host <shader folder>. Exits 0 when every check holds. */
#include <stdio.h>
#include <string.h>

#include "framekit.h"

static int failures = 0;

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "graphics_c_host:%d: check failed: %s\n", __LINE__, #cond); \
            failures++;                                                              \
        }                                                                            \
    } while (0)

struct output {
    int frames;
    int bad_pixels;
    long long last_pts;
    int pts_backwards;
};

static void on_rgba(unsigned char* data, unsigned int linesize, unsigned int width, unsigned int height,
                    long long pts, void* user) {
    struct output* out = (struct output*)user;
    unsigned int x, y;
    for (y = 0; y < height; ++y)
        for (x = 0; x < width; ++x) {
            const unsigned char* p = data + y * linesize + x * 4;
            if (p[0] != 0 || p[1] != 0 || p[2] != 0 || p[3] != 255)
                out->bad_pixels++;
        }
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

struct job {
    int frames_left;
    int next_pair;
    int read_backs;
    int pairs_out_of_order;
};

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
    if (!data || width != 16 || height != 8 || first != job->read_backs || second != -first)
        job->pairs_out_of_order++;
}

static void run_job(GraphicsScene* scene, struct job* job, int frames) {
    fk_render_scene_info info;
    memset(&info, 0, sizeof(info));
    memset(job, 0, sizeof(*job));
    job->frames_left = frames;
    info.next_frame = next_frame;
    info.read_back = read_back;
    info.user = job;
    fk_graphics_start_render_scene(scene, &info);
    fk_graphics_draw();
}

int main(int argc, char** argv) {
    fk_graphics_info info;
    GraphicsScene* scene;
    GraphicsView* view;
    GraphicsView* kept;
    struct output rgba = {0, 0, 0, 0}, nv12 = {0, 0, 0, 0};
    struct job job;
    int w = -1, h = -1;
    if (argc < 2) {
        fprintf(stderr, "usage: graphics_c_host <shader folder>\n");
        return 2;
    }

    /* Without a device. */
    fk_destroy_graphics();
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
    fk_graphics_scene_get_size(NULL, &w, &h);
    CHECK(w == 0 && h == 0);

    /* Every frame of a job reaches the output thread; the job's end stops the output, which
     * delivers what is queued. */
    fk_graphics_scene_start_output_rgba(scene, on_rgba, &rgba);
    run_job(scene, &job, 5);
    CHECK(job.read_backs == 5 && job.pairs_out_of_order == 0);
    CHECK(rgba.frames == 5);
    CHECK(rgba.bad_pixels == 0 && rgba.pts_backwards == 0);

    fk_graphics_scene_start_output_nv12(scene, on_nv12, &nv12);
    run_job(scene, &job, 3);
    CHECK(job.read_backs == 3 && job.pairs_out_of_order == 0);
    CHECK(nv12.frames == 3);
    CHECK(nv12.bad_pixels == 0 && nv12.pts_backwards == 0);
    CHECK(rgba.frames == 5);

    /* A headless view showing the scene, drawn by fk_graphics_draw. */
    view = fk_create_graphics_view(NULL, 32, 16, 0, true);
    CHECK(view != NULL);
    CHECK(fk_graphics_view_get_preview_scale(view) == 1.0f);
    CHECK(fk_graphics_view_get_preview_scale(NULL) == 0.0f);
    CHECK(fk_graphics_view_get_anchor_size(view) == 8.0f);
    fk_graphics_view_set_scene(view, scene);
    CHECK(fk_graphics_view_get_scene_scale(view) == 2.0f);
    CHECK(fk_graphics_view_get_item_at_pos(view, 16, 8) == NULL);
    fk_graphics_draw();
    fk_graphics_view_release_ref(&view);
    CHECK(view == NULL);
    /* A view released only after the device is gone. */
    kept = fk_create_graphics_view(NULL, 8, 8, 0, false);
    CHECK(kept != NULL);

    fk_graphics_scene_stop_output(NULL);
    fk_graphics_scene_release_ref(&scene);
    CHECK(scene == NULL);
    fk_graphics_flush_output();
    fk_destroy_graphics();
    fk_graphics_view_release_ref(&kept);
    CHECK(kept == NULL);
    fk_destroy_graphics();
    CHECK(fk_create_graphics_scene(16, 8, false) == NULL);

    if (failures) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
