/* A plain-C host loading the capture plug-in in a process without a display (DISPLAY unset, no
 * display layer asked for): no kind may deliver pictures of a desktop that is not there, and the
 * host is told why at warning level.
 * Usage: no_display_c_host <plug-in path> <shader folder>. Exits 0 when every check holds. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "framekit.h"

static int failures = 0;

#define CHECK(cond)                                                                       \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            fprintf(stderr, "no_display_c_host:%d: check failed: %s\n", __LINE__, #cond); \
            failures++;                                                                   \
        }                                                                                 \
    } while (0)

static int display_warnings = 0;

static void on_log(int level, const char* format, va_list args, void* param) {
    char text[512];
    (void)param;
    vsnprintf(text, sizeof text, format, args);
    fprintf(stderr, "[%d] %s", level, text);
    if (level == FK_LOG_WARNING && strstr(text, "no display"))
        display_warnings++;
}

static const char* const kinds[] = {"monitor_duplicator", "monitor_capturer", "monitor_area_capturer",
                                    "window_capturer"};

int main(int argc, char** argv) {
    fk_plugin* plugin = NULL;
    fk_graphics_info info;
    int i;
    if (argc < 3) {
        fprintf(stderr, "usage: no_display_c_host <plug-in> <shader folder>\n");
        return 2;
    }
    fk_set_log_handle(on_log, NULL);
    memset(&info, 0, sizeof info);
    info.shader_path = argv[2];
    info.manual_draw = true;
    CHECK(fk_create_graphics(&info) == 0);
    CHECK(fk_open_plugin(&plugin, argv[1]));
    CHECK(display_warnings == 1);
    CHECK(!fk_graphics_winrt_capturer_is_suppored());
    for (i = 0; i < 4; ++i) {
        FrameKitData* settings = fk_create_core_data();
        FKVideoSource* source;
        fk_core_data_set_string(settings, "device_id", "synthetic-monitor-1");
        fk_core_data_set_int(settings, "hwnd", 0x10002);
        fk_core_data_set_uint(settings, "width", 64);
        fk_core_data_set_uint(settings, "height", 48);
        source = fk_create_video_source(kinds[i], settings, 64, 48);
        if (source)
            fprintf(stderr, "%s was created without a display\n", kinds[i]);
        CHECK(source == NULL);
        fk_video_source_release_ref(&source);
        fk_core_data_release_ref(&settings);
    }
    fk_close_plugin(&plugin);
    fk_destroy_graphics();
    fk_set_log_handle(NULL, NULL);
    if (failures) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
