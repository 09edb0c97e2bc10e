/* A plain-C host of KXAV_vs, as hosts built without the library's C++ header use it: the
 * record is a block of bytes filled by the documented offsets, the exports are reached by their
 * linker names, and the effective record comes back through FLAV_get_mInfo. What the library
 * made of the record is read back from the file with ffprobe. Prints "all checks passed".
 * Usage: kxav_c_host <output folder> */
#define _POSIX_C_SOURCE 200809L

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <libavutil/pixfmt.h>

/* The record hosts exchange by value: 1200 bytes, pointer-aligned. */
typedef struct {
    /* Passed to flav_start by value, so its size and 8-byte alignment must match the record the
       exports take; the last pointer-sized slot, 1192 to 1200, holds the metadata pointer. */
    _Alignas(8) unsigned char bytes[1200];
} MovieInfoBytes;

typedef void (*StatusCallback)(int id, const char *message, void *user);

/* Each __asm__ label binds the C declaration to the library's exported linker name, so the calls
   resolve without the C++ header; the parameter lists here must agree with those exports, since
   nothing checks them. */
void *flav_start(MovieInfoBytes info, StatusCallback cb, void *user, MovieInfoBytes *out,
                 bool async) __asm__("_Z10FLAV_start9MovieInfoPFviPKcPvES2_PS_b");
/* Takes the handle's address; the check after the stop expects the handle to come back NULL. */
void flav_stop(void **handle) __asm__("_Z9FLAV_stopPPv");
/* Copies the record the library currently holds into out; the result is checked as success. */
bool flav_get_info(void *handle, MovieInfoBytes *out) __asm__("_Z14FLAV_get_mInfoPvP9MovieInfo");
bool flav_write_bgra(void *handle, void *data, int size, int64_t pts,
                     int stride) __asm__("_Z21FLAV_write_video_bgraPvS_ili");
/* Library clock in microseconds; the picture stamps below are offsets from one reading of it. */
int64_t flav_now(void) __asm__("_Z21FLAV_current_sys_usecv");

/* Counts failed CHECKs; when it is non-zero, main prints ffprobe's report and returns 1. */
static int failures = 0;

/* Records the failure and carries on, so a single run reports every failing check with its line
   and text. */
#define CHECK(cond)                                                          \
    do {                                                                     \
        if (!(cond)) {                                                       \
            fprintf(stderr, "check failed, line %d: %s\n", __LINE__, #cond); \
            ++failures;                                                      \
        }                                                                    \
    } while (0)

/* memcpy stores the value in host byte order at any offset, with no unaligned int32 access. */
static void putI32(MovieInfoBytes *r, size_t at, int32_t v)
{
    memcpy(r->bytes + at, &v, 4);
}
static int32_t getI32(const MovieInfoBytes *r, size_t at)
{
    int32_t v;
    memcpy(&v, r->bytes + at, 4);
    return v;
}

/* -100 means no status yet, so only the first status id reported is kept. */
static int firstStatus = -100;
static void onStatus(int id, const char *message, void *user)
{
    (void)message;
    (void)user;
    if (firstStatus == -100)
        firstStatus = id;
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    char output[400];
    snprintf(output, sizeof output, "%s/c_host.mp4", argv[1]);
    static const char metadata[] = "title:c host;comment:by offsets";

    MovieInfoBytes info;
    memset(&info, 0, sizeof info);
    /* The output path is copied with its terminating NUL into the field that starts at offset 0. */
    memcpy(info.bytes + 0, output, strlen(output) + 1); /* output */
    /* Audio is off, yet the audio fields are still filled, so the whole record is set. */
    info.bytes[1088] = 1;                               /* no_audio */
    putI32(&info, 1092, 128);                           /* a_bitrate */
    putI32(&info, 1096, 44100);                         /* src_sample_rate */
    putI32(&info, 1100, 48000);                         /* sample_rate */
    putI32(&info, 1104, 2);                             /* channels */
    info.bytes[1112] = 0;                               /* no_video */
    putI32(&info, 1116, 0);                             /* rc: ABR */
    putI32(&info, 1120, 300);                           /* v_bitrate */
    putI32(&info, 1124, 160);                           /* width */
    putI32(&info, 1128, 96);                            /* height */
    /* The sources are 80x48 and the output is 160x96, so every picture is doubled in each
       direction; ffprobe's width and height confirm the output size. */
    putI32(&info, 1132, 80);                            /* src_width */
    putI32(&info, 1136, 48);                            /* src_height */
    putI32(&info, 1140, 10);                            /* fps */
    putI32(&info, 1144, 10);                            /* gop */
    putI32(&info, 1148, AV_PIX_FMT_BGRA);               /* src_pix_fmt */
    putI32(&info, 1152, AV_PIX_FMT_YUV420P);            /* pix_fmt */
    putI32(&info, 1156, 2);                             /* color_space: encoder's default */
    putI32(&info, 1164, 2);                             /* preset: veryfast */
    putI32(&info, 1168, 2);                             /* profile: high */
    putI32(&info, 1172, 7);                             /* tune: zerolatency */
    {
        const char *p = metadata;
        /* Copies the pointer value, not the text; the static array keeps the text alive while the
           library reads it. */
        memcpy(info.bytes + 1192, &p, sizeof p); /* metadata */
    }

    MovieInfoBytes effective;
    /* The 0xee fill shows whether flav_start wrote the effective record: a leftover pattern fails
       the checks on offsets 1124 and 1152. */
    memset(&effective, 0xee, sizeof effective);
    /* false asks for a synchronous start, so the first status has already arrived when the call
       returns. */
    void *handle = flav_start(info, onStatus, NULL, &effective, false);
    CHECK(handle != NULL);
    CHECK(firstStatus == 0);
    if (!handle)
        return 1;

    MovieInfoBytes readBack;
    memset(&readBack, 0, sizeof readBack);
    CHECK(flav_get_info(handle, &readBack));
    CHECK(strcmp((const char *)readBack.bytes, output) == 0);
    CHECK(readBack.bytes[1088] == 1);
    CHECK(getI32(&readBack, 1124) == 160);
    CHECK(getI32(&readBack, 1128) == 96);
    CHECK(getI32(&readBack, 1140) == 10);
    CHECK(getI32(&readBack, 1148) == AV_PIX_FMT_BGRA);
    CHECK(getI32(&readBack, 1152) == AV_PIX_FMT_YUV420P);
    CHECK(getI32(&effective, 1124) == 160);
    CHECK(getI32(&effective, 1152) == AV_PIX_FMT_YUV420P);

    /* Two seconds of 80x48 BGRA pictures, rows padded to 400 bytes. */
    enum { kStride = 400 };
    /* 80 BGRA pixels use 320 bytes of each 400-byte row; the remaining 80 bytes stay zero because
       the array is static, so the size is 400 * 48 = 19200 bytes. */
    static unsigned char picture[kStride * 48];
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 80; ++x) {
            unsigned char *p = picture + y * kStride + x * 4;
            /* Bytes in B, G, R, A order: an opaque blue-toned fill. */
            p[0] = 200, p[1] = 40, p[2] = 40, p[3] = 255;
        }
    const int64_t t0 = flav_now();
    int taken = 0;
    /* 20 pictures 100000 us apart give 10 per second over two seconds, which matches fps 10 and
       the expected nb_read_frames=20. */
    for (int i = 0; i < 20; ++i)
        taken += flav_write_bgra(handle, picture, (int)sizeof picture, t0 + (int64_t)i * 100000, kStride);
    CHECK(taken == 20);
    flav_stop(&handle);
    CHECK(handle == NULL);

    char command[600];
    snprintf(command, sizeof command,
             "ffprobe -v error -count_frames -show_entries stream=width,height,r_frame_rate,nb_read_frames"
             ":format_tags=title,comment -of default=nw=1 '%s'",
             output);
    FILE *probe = popen(command, "r");
    CHECK(probe != NULL);
    char report[2000] = {0};
    if (probe) {
        /* Reads at most 1999 bytes, so the terminator always fits and strstr stays inside the
           buffer. */
        size_t n = fread(report, 1, sizeof report - 1, probe);
        report[n] = '\0';
        pclose(probe);
    }
    /* Output style nw=1 prints bare key=value lines, and format tags appear as TAG:name. */
    CHECK(strstr(report, "width=160\n") != NULL);
    CHECK(strstr(report, "height=96\n") != NULL);
    CHECK(strstr(report, "r_frame_rate=10/1\n") != NULL);
    CHECK(strstr(report, "nb_read_frames=20\n") != NULL);
    /* The metadata text splits into tags on ';' and into name and value on ':'. */
    CHECK(strstr(report, "TAG:title=c host\n") != NULL);
    CHECK(strstr(report, "TAG:comment=by offsets\n") != NULL);
    if (failures) {
        fprintf(stderr, "%d checks failed; ffprobe said:\n%s", failures, report);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
