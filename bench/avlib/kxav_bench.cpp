// Encoding throughput of KXAV_vs against the ffmpeg program on the same input, in one run.
// Usage: kxav_bench [seconds of input, default 10] [folder, default /tmp] [rounds, default 3]
// Both run as whole processes reading the same raw files from the page cache: 1280x720 BGRA
// pictures at 25 fps and 44.1 kHz stereo 16-bit PCM, encoded into MP4 with libx264 veryfast,
// ABR 2000 kbit/s, GOP 50, no B-frames; AAC 128 kbit/s at 48 kHz. KXAV_vs runs in kxav_encode,
// a small host program beside this one; which goes first changes every round.
// Each output is checked after its run: it must hold every picture (its video packets are
// counted) and the audio, and decode to pictures close to the input (PSNR against the raw pictures, measured
// by ffmpeg), so a fast run that dropped or spoiled pictures does not count.
// Prints the best time of each and the ratio of KXAV's throughput to ffmpeg's (goal: at least
// 0.95).
#include "runprogram.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const int kW = 1280, kH = 720, kFps = 25, kRate = 44100;
// Both encoders at 2 Mbit/s keep these moving gradients well above it; a broken picture
// (wrong colours, a shifted or missing frame) falls far below.
const double kMinPsnr = 30.0;

void writeInput(double seconds, const std::string &videoRaw, const std::string &audioRaw, int *frames)
{
    *frames = int(seconds * kFps);
    std::ofstream video(videoRaw, std::ios::binary);
    std::vector<uint8_t> picture(size_t(kW) * kH * 4);
    for (int f = 0; f < *frames; ++f) {
        uint8_t *p = picture.data();
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x, p += 4) {
                p[0] = uint8_t(x + f * 3);
                p[1] = uint8_t(y + f * 2);
                p[2] = uint8_t((x ^ y) + f);
                p[3] = 255;
            }
        video.write(reinterpret_cast<const char *>(picture.data()), std::streamsize(picture.size()));
    }
    const size_t samples = size_t(seconds * kRate);
    std::vector<int16_t> audio(samples * 2);
    for (size_t i = 0; i < samples; ++i)
        audio[2 * i] = audio[2 * i + 1] = int16_t(8000 * std::sin(2 * M_PI * 440 * double(i) / kRate));
    std::ofstream(audioRaw, std::ios::binary)
        .write(reinterpret_cast<const char *>(audio.data()), std::streamsize(audio.size() * 2));
}

std::string readText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The output must hold `frames` video packets and the input's audio (AAC frames of 1024 samples
// at 48 kHz, give or take the encoder's priming), and decode close to the raw pictures.
bool verify(const std::string &name, const std::string &mp4, const std::string &videoRaw, int frames,
            const std::string &scratch, double *psnr)
{
    const int audioFrames = int(double(frames) / kFps * 48000 / 1024);
    if (!bench::runCapturing({"ffprobe", "-v", "error", "-select_streams", "a:0", "-count_packets", "-show_entries",
                              "stream=nb_read_packets", "-of", "csv=p=0", mp4},
                             scratch)
        || std::atoi(readText(scratch).c_str()) < audioFrames - 2) {
        std::fprintf(stderr, "%s: the output does not hold the input's audio (%d AAC frames): %s\n", name.c_str(),
                     audioFrames, readText(scratch).c_str());
        return false;
    }
    if (!bench::runCapturing({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                              "stream=nb_read_packets", "-of", "csv=p=0", mp4},
                             scratch)
        || std::atoi(readText(scratch).c_str()) != frames) {
        std::fprintf(stderr, "%s: the output does not hold %d pictures: %s\n", name.c_str(), frames,
                     readText(scratch).c_str());
        return false;
    }
    if (!bench::runCapturing({"ffmpeg",
                              "-nostdin",
                              "-hide_banner",
                              "-i",
                              mp4,
                              "-f",
                              "rawvideo",
                              "-pix_fmt",
                              "bgra",
                              "-s",
                              std::to_string(kW) + "x" + std::to_string(kH),
                              "-r",
                              std::to_string(kFps),
                              "-i",
                              videoRaw,
                              "-lavfi",
                              "[0:v]setpts=PTS-STARTPTS[a];[1:v]setpts=PTS-STARTPTS[b];[a][b]psnr",
                              "-f",
                              "null",
                              "-"},
                             scratch)) {
        std::fprintf(stderr, "%s: ffmpeg could not compare the output: %s\n", name.c_str(), readText(scratch).c_str());
        return false;
    }
    const std::string log = readText(scratch);
    const size_t at = log.rfind("average:");
    *psnr = at == std::string::npos ? 0 : std::atof(log.c_str() + at + 8);
    if (log.compare(at == std::string::npos ? 0 : at + 8, 3, "inf") == 0)
        *psnr = 99;
    if (*psnr < kMinPsnr) {
        std::fprintf(stderr, "%s: the output decodes far from the input (PSNR %.1f dB)\n", name.c_str(), *psnr);
        return false;
    }
    return true;
}

double secondsOf(const std::vector<std::string> &args, bool *ok)
{
    const auto a = std::chrono::steady_clock::now();
    *ok = bench::runProgram(args, 1);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

// kxav_encode is built beside this program.
std::string hostProgram(const char *argv0)
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = n > 0 ? std::string(self, size_t(n)) : std::string(argv0);
    const size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/kxav_encode";
}

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? atof(argv[1]) : 10.0;
    const std::string folder = argc > 2 ? argv[2] : "/tmp";
    const int rounds = argc > 3 ? atoi(argv[3]) : 3;
    if (seconds <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: %s [seconds] [folder] [rounds]\n", argv[0]);
        return 2;
    }
    const std::string host = hostProgram(argv[0]);
    if (access(host.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "kxav_bench: %s is missing\n", host.c_str());
        return 1;
    }

    std::string templ = folder + "/kxav_bench-XXXXXX";
    if (!mkdtemp(&templ[0])) {
        perror("mkdtemp");
        return 1;
    }
    const std::string dir = templ;
    printf("generating %.1f s of 1280x720 BGRA at 25 fps and 44.1 kHz stereo PCM ...\n", seconds);
    const std::string videoRaw = dir + "/video.bgra", audioRaw = dir + "/audio.s16";
    const std::string kxavOut = dir + "/kxav.mp4", ffmpegOut = dir + "/ffmpeg.mp4", scratch = dir + "/check.txt";
    int frames = 0;
    writeInput(seconds, videoRaw, audioRaw, &frames);

    const std::vector<std::string> kxav = {host, videoRaw, audioRaw, kxavOut};
    const std::vector<std::string> ffmpeg = {"ffmpeg",
                                             "-nostdin",
                                             "-v",
                                             "error",
                                             "-y",
                                             "-f",
                                             "rawvideo",
                                             "-pix_fmt",
                                             "bgra",
                                             "-s",
                                             std::to_string(kW) + "x" + std::to_string(kH),
                                             "-r",
                                             std::to_string(kFps),
                                             "-i",
                                             videoRaw,
                                             "-f",
                                             "s16le",
                                             "-ar",
                                             std::to_string(kRate),
                                             "-ac",
                                             "2",
                                             "-i",
                                             audioRaw,
                                             "-c:v",
                                             "libx264",
                                             "-preset",
                                             "veryfast",
                                             "-b:v",
                                             "2000k",
                                             "-g",
                                             "50",
                                             "-bf",
                                             "0",
                                             "-pix_fmt",
                                             "yuv420p",
                                             "-c:a",
                                             "aac",
                                             "-b:a",
                                             "128k",
                                             "-ar",
                                             "48000",
                                             ffmpegOut};

    double bestKxav = 1e30, bestFfmpeg = 1e30, psnrKxav = 0, psnrFfmpeg = 0;
    for (int r = 0; r < rounds; ++r) {
        bool okK = false, okF = false;
        double k = 0, f = 0;
        if (r % 2 == 0) {
            k = secondsOf(kxav, &okK);
            f = secondsOf(ffmpeg, &okF);
        } else {
            f = secondsOf(ffmpeg, &okF);
            k = secondsOf(kxav, &okK);
        }
        if (!okK || !okF) {
            fprintf(stderr, "round %d failed (kxav %d, ffmpeg %d)\n", r + 1, okK, okF);
            return 1;
        }
        if (!verify("KXAV_vs", kxavOut, videoRaw, frames, scratch, &psnrKxav)
            || !verify("ffmpeg", ffmpegOut, videoRaw, frames, scratch, &psnrFfmpeg))
            return 1;
        printf("round %d (%s first): KXAV_vs %.3f s, ffmpeg %.3f s; PSNR to the input %.1f / %.1f dB\n", r + 1,
               r % 2 == 0 ? "KXAV_vs" : "ffmpeg", k, f, psnrKxav, psnrFfmpeg);
        fflush(stdout);
        bestKxav = std::min(bestKxav, k);
        bestFfmpeg = std::min(bestFfmpeg, f);
        unlink(kxavOut.c_str());
        unlink(ffmpegOut.c_str());
    }
    printf("best: KXAV_vs %.3f s (%.1f fps), ffmpeg %.3f s (%.1f fps), both whole processes\n", bestKxav,
           frames / bestKxav, bestFfmpeg, frames / bestFfmpeg);
    printf("throughput ratio KXAV_vs / ffmpeg: %.3f (goal >= 0.95)\n", bestFfmpeg / bestKxav);
    for (const std::string &f : {videoRaw, audioRaw, scratch})
        unlink(f.c_str());
    rmdir(dir.c_str());
    return 0;
}
