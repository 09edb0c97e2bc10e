/* A host program in plain C loading the capture plug-in by path and driving it through the
 * engine's exports only, on the synthetic display's desktop as a fresh process has it (one black
 * 1920 x 1080 monitor, "synthetic-monitor-1"), later painted and given a cursor by a small
 * script module the host also loads by path.
 * Usage: capture_c_host <plug-in path> <shader folder> <desktop script module>.
 * Exits 0 when every check holds. */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "framekit.h"

static int failures = 0;

#define CHECK(cond)                                                                    \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            fprintf(stderr, "capture_c_host:%d: check failed: %s\n", __LINE__, #cond); \
            failures++;                                                                \
        }                                                                              \
    } while (0)

static char last_warning[256];

static void on_log(int level, const char* format, va_list args, void* param) {
    (void)param;
    if (level == FK_LOG_WARNING)
        vsnprintf(last_warning, sizeof last_warning, format, args);
}

struct picture {
    int frames;
    int black;
    int other;
    unsigned char last[16][16][4]; /* the top-left 16 x 16 pixels of the last frame */
};

static void on_rgba(unsigned char* data, unsigned int linesize, unsigned int width, unsigned int height, long long pts,
                    void* user) {
    struct picture* out = (struct picture*)user;
    unsigned int x, y;
    (void)pts;
    out->black = out->other = 0;
    for (y = 0; y < height; ++y)
        for (x = 0; x < width; ++x) {
            const unsigned char* p = data + y * linesize + x * 4;
            if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 255)
                out->black++;
            else
                out->other++;
            if (x < 16 && y < 16)
                memcpy(out->last[y][x], p, 4);
        }
    out->frames++;
}

static const char* const kinds[] = {"monitor_duplicator", "monitor_capturer", "monitor_area_capturer",
                                    "window_capturer"};

int main(int argc, char** argv) {
    fk_plugin* plugin = NULL;
    FrameKitData* settings;
    FKVideoSource* source;
    fk_graphics_info info;
    int i;

    if (argc < 4) {
        fprintf(stderr, "usage: capture_c_host <plug-in> <shader folder> <desktop script module>\n");
        return 2;
    }
    fk_set_log_handle(on_log, NULL);
    CHECK(fk_open_plugin(&plugin, argv[1]));
    CHECK(plugin != NULL);

    /* A window source made before the graphics device has no item to keep its aspect. */
    settings = fk_create_core_data();
    fk_core_data_set_int(settings, "hwnd", 0x1234);
    source = fk_create_video_source("window_capturer", settings, 8, 8);
    CHECK(source != NULL);
    fk_video_source_release_ref(&source);
    fk_core_data_release_ref(&settings);

    memset(&info, 0, sizeof info);
    info.shader_path = argv[2];
    info.manual_draw = true;
    CHECK(fk_create_graphics(&info) == 0);

    /* Refusals with their messages, and the mode size written back. */
    settings = fk_create_core_data();
    CHECK(fk_create_video_source("monitor_capturer", settings, 8, 8) == NULL);
    CHECK(strcmp(last_warning, "Create gdi minitor capture failed, plz input device_id") == 0);
    fk_core_data_set_string(settings, "device_id", "synthetic-monitor-9");
    CHECK(fk_create_video_source("monitor_duplicator", settings, 8, 8) == NULL);
    CHECK(strcmp(last_warning, "Create duplicator failed, cannot find available device: synthetic-monitor-9") == 0);
    fk_core_data_set_string(settings, "device_id", "synthetic-monitor-1");
    source = fk_create_video_source("monitor_duplicator", settings, 8, 8);
    CHECK(source != NULL);
    CHECK(fk_core_data_get_uint(settings, "width") == 1920);
    CHECK(fk_core_data_get_uint(settings, "height") == 1080);
    CHECK(fk_video_source_get_origin_width(source) == 1920);
    fk_video_source_release_ref(&source);
    fk_core_data_release_ref(&settings);

    /* An area of the desktop, painted now and with the cursor inside it, with every cursor
     * setting, an animation of radius 0 among them, shown through a scene output: the desktop's
     * colour all round the cursor's white square, which lies where the pointer is. */
    {
        void* script = fk_load_library(argv[3]);
        void* proc = script ? fk_library_proc(script, "fk_test_desktop_paint") : NULL;
        void (*paint)(unsigned int, int, int, int, unsigned int) = NULL;
        FrameKitData* cursor = fk_create_core_data();
        FKVideoScene* scene = fk_create_video_scene(16, 16);
        GraphicsScene* graphics = fk_video_scene_get_graphics_scene(scene);
        GraphicsView* view = fk_create_graphics_view(NULL, 16, 16, 0, false);
        struct picture out;
        int x, y, desktop = 0, white = 0;

        CHECK(proc != NULL);
        if (proc) {
            memcpy(&paint, &proc, sizeof paint);
            /* 0xXXRRGGBB: red 0x33, green 0x66, blue 0x99; the pointer 4 pixels into the area. */
            paint(0x336699u, 104, 104, 4, 0xFFFFFFFFu);
        }
        memset(&out, 0, sizeof out);
        settings = fk_create_core_data();
        fk_core_data_set_int(settings, "x", 100);
        fk_core_data_set_int(settings, "y", 100);
        fk_core_data_set_uint(settings, "width", 16);
        fk_core_data_set_uint(settings, "height", 16);
        source = fk_create_video_source("monitor_area_capturer", settings, 16, 16);
        CHECK(source != NULL);
        CHECK(fk_video_source_get_type(source) == 1);
        fk_core_data_set_bool(cursor, "capture_cursor", true);
        fk_core_data_set_bool(cursor, "cursor_shadow", true);
        fk_core_data_set_uint(cursor, "cursor_shadow_radius", 0);
        fk_core_data_set_string(cursor, "cursor_animation", "ring");
        fk_video_source_set_external_property(source, (intptr_t)cursor);
        fk_video_source_set_preview(source, true);
        fk_video_scene_add_source(scene, source);
        fk_graphics_view_set_scene(view, graphics);
        fk_graphics_scene_start_output_rgba(graphics, on_rgba, &out);
        for (i = 0; i < 3; ++i)
            fk_graphics_draw();
        fk_graphics_scene_stop_output(graphics);
        CHECK(out.frames == 3);
        for (y = 0; y < 16; ++y)
            for (x = 0; x < 16; ++x) {
                const unsigned char* p = out.last[y][x];
                const int in_cursor = x >= 4 && x < 8 && y >= 4 && y < 8;
                if (in_cursor && p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && p[3] == 0xFF)
                    white++;
                if (!in_cursor && p[0] == 0x33 && p[1] == 0x66 && p[2] == 0x99 && p[3] == 0xFF)
                    desktop++;
            }
        CHECK(white == 16);
        CHECK(desktop == 256 - 16);
        CHECK(out.black == 0);

        fk_graphics_view_release_ref(&view);
        fk_graphics_scene_release_ref(&graphics);
        fk_video_scene_remove_source(scene, source);
        fk_video_scene_release_ref(&scene);
        fk_video_source_release_ref(&source);
        fk_core_data_release_ref(&settings);
        fk_core_data_release_ref(&cursor);
        if (script)
            fk_free_library(script);
    }

    fk_destroy_graphics();
    fk_close_plugin(&plugin);
    CHECK(plugin == NULL);
    settings = fk_create_core_data();
    for (i = 0; i < 4; ++i)
        CHECK(fk_create_video_source(kinds[i], settings, 8, 8) == NULL);
    fk_core_data_release_ref(&settings);

    if (failures)
        return 1;
    printf("all checks passed\n");
    return 0;
}
