/* A plain-C host on a real X server that hands the engine window ids that name nothing, and
 * destroys a window while its view still draws: the engine refuses or stops with a logged reason,
 * and the host lives on. The host's own X connection makes and destroys the windows.
 * Usage: x_errors_c_host <shader folder>. Exits 0 when every check holds. */
#define _POSIX_C_SOURCE 200809L

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <X11/Xlib.h>

#include "framekit.h"

static int failures = 0;

#define CHECK(cond)                                                                     \
    do {                                                                                \
        if (!(cond)) {                                                                  \
            fprintf(stderr, "x_errors_c_host:%d: check failed: %s\n", __LINE__, #cond); \
            failures++;                                                                 \
        }                                                                               \
    } while (0)

static int refused_logs = 0; /* "cannot be drawn in" at error level */
static int lost_logs = 0;    /* "can no longer be drawn in" at error level */

static void on_log(int level, const char* format, va_list args, void* param) {
    char text[1024];
    (void)param;
    vsnprintf(text, sizeof text, format, args);
    fprintf(stderr, "[%d] %s", level, text);
    if (level <= FK_LOG_ERROR && strstr(text, "cannot be drawn in"))
        refused_logs++;
    if (level <= FK_LOG_ERROR && strstr(text, "can no longer be drawn in"))
        lost_logs++;
}

int main(int argc, char** argv) {
    fk_graphics_info info;
    Display* display;
    Window window;
    GraphicsView* view;
    GraphicsScene* scene;
    GraphicsWinrtCapturer* capturer;
    /* An id far above any the server has handed out. */
    void* const nothing = (void*)(uintptr_t)0x7ffff00u;
    int i;
    if (argc < 2) {
        fprintf(stderr, "usage: x_errors_c_host <shader folder>\n");
        return 2;
    }
    display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "no X display\n");
        return 1;
    }
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 64, 48, 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);

    fk_set_log_handle(on_log, NULL);
    memset(&info, 0, sizeof info);
    info.shader_path = argv[1];
    info.manual_draw = true;
    CHECK(fk_create_graphics(&info) == 0);

    /* A view on an id that names no window: refused, with the reason logged. */
    view = fk_create_graphics_view(nothing, 64, 48, 0, false);
    CHECK(view == NULL);
    CHECK(refused_logs == 1);

    /* Window capture of such an id starts on the render passes and never delivers a picture. */
    capturer = fk_graphics_create_winrt_capturer(nothing);
    if (capturer) {
        GraphicsTexture* frame;
        fk_graphics_draw();
        fk_graphics_draw();
        frame = fk_graphics_winrt_capturer_get_last_frame(capturer);
        CHECK(frame == NULL);
        fk_graphics_texture_release_ref(&frame);
        fk_graphics_winrt_capturer_release_ref(&capturer);
    }

    /* A view on a window that goes away while it draws: it stops, says so once, the host goes on. */
    view = fk_create_graphics_view((void*)(uintptr_t)window, 64, 48, 0, false);
    CHECK(view != NULL);
    scene = fk_create_graphics_scene(64, 48, false);
    CHECK(scene != NULL);
    fk_graphics_view_set_scene(view, scene);
    fk_graphics_draw();
    fk_graphics_draw();
    CHECK(lost_logs == 0);
    XDestroyWindow(display, window);
    XSync(display, False);
    for (i = 0; i < 5; ++i)
        fk_graphics_draw();
    CHECK(lost_logs == 1);

    /* A new window takes a new view as before. */
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 64, 48, 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);
    {
        GraphicsView* second = fk_create_graphics_view((void*)(uintptr_t)window, 64, 48, 0, false);
        CHECK(second != NULL);
        fk_graphics_view_set_scene(second, scene);
        fk_graphics_draw();
        fk_graphics_view_release_ref(&second);
    }
    CHECK(lost_logs == 1);

    fk_graphics_view_release_ref(&view);
    fk_graphics_scene_release_ref(&scene);
    fk_destroy_graphics();
    fk_set_log_handle(NULL, NULL);
    XDestroyWindow(display, window);
    XCloseDisplay(display);

    if (failures) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
