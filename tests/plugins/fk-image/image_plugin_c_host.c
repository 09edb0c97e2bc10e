/* A host program in plain C using the image plug-in: it opens fk-image.so by its path, shows
 * "image_source" instances of pictures made by ffmpeg in video scenes drawn by the manual-draw
 * device, and reads the scenes back through their RGBA output.
 * Usage: image_plugin_c_host <shader folder> <fk-image.so>. Exits 0 when every check holds. */
#define _POSIX_C_SOURCE 200809L

#include <fcntl.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "framekit.h"

extern char** environ;

static int failures = 0;

#define CHECK(cond)                                                                         \
    do {                                                                                    \
        if (!(cond)) {                                                                      \
            fprintf(stderr, "image_plugin_c_host:%d: check failed: %s\n", __LINE__, #cond); \
            failures++;                                                                     \
        }                                                                                   \
    } while (0)

static char folder[64];

static void path_in_folder(char* out, size_t size, const char* name) {
    snprintf(out, size, "%s/%s", folder, name);
}

/* Runs ffmpeg with an argument vector, its output and errors discarded; true on success. */
static bool run_ffmpeg(const char* source, const char* pix_fmt, const char* out) {
    char* argv[] = {"ffmpeg",      "-nostdin",  "-v", "error",    "-y",           "-f",       "lavfi", "-i",
                    (char*)source, "-frames:v", "1",  "-pix_fmt", (char*)pix_fmt, (char*)out, NULL};
    posix_spawn_file_actions_t actions;
    pid_t pid;
    int status = 0;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid, "ffmpeg", &actions, NULL, argv, environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/* Standard error goes into a file between begin and end; end returns what was written. */
struct stderr_capture {
    int saved;
    char path[128];
    char text[512];
};

static void capture_begin(struct stderr_capture* capture, const char* name) {
    int fd;
    path_in_folder(capture->path, sizeof(capture->path), name);
    fflush(stderr);
    capture->saved = dup(2);
    fd = open(capture->path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
}

static const char* capture_end(struct stderr_capture* capture) {
    FILE* file;
    size_t n = 0;
    fflush(stderr);
    dup2(capture->saved, 2);
    close(capture->saved);
    file = fopen(capture->path, "rb");
    if (file) {
        n = fread(capture->text, 1, sizeof(capture->text) - 1, file);
        fclose(file);
    }
    capture->text[n] = 0;
    return capture->text;
}

/* The last picture a scene's RGBA output delivered, packed. */
struct frame {
    unsigned char* pixels;
    unsigned int width;
    unsigned int height;
};

static void on_rgba(unsigned char* data, unsigned int linesize, unsigned int width, unsigned int height, long long pts,
                    void* user) {
    struct frame* frame = (struct frame*)user;
    unsigned int y;
    (void)pts;
    free(frame->pixels);
    frame->pixels = (unsigned char*)malloc((size_t)width * height * 4);
    for (y = 0; y < height; ++y)
        memcpy(frame->pixels + (size_t)y * width * 4, data + (size_t)y * linesize, (size_t)width * 4);
    frame->width = width;
    frame->height = height;
}

/* One frame of the device; the scene's picture lands in *frame. */
static void draw(GraphicsScene* scene, struct frame* frame) {
    fk_graphics_scene_start_output_rgba(scene, on_rgba, frame);
    fk_graphics_draw();
    fk_graphics_scene_stop_output(scene); /* hands over what is queued */
}

struct warnings {
    int count;
    char first[256];
};

static void count_warnings(int level, const char* format, va_list args, void* param) {
    struct warnings* w = (struct warnings*)param;
    if (level != FK_LOG_WARNING)
        return;
    if (w->count++ == 0)
        vsnprintf(w->first, sizeof(w->first), format, args);
}

static void ignore_log(int level, const char* format, va_list args, void* param) {
    (void)level;
    (void)format;
    (void)args;
    (void)param;
}

static FKVideoSource* image_source(const char* path, int width, int height, FrameKitData** settings_out) {
    FrameKitData* settings = fk_create_core_data();
    FKVideoSource* source;
    if (path)
        fk_core_data_set_string(settings, "path", path);
    source = fk_create_video_source("image_source", settings, width, height);
    if (settings_out)
        *settings_out = settings;
    else
        fk_core_data_release_ref(&settings);
    return source;
}

/* A 2 x 1 picture: its size in the settings, the source type, its pixels on screen, and the
 * plug-in's two lines on standard error over the source's life. */
static void check_small_picture(void) {
    char png[128];
    struct stderr_capture capture;
    struct frame frame = {NULL, 0, 0};
    FrameKitData* settings = NULL;
    FKVideoSource* source;
    FKVideoScene* scene;
    GraphicsScene* graphics;
    GraphicsView* view;
    int i;

    path_in_folder(png, sizeof(png), "tiny.png");
    CHECK(run_ffmpeg("color=c=0x3366CC:size=2x2,format=rgb24,crop=2:1:0:0", "rgb24", png));

    capture_begin(&capture, "tiny.stderr");
    source = image_source(png, 2, 1, &settings);
    CHECK(source != NULL);
    if (source) {
        CHECK(fk_core_data_get_uint(settings, "width") == 2);
        CHECK(fk_core_data_get_uint(settings, "height") == 1);
        CHECK(fk_video_source_get_origin_width(source) == 2);
        CHECK(fk_video_source_get_origin_height(source) == 1);
        CHECK(fk_video_source_get_type(source) == 3);
        scene = fk_create_video_scene(2, 1);
        fk_video_scene_add_source(scene, source);
        graphics = fk_video_scene_get_graphics_scene(scene);
        view = fk_create_graphics_view(NULL, 2, 1, 0, false);
        fk_graphics_view_set_scene(view, graphics);
        for (i = 0; i < 3; ++i)
            draw(graphics, &frame);
        CHECK(frame.pixels != NULL && frame.width == 2 && frame.height == 1);
        if (frame.pixels) {
            const unsigned char expected[8] = {0x33, 0x66, 0xCC, 255, 0x33, 0x66, 0xCC, 255};
            CHECK(memcmp(frame.pixels, expected, 8) == 0);
        }
        fk_graphics_view_release_ref(&view);
        fk_graphics_scene_release_ref(&graphics);
        fk_video_scene_release_ref(&scene);
        fk_video_source_release_ref(&source);
    }
    fk_core_data_release_ref(&settings);
    CHECK(strcmp(capture_end(&capture), "create image source\ndestroy image source\n") == 0);
    free(frame.pixels);
}

/* A larger opaque picture in a scene of its size equals the file's pixels, and ticks after the
 * first make no new texture: pixels the host writes into the item's texture stay on screen. */
static void check_large_picture(void) {
    char png[128];
    struct frame frame = {NULL, 0, 0};
    FKVideoSource* source;
    FKVideoScene* scene;
    GraphicsScene* graphics;
    GraphicsView* view;
    uint8_t* expected;
    uint8_t* blue;
    int width = 0, height = 0, i;

    path_in_folder(png, sizeof(png), "large.png");
    CHECK(run_ffmpeg("testsrc=size=96x64", "rgb24", png));
    expected = fk_graphics_load_image(png, &width, &height);
    CHECK(expected != NULL && width == 96 && height == 64);
    source = image_source(png, 96, 64, NULL);
    CHECK(source != NULL);
    if (!source || !expected) {
        fk_free(expected);
        return;
    }
    scene = fk_create_video_scene(96, 64);
    fk_video_scene_add_source(scene, source);
    graphics = fk_video_scene_get_graphics_scene(scene);
    view = fk_create_graphics_view(NULL, 96, 64, 0, false);
    fk_graphics_view_set_scene(view, graphics);

    draw(graphics, &frame); /* the engine's placeholder */
    draw(graphics, &frame); /* the plug-in's picture */
    CHECK(frame.pixels != NULL && frame.width == 96 && frame.height == 64);
    CHECK(frame.pixels && memcmp(frame.pixels, expected, (size_t)96 * 64 * 4) == 0);

    blue = (uint8_t*)fk_malloc((size_t)96 * 64 * 4);
    for (i = 0; i < 96 * 64; ++i) {
        blue[i * 4 + 0] = 0;
        blue[i * 4 + 1] = 0;
        blue[i * 4 + 2] = 255;
        blue[i * 4 + 3] = 255;
    }
    fk_video_source_update_pixel(source, blue, 96 * 4);
    for (i = 0; i < 3; ++i)
        draw(graphics, &frame);
    CHECK(frame.pixels && memcmp(frame.pixels, blue, (size_t)96 * 64 * 4) == 0);

    fk_free(blue);
    fk_free(expected);
    free(frame.pixels);
    fk_graphics_view_release_ref(&view);
    fk_graphics_scene_release_ref(&graphics);
    fk_video_scene_release_ref(&scene);
    fk_video_source_release_ref(&source);
}

/* No source for a file that is not a picture (the loader's one warning is all the output), for
 * settings without a path, or without settings. */
static void check_refusals(void) {
    char text_path[128];
    struct stderr_capture capture;
    struct warnings warnings = {0, ""};
    FILE* file;

    path_in_folder(text_path, sizeof(text_path), "notes.png");
    file = fopen(text_path, "w");
    if (file) {
        fputs("not a picture\n", file);
        fclose(file);
    }
    fk_set_log_handle(count_warnings, &warnings);
    capture_begin(&capture, "refused.stderr");
    CHECK(image_source(text_path, 4, 4, NULL) == NULL);
    CHECK(strstr(capture_end(&capture), "image source") == NULL);
    CHECK(warnings.count == 1);
    CHECK(strstr(warnings.first, text_path) != NULL);

    warnings.count = 0;
    CHECK(image_source(NULL, 4, 4, NULL) == NULL);
    CHECK(fk_create_video_source("image_source", NULL, 4, 4) == NULL);
    CHECK(warnings.count == 0);
    fk_set_log_handle(ignore_log, NULL);
}

int main(int argc, char** argv) {
    fk_graphics_info info;
    fk_plugin* plugin = NULL;
    char command[128];

    if (argc < 3) {
        fprintf(stderr, "usage: image_plugin_c_host <shader folder> <fk-image.so>\n");
        return 2;
    }
    strcpy(folder, "/tmp/fk-image-host-XXXXXX");
    if (!mkdtemp(folder)) {
        perror("mkdtemp");
        return 2;
    }

    memset(&info, 0, sizeof(info));
    info.shader_path = argv[1];
    info.manual_draw = true;
    CHECK(fk_create_graphics(&info) == 0);
    CHECK(fk_open_plugin(&plugin, argv[2]));
    CHECK(plugin != NULL);

    check_small_picture();
    check_large_picture();
    check_refusals();

    fk_close_plugin(&plugin);
    CHECK(plugin == NULL);
    CHECK(fk_create_video_source("image_source", NULL, 4, 4) == NULL); /* unregistered by the unload entry */
    fk_destroy_graphics();

    snprintf(command, sizeof(command), "%s", folder);
    {
        char* argv_rm[] = {"rm", "-rf", command, NULL};
        pid_t pid;
        int status;
        if (posix_spawnp(&pid, "rm", NULL, NULL, argv_rm, environ) == 0)
            waitpid(pid, &status, 0);
    }
    if (failures) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
