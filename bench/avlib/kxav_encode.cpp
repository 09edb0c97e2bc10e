// The host program of kxav_bench: encodes raw files with KXAV_vs as a whole process, so that
// it is measured as the ffmpeg program beside it is, reading the same files from the page
// cache. Usage: kxav_encode VIDEO.bgra AUDIO.s16 OUT.mp4
// The video file holds 1280x720 BGRA pictures at 25 fps, the audio file 44.1 kHz stereo 16-bit
// PCM; the settings are those the bench gives ffmpeg: libx264 veryfast, ABR 2000 kbit/s, GOP
// 50, no B-frames; AAC 128 kbit/s at 48 kHz. Pictures are read one at a time and handed over
// with the audio up to their time, as a capture source would.
#include "flav.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

namespace {

const int kW = 1280, kH = 720, kFps = 25, kRate = 44100;

void statusSink(int, const char *, void *)
{
}

// Reads exactly n bytes unless the file ends first; the count read.
size_t readFull(int fd, void *to, size_t n)
{
    size_t done = 0;
    while (done < n) {
        const ssize_t r = read(fd, static_cast<char *>(to) + done, n - done);
        if (r <= 0)
            break;
        done += size_t(r);
    }
    return done;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s VIDEO.bgra AUDIO.s16 OUT.mp4\n", argv[0]);
        return 2;
    }
    const int video = open(argv[1], O_RDONLY | O_CLOEXEC);
    const int audioFd = open(argv[2], O_RDONLY | O_CLOEXEC);
    if (video < 0 || audioFd < 0) {
        std::perror("open");
        return 1;
    }
    // The audio is a few MB: read whole, as ffmpeg's demuxer reads it ahead of the pictures.
    std::vector<int16_t> audio;
    {
        std::vector<char> bytes;
        char buffer[1 << 16];
        ssize_t n;
        while ((n = read(audioFd, buffer, sizeof buffer)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        audio.resize(bytes.size() / 2);
        std::memcpy(audio.data(), bytes.data(), audio.size() * 2);
        close(audioFd);
    }

    FLAV_Log_Off();
    MovieInfo mi;
    std::memset(&mi, 0, sizeof mi);
    std::snprintf(mi.output, sizeof mi.output, "%s", argv[3]);
    mi.a_bitrate = 128;
    mi.src_sample_rate = kRate;
    mi.sample_rate = 48000;
    mi.channels = 2;
    mi.sample_fmt = AV_SAMPLE_FMT_S16;
    mi.rc = FLAV_RC_ABR;
    mi.v_bitrate = 2000;
    mi.width = mi.src_width = kW;
    mi.height = mi.src_height = kH;
    mi.fps = kFps;
    mi.gop = 50;
    mi.src_pix_fmt = AV_PIX_FMT_BGRA;
    mi.pix_fmt = AV_PIX_FMT_YUV420P;
    mi.color_space = 2;
    mi.preset = QL_VERYFAST;
    mi.profile = PL_NONE;
    mi.tune = TL_NONE;
    MovieInfo eff;
    void *h = FLAV_start(mi, &statusSink, nullptr, &eff, false);
    if (!FLAV_get_mInfo(h, &eff)) {
        FLAV_stop(&h);
        std::fprintf(stderr, "the encoder did not start\n");
        return 1;
    }
    const size_t frameBytes = size_t(kW) * kH * 4;
    std::vector<uint8_t> picture(frameBytes);
    const int64_t t0 = 1000000000LL;
    const int block = kRate / 100;
    size_t sample = 0;
    int refusedVideo = 0;
    for (int f = 0; readFull(video, picture.data(), frameBytes) == frameBytes; ++f) {
        const int64_t vt = t0 + int64_t(f) * 1000000 / kFps;
        while (sample + size_t(block) <= audio.size() / 2 && t0 + int64_t(sample) * 1000000 / kRate <= vt) {
            // The answer to an audio block is not a refusal of it (many blocks are kept for the
            // encoder's next frame and answered false); the output's audio is checked instead.
            FLAV_write_audio_pcm(h, &audio[sample * 2], block * 4, t0 + int64_t(sample) * 1000000 / kRate);
            sample += size_t(block);
        }
        refusedVideo += !FLAV_write_video_bgra(h, picture.data(), int(frameBytes), vt, kW * 4);
    }
    close(video);
    FLAV_stop(&h);
    // What the encoder did with its input shows in the output, which the bench checks.
    if (refusedVideo)
        std::fprintf(stderr, "the encoder refused %d pictures\n", refusedVideo);
    return 0;
}
