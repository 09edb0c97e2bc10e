/* A host program in plain C that records sound through the engine's exports: a mixer and a
 * source on the default synthetic microphone (a 1 kHz tone), linking nothing but framekit.
 * Exits 0 with "all checks passed" when 48 kHz stereo periods carry the tone's level. */
#define _POSIX_C_SOURCE 200809L

#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "framekit.h"

static int failures = 0;

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "audio_c_host:%d: check failed: %s\n", __LINE__, #cond); \
            failures++;                                                              \
        }                                                                            \
    } while (0)

struct recording {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int periods;
    int tone_periods; /* periods whose level is the tone's */
    int bad_frames;
    uint64_t last_time_us;
    int bad_spacing;
    float source_peak; /* the largest level the source reported */
    int active;
};

/* The synthetic microphone plays 0.5 in mono; stereo carries it at -3 dB on each side. */
static const float tone_level = 0.5f * 0.70710678f;

static void on_audio(float** planes, uint32_t frames, uint64_t time_us, void* user) {
    struct recording* r = (struct recording*)user;
    float peak = 0.0f;
    double energy = 0.0;
    uint32_t i;
    for (i = 0; i < frames; ++i) {
        float l = fabsf(planes[0][i]);
        float rr = fabsf(planes[1][i]);
        if (l > peak)
            peak = l;
        if (rr > peak)
            peak = rr;
        energy += (double)planes[0][i] * planes[0][i];
    }
    pthread_mutex_lock(&r->mutex);
    if (frames != 2400)
        r->bad_frames++;
    if (r->periods > 0 && time_us - r->last_time_us != 50000)
        r->bad_spacing++;
    r->last_time_us = time_us;
    r->periods++;
    /* A sine's RMS is its peak over the square root of 2. */
    if (fabsf(peak - tone_level) < 0.02f && fabs(sqrt(energy / frames) - tone_level / sqrt(2.0)) < 0.02)
        r->tone_periods++;
    pthread_cond_broadcast(&r->cond);
    pthread_mutex_unlock(&r->mutex);
}

static void on_source_level(float peak, void* user) {
    struct recording* r = (struct recording*)user;
    pthread_mutex_lock(&r->mutex);
    if (peak > r->source_peak)
        r->source_peak = peak;
    pthread_mutex_unlock(&r->mutex);
}

static void on_state(int active, void* user) {
    struct recording* r = (struct recording*)user;
    pthread_mutex_lock(&r->mutex);
    r->active = active;
    pthread_mutex_unlock(&r->mutex);
}

int main(void) {
    struct recording rec;
    fk_audio_mixer_info mixer_info;
    fk_audio_source_info source_info;
    FKAudioMixer* mixer;
    FKAudioSource* source;
    struct timespec deadline;
    pthread_condattr_t attr;

    memset(&rec, 0, sizeof(rec));
    pthread_mutex_init(&rec.mutex, NULL);
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&rec.cond, &attr);

    mixer_info.audio_callback = on_audio;
    mixer_info.level_callback = NULL;
    mixer_info.user = &rec;
    mixer = fk_create_audio_mixer(&mixer_info);
    CHECK(mixer != NULL);

    memset(&source_info, 0, sizeof(source_info));
    source_info.device_id = "default";
    source_info.input = true;
    source_info.level_callback = on_source_level;
    source_info.level_user = &rec;
    source_info.state_callback = on_state;
    source_info.state_user = &rec;
    source = fk_create_audio_source(&source_info);
    CHECK(source != NULL);
    fk_audio_source_set_volume(source, 1.0f);
    fk_audio_mixer_add_source(mixer, source);

    /* Five periods of the tone; 60 s is a safety net, not a pace. */
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 60;
    pthread_mutex_lock(&rec.mutex);
    while (rec.tone_periods < 5) {
        if (pthread_cond_timedwait(&rec.cond, &rec.mutex, &deadline) != 0)
            break;
    }
    CHECK(rec.tone_periods >= 5);
    CHECK(rec.bad_frames == 0);
    CHECK(rec.bad_spacing == 0);
    CHECK(fabsf(rec.source_peak - tone_level) < 0.02f);
    CHECK(rec.active == 1);
    pthread_mutex_unlock(&rec.mutex);

    fk_audio_mixer_remove_source(mixer, source);
    fk_audio_source_release_ref(&source);
    CHECK(source == NULL);
    fk_audio_mixer_release_ref(&mixer);
    CHECK(mixer == NULL);
    fk_audio_source_release_ref(NULL);
    fk_audio_mixer_release_ref(NULL);

    if (failures) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
