// Encoding throughput of KXAV_vs against the ffmpeg program on the same input, in one run.
// Usage: kxav_bench [seconds of input, default 10] [folder, default /tmp] [rounds, default 3]
// Both encode the same pre-generated 1280x720 BGRA pictures at 25 fps and 44.1 kHz stereo
// 16-bit PCM into MP4: libx264 veryfast, ABR 2000 kbit/s, GOP 50, no B-frames; AAC 128 kbit/s
// at 48 kHz. ffmpeg reads the raw input from files in the page cache; KXAV_vs gets it from
// memory through its exports. Prints the best time of each per round-robin and the ratio of
// KXAV's throughput to ffmpeg's (goal: at least 0.95).
#include "../common/runprogram.h"
#include "flav.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

namespace {

const int kW = 1280, kH = 720, kFps = 25, kRate = 44100;

struct Input {
    int frames = 0;
    std::vector<uint8_t> video; // frames * kW * kH * 4
    std::vector<int16_t> audio; // interleaved stereo
};

Input makeInput(double seconds)
{
    Input in;
    in.frames = int(seconds * kFps);
    in.video.resize(size_t(in.frames) * kW * kH * 4);
    for (int f = 0; f < in.frames; ++f) {
        uint8_t *p = &in.video[size_t(f) * kW * kH * 4];
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x, p += 4) {
                p[0] = uint8_t(x + f * 3);
                p[1] = uint8_t(y + f * 2);
                p[2] = uint8_t((x ^ y) + f);
                p[3] = 255;
            }
    }
    const size_t samples = size_t(seconds * kRate);
    in.audio.resize(samples * 2);
    for (size_t i = 0; i < samples; ++i)
        in.audio[2 * i] = in.audio[2 * i + 1] = int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / kRate));
    return in;
}

void statusSink(int, const char *, void *) {}

bool encodeKxav(const Input &in, const std::string &out)
{
    MovieInfo mi;
    memset(&mi, 0, sizeof mi);
    snprintf(mi.output, sizeof mi.output, "%s", out.c_str());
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
        return false;
    }
    const int64_t t0 = 1000000000LL;
    const int block = kRate / 100;
    size_t sample = 0;
    for (int f = 0; f < in.frames; ++f) {
        const int64_t vt = t0 + int64_t(f) * 1000000 / kFps;
        while (sample + block <= in.audio.size() / 2 && t0 + int64_t(sample) * 1000000 / kRate <= vt) {
            FLAV_write_audio_pcm(h, const_cast<int16_t *>(&in.audio[sample * 2]), block * 4,
                                 t0 + int64_t(sample) * 1000000 / kRate);
            sample += block;
        }
        FLAV_write_video_bgra(h, const_cast<uint8_t *>(&in.video[size_t(f) * kW * kH * 4]), kW * kH * 4, vt, kW * 4);
    }
    FLAV_stop(&h);
    return true;
}

bool encodeFfmpeg(const std::string &videoRaw, const std::string &audioRaw, const std::string &out)
{
    return bench::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s",
                              std::to_string(kW) + "x" + std::to_string(kH), "-r", std::to_string(kFps), "-i",
                              videoRaw, "-f", "s16le", "-ar", std::to_string(kRate), "-ac", "2", "-i", audioRaw,
                              "-c:v", "libx264", "-preset", "veryfast", "-b:v", "2000k", "-g", "50", "-bf", "0",
                              "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-ar", "48000", out},
                             1);
}

template <typename Fn> double timed(Fn fn, bool &ok)
{
    const auto a = std::chrono::steady_clock::now();
    ok = fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? atof(argv[1]) : 10.0;
    const std::string folder = argc > 2 ? argv[2] : "/tmp";
    const int rounds = argc > 3 ? atoi(argv[3]) : 3;
    FLAV_Log_Off();

    std::string templ = folder + "/kxav_bench-XXXXXX";
    if (!mkdtemp(&templ[0])) {
        perror("mkdtemp");
        return 1;
    }
    const std::string dir = templ;
    printf("generating %.1f s of 1280x720 BGRA at 25 fps and 44.1 kHz stereo PCM ...\n", seconds);
    const Input in = makeInput(seconds);
    const std::string videoRaw = dir + "/video.bgra", audioRaw = dir + "/audio.s16";
    std::ofstream(videoRaw, std::ios::binary).write(reinterpret_cast<const char *>(in.video.data()), in.video.size());
    std::ofstream(audioRaw, std::ios::binary)
        .write(reinterpret_cast<const char *>(in.audio.data()), in.audio.size() * 2);

    double bestKxav = 1e30, bestFfmpeg = 1e30;
    for (int r = 0; r < rounds; ++r) {
        bool ok1 = false, ok2 = false;
        const double k = timed([&] { return encodeKxav(in, dir + "/kxav.mp4"); }, ok1);
        const double f = timed([&] { return encodeFfmpeg(videoRaw, audioRaw, dir + "/ffmpeg.mp4"); }, ok2);
        if (!ok1 || !ok2) {
            fprintf(stderr, "round %d failed (kxav %d, ffmpeg %d)\n", r + 1, ok1, ok2);
            return 1;
        }
        printf("round %d: KXAV_vs %.3f s, ffmpeg %.3f s\n", r + 1, k, f);
        bestKxav = std::min(bestKxav, k);
        bestFfmpeg = std::min(bestFfmpeg, f);
    }
    printf("best: KXAV_vs %.3f s (%.1f fps), ffmpeg %.3f s (%.1f fps)\n", bestKxav, in.frames / bestKxav, bestFfmpeg,
           in.frames / bestFfmpeg);
    printf("throughput ratio KXAV_vs / ffmpeg: %.3f (goal >= 0.95)\n", bestFfmpeg / bestKxav);
    for (const char *f : {"/video.bgra", "/audio.s16", "/kxav.mp4", "/ffmpeg.mp4"})
        unlink((dir + f).c_str());
    rmdir(dir.c_str());
    return 0;
}
