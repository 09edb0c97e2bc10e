// What the job's check of a file that goes up untranscoded costs, against the plainest program
// that does the same reading: `ffprobe -count_packets` walking every packet without decoding.
// The check reads an MP4's sample table only and walks the packets of any other container; the
// bench times it on a generated MP4 and the same streams in Matroska (about <MiB> each), both
// as whole processes (the check in `source_check`), interleaved, order alternating by round,
// best of the rounds. Beside them, `cp` copying the file and the check's own time inside its
// process (the job runs it in-process, without a process start): the encryption that follows
// the check reads and writes the whole file at least once, so the check's own time against a
// copy tells what it adds to a file's turn. Files are read from the page cache (made just
// before).
//
// Checked before any time counts: the check passes the whole files and refuses copies cut to
// 40 % of their bytes; ffprobe counts packets in every whole file; every copy equals its file.
//
// Usage: source_check_bench [MiB per file, default 300] [rounds, default 3] [folder, default /tmp]
#include "runprogram.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

double seconds(const std::chrono::steady_clock::time_point &since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string checkProgram(const char *argv0)
{
    return (fs::path(argv0).parent_path() / "source_check").string();
}

bool fail(const std::string &what)
{
    std::fprintf(stderr, "source_check_bench: %s\n", what.c_str());
    return false;
}

// A clip of about `mib` MiB: 720p pictures stored as JPEG at the finest quality (large frames,
// made quickly) with AAC sound, as MP4; the same streams copied into Matroska.
bool makeFiles(const std::string &folder, int mib, std::string *mp4, std::string *mkv)
{
    *mp4 = folder + "/clip.mp4";
    *mkv = folder + "/clip.mkv";
    // About 70 KiB a frame at this size and quality.
    const int frames = std::max(50, mib * 1024 / 70);
    const std::string duration = std::to_string(frames / 25.0);
    if (!bench::runCapturing(
            {"ffmpeg",    "-v",       "error", "-y",
             "-f",        "lavfi",    "-i",    "testsrc2=size=1280x720:rate=25:duration=" + duration,
             "-f",        "lavfi",    "-i",    "sine=frequency=440:sample_rate=44100:duration=" + duration,
             "-c:v",      "mjpeg",    "-q:v",  "1",
             "-pix_fmt",  "yuvj420p", "-c:a",  "aac",
             "-shortest", *mp4},
            folder + "/make.log"))
        return fail("ffmpeg could not make the MP4: " + readAll(folder + "/make.log"));
    if (!bench::runCapturing({"ffmpeg", "-v", "error", "-y", "-i", *mp4, "-c", "copy", *mkv}, folder + "/make.log"))
        return fail("ffmpeg could not make the Matroska file: " + readAll(folder + "/make.log"));
    return true;
}

bool cutCopy(const std::string &from, const std::string &to)
{
    const std::string bytes = readAll(from);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size() * 40 / 100));
    return bool(out);
}

// ffprobe walking every packet of the file without decoding, its count into `log`.
bool probePackets(const std::string &file, const std::string &log)
{
    return bench::runCapturing(
        {"ffprobe", "-v", "error", "-count_packets", "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", file},
        log);
}

// The check's verdict on the file, as its process gives it: exit 0 and "ok" for a sound file;
// *inside (may be null) gets the check's own time in the process.
bool checkSays(const std::string &program, const std::string &file, const std::string &log, bool *ok,
               double *inside = nullptr)
{
    const bool exited0 = bench::runCapturing({program, file}, log);
    const std::string said = readAll(log);
    *ok = exited0 && said.rfind("ok", 0) == 0;
    const size_t at = said.find("\nseconds ");
    if (at == std::string::npos)
        return fail("source_check gave no verdict on " + file + ": " + said);
    if (inside)
        *inside = std::atof(said.c_str() + at + 9);
    return true;
}

struct Row {
    std::string name;
    std::string file;
    double check = 1e9, probe = 1e9, copy = 1e9, inside = 1e9;
};

} // namespace

int main(int argc, char **argv)
{
    const int mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string base = argc > 3 ? argv[3] : "/tmp";
    const std::string program = checkProgram(argv[0]);
    if (!fs::exists(program)) {
        fail("no " + program);
        return 1;
    }

    std::string pattern = base + "/source-check-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        fail("no work folder under " + base);
        return 1;
    }
    const std::string folder = pattern;
    std::vector<Row> rows(2);
    bool good = makeFiles(folder, mib, &rows[0].file, &rows[1].file);
    rows[0].name = "MP4 (sample table)";
    rows[1].name = "Matroska (packet walk)";

    // The outputs, before any time counts.
    for (const Row &row : rows) {
        if (!good)
            break;
        bool ok = false;
        const std::string cut = folder + "/cut" + fs::path(row.file).extension().string();
        good = cutCopy(row.file, cut) && checkSays(program, row.file, folder + "/check.log", &ok);
        if (good && !ok)
            good = fail("the check refused the whole file " + row.file + ": " + readAll(folder + "/check.log"));
        if (good)
            good = checkSays(program, cut, folder + "/check.log", &ok);
        if (good && ok)
            good = fail("the check passed a copy cut to 40 %: " + cut);
        if (good && !probePackets(row.file, folder + "/probe.log"))
            good = fail("ffprobe failed on " + row.file);
        if (good && std::atol(readAll(folder + "/probe.log").c_str()) <= 0)
            good = fail("ffprobe counted no packets in " + row.file);
    }

    for (int round = 0; good && round < rounds; ++round) {
        for (Row &row : rows) {
            const auto check = [&] {
                bool ok = false;
                double inside = 1e9;
                const auto t = std::chrono::steady_clock::now();
                good = good && checkSays(program, row.file, folder + "/check.log", &ok, &inside);
                row.check = std::min(row.check, seconds(t));
                row.inside = std::min(row.inside, inside);
                if (good && !ok)
                    good = fail("the check refused " + row.file);
            };
            const auto probe = [&] {
                const auto t = std::chrono::steady_clock::now();
                good = good && probePackets(row.file, folder + "/probe.log");
                row.probe = std::min(row.probe, seconds(t));
            };
            const auto copy = [&] {
                const std::string to = folder + "/copy";
                const auto t = std::chrono::steady_clock::now();
                good = good && bench::runProgram({"cp", row.file, to}, 2);
                row.copy = std::min(row.copy, seconds(t));
                if (good && fs::file_size(to) != fs::file_size(row.file))
                    good = fail("the copy of " + row.file + " is not whole");
                fs::remove(to);
            };
            if (round % 2 == 0) {
                check();
                probe();
                copy();
            } else {
                copy();
                probe();
                check();
            }
        }
    }

    if (good) {
        std::printf("source check, %d MiB files, best of %d rounds (whole processes, files in the page cache)\n", mib,
                    rounds);
        std::printf("%-24s %6s %10s %14s %12s %14s %10s %12s\n", "file", "MiB", "check s", "ffprobe pkts s",
                    "check/probe", "check inside s", "cp s", "inside/cp");
        for (const Row &row : rows)
            std::printf("%-24s %6.0f %10.3f %14.3f %12.2f %14.3f %10.3f %12.2f\n", row.name.c_str(),
                        double(fs::file_size(row.file)) / (1 << 20), row.check, row.probe, row.check / row.probe,
                        row.inside, row.copy, row.inside / row.copy);
        std::printf("goal: the check no slower than ffprobe walking the same packets (check/probe <= 1)\n");
    }
    fs::remove_all(folder);
    return good ? 0 : 1;
}
