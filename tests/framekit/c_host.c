/* A host program in plain C: it includes the engine's header, logs through its own handler,
 * keeps a configuration, fills a property bag and scales a frame, linking nothing but framekit.
 * Usage: c_host <scratch folder>. Exits 0 when every check holds. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "framekit.h"

/* Failed checks are counted across all sections, and main turns the total into the exit status. */
static int failures = 0;

/* The macro reports the failing expression with its line and carries on, so one run lists every
   failure; the do/while(0) lets it stand as one statement after an if. */
#define CHECK(cond)                                                            \
    do {                                                                       \
        if (!(cond)) {                                                         \
            fprintf(stderr, "c_host:%d: check failed: %s\n", __LINE__, #cond); \
            failures++;                                                        \
        }                                                                      \
    } while (0)

/* capture_log fills this, so main can see what the engine passed to the host's handler. */
struct log_capture {
    int calls;
    int last_level;
    char last_text[256];
};

static void capture_log(int level, const char* format, va_list args, void* param) {
    struct log_capture* capture = (struct log_capture*)param;
    capture->calls++;
    capture->last_level = level;
    /* vsnprintf cuts the text to fit the 256-byte field and always terminates it. */
    vsnprintf(capture->last_text, sizeof(capture->last_text), format, args);
}

static void check_config(const char* folder) {
    char path[4096];
    Config* config = NULL;
    snprintf(path, sizeof(path), "%s/c_host.ini", folder);
    /* Any file left by an earlier run is removed, so the values read back can only come from this
       save. */
    unlink(path);

    CHECK(config_open(&config, path) == 0);
    CHECK(config != NULL);
    config_set_int(config, "width", 1280);
    config_set_bool(config, "cursor", true);
    config_set_double(config, "scale", 1.5);
    config_set_string(config, "name", "\xE6\xA1\x8C\xE9\x9D\xA2");
    CHECK(config_save(config) == 0);
    config_close(config);

    config = NULL;
    /* Reopening from disk checks that each typed value survives the save and that a name never set
       yields the given fallback. */
    CHECK(config_open(&config, path) == 0);
    CHECK(config_get_int(config, "width", 0) == 1280);
    CHECK(config_get_uint(config, "width", 0) == 1280u);
    CHECK(config_get_bool(config, "cursor", false));
    CHECK(config_get_double(config, "scale", 0.0) == 1.5);
    CHECK(strcmp(config_get_string(config, "name", ""), "\xE6\xA1\x8C\xE9\x9D\xA2") == 0);
    CHECK(strcmp(config_get_string(config, "absent", "fallback"), "fallback") == 0);
    config_close(config);
    unlink(path);
}

static void check_core_data(void) {
    FrameKitData* data = fk_create_core_data();
    FrameKitData* other;
    fk_core_data_set_int(data, "width", 1920);
    fk_core_data_set_string(data, "kind", "monitor_duplicator");
    CHECK(fk_core_data_get_uint(data, "width") == 1920u);
    CHECK(strcmp(fk_core_data_get_string(data, "kind"), "monitor_duplicator") == 0);
    /* The extra reference keeps the bag alive after data's own reference is released; each release
       clears the pointer it is given. */
    other = fk_core_data_add_ref(data);
    fk_core_data_release_ref(&data);
    CHECK(data == NULL);
    CHECK(fk_core_data_get_int(other, "width") == 1920);
    fk_core_data_release_ref(&other);
    CHECK(other == NULL);
}

static void check_scaler(void) {
    /* A 16x8 I420 picture of mid grey scaled to 8x4 BGRA. */
    uint8_t y[16 * 8], u[8 * 4], v[8 * 4], bgra[8 * 4 * 4];
    const uint8_t* in[4];
    /* I420 keeps chroma at half width and half height, so U and V are 8x4 with rows of 8 bytes;
       the fourth plane is unused. */
    int in_linesizes[4] = {16, 8, 8, 0};
    uint8_t* out[4];
    /* BGRA has four bytes per pixel in a single plane, so 8 pixels make a 32-byte row. */
    int out_linesizes[4] = {8 * 4, 0, 0, 0};
    video_scaler_format src = {FK_VIDEO_FORMAT_I420, 16, 8, 0, 0};
    video_scaler_format dst = {FK_VIDEO_FORMAT_BGRA, 8, 4, 0, 0};
    video_scaler_t* scaler = NULL;
    fk_video_frame frame;
    uint8_t* picture;
    int i;

    /* Luma 126 with both chroma planes at the neutral 128 is a mid grey, so every output pixel
       should land near that value. */
    memset(y, 126, sizeof(y));
    memset(u, 128, sizeof(u));
    memset(v, 128, sizeof(v));
    memset(bgra, 0, sizeof(bgra));
    in[0] = y;
    in[1] = u;
    in[2] = v;
    in[3] = NULL;
    out[0] = bgra;
    out[1] = out[2] = out[3] = NULL;

    /* The destination format is passed before the source. */
    CHECK(video_scaler_create(&scaler, &dst, &src, FK_VIDEO_SCALE_BILINEAR) == 0);
    CHECK(video_scaler_scale(scaler, out, out_linesizes, in, in_linesizes));
    video_scaler_destroy(scaler);
    for (i = 0; i < 8 * 4; ++i) {
        /* Only blue is checked against a range; the next check ties green and red to it. */
        CHECK(bgra[i * 4] > 110 && bgra[i * 4] < 140);
        /* grey: the three colour channels agree up to rounding */
        CHECK(abs(bgra[i * 4] - bgra[i * 4 + 1]) <= 4 && abs(bgra[i * 4 + 1] - bgra[i * 4 + 2]) <= 4);
        CHECK(bgra[i * 4 + 3] == 255);
    }

    /* The same grey picture goes through the one-call conversion, which returns a buffer that the
       host releases with fk_free. */
    memset(&frame, 0, sizeof(frame));
    frame.data[0] = y;
    frame.data[1] = u;
    frame.data[2] = v;
    frame.linesize[0] = 16;
    frame.linesize[1] = frame.linesize[2] = 8;
    frame.width = 16;
    frame.height = 8;
    frame.format = FK_VIDEO_FORMAT_I420;
    picture = fk_video_frame_convert_to_bgra(&frame);
    CHECK(picture != NULL);
    if (picture)
        CHECK(picture[3] == 255);
    fk_free(picture);
}

int main(int argc, char** argv) {
    struct log_capture capture;
    char* text;
    wchar_t* wide;

    if (argc < 2) {
        fprintf(stderr, "usage: c_host <scratch folder>\n");
        return 2;
    }
    memset(&capture, 0, sizeof(capture));
    /* The handler is installed before any other engine call, so fk_log must reach capture_log with
       its arguments still to be formatted. */
    fk_set_log_handle(capture_log, &capture);
    fk_log(FK_LOG_WARNING, "host %s %d", "says", 23);
    CHECK(capture.calls == 1);
    CHECK(capture.last_level == FK_LOG_WARNING);
    CHECK(strcmp(capture.last_text, "host says 23") == 0);

    /* A three-byte UTF-8 sequence must become a single wide character and then come back byte for
       byte. */
    wide = fk_os_utf8_to_wcs("\xE4\xB8\xAD");
    text = fk_os_wcs_to_utf8(wide);
    CHECK(wide[0] == 0x4E2D && wide[1] == 0);
    CHECK(strcmp(text, "\xE4\xB8\xAD") == 0);
    fk_free(wide);
    fk_free(text);

    check_config(argv[1]);
    check_core_data();
    check_scaler();

    if (failures == 0)
        printf("c_host: all checks passed\n");
    /* A run with no failed check exits 0 and any failure exits 1; exit code 2 is kept for a
       missing argument. */
    return failures == 0 ? 0 : 1;
}
