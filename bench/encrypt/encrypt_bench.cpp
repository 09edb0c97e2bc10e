// Throughput of the KX6 and KX8 writers against plain copies of the same file, in one run.
// Usage: encrypt_bench [size in MiB, default 1024] [folder, default /tmp] [rounds, default 3]
// The anchors are `dd bs=4M` and `cp` run as processes on the same input, so the writers are
// measured against what the system's own tools reach, not against a copy loop of ours that may
// be slower than they are. Prints MB/s per way (best of the rounds) and each writer's ratio to
// both anchors; the ways take turns inside each round, so a machine that drifts slows them alike.
#include "../common/runprogram.h"
#include "kxencrypt.h"
#include "kxutil.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>


namespace {

class Bench : public KXEncrypt {
public:
    void kx6Progress(const char *, int64_t, int64_t) override {}
    bool kx4aProgress(const std::string &, int64_t, int64_t, int) override { return true; }
    bool kx8Progress(const std::string &, int64_t, int64_t) override { return true; }
    void kx8BlockKey(std::string &key, const std::string &, int64_t, int64_t,
                     int64_t index) override
    {
        key = "bench-user-key-" + std::to_string(index);
    }
};


double secondsOf(const std::function<bool()> &run)
{
    const auto t0 = std::chrono::steady_clock::now();
    if (!run()) {
        std::fprintf(stderr, "run failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char **argv)
{
    const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const std::string folder = argc > 2 ? argv[2] : "/tmp";
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    const int64_t size = mib * 1024 * 1024;
    const std::string input = folder + "/kx-bench-input.bin";
    const std::string output = folder + "/kx-bench-output.bin";

    {
        FILE *f = std::fopen(input.c_str(), "wb");
        if (!f) {
            std::fprintf(stderr, "cannot write %s\n", input.c_str());
            return 1;
        }
        std::vector<uint32_t> buf(1 << 18);
        std::mt19937 gen(1);
        for (int64_t done = 0; done < size; done += int64_t(buf.size() * 4)) {
            for (auto &w : buf)
                w = gen();
            std::fwrite(buf.data(), 1, size_t(std::min<int64_t>(size - done, buf.size() * 4)), f);
        }
        std::fclose(f);
    }

    const std::string job = "{\"busi_id\": 1, \"video_id\": \"1\", \"video_name\": \"bench\", "
                            "\"video_dis\": \"brif\", \"video_in\": \"" + input +
                            "\", \"video_out\": \"" + output + "\", \"video_filesize\": " +
                            std::to_string(size) + "}";
    const std::string key = "0123456789abcdef0123456789abcdef";

    double dd = 1e30, cp = 1e30, kx6 = 1e30, kx8 = 1e30;
    for (int r = 0; r < rounds; ++r) {
        dd = std::min(dd, secondsOf([&] {
            return bench::runProgram({"dd", "if=" + input, "of=" + output, "bs=4M"}, 2);
        }));
        std::remove(output.c_str());
        cp = std::min(cp, secondsOf([&] { return bench::runProgram({"cp", input, output}, 2); }));
        std::remove(output.c_str());
        kx6 = std::min(kx6, secondsOf([&] {
            Bench b;
            return b.initKX6(job) && b.encryptKX6(key.c_str());
        }));
        std::remove(output.c_str());
        kx8 = std::min(kx8, secondsOf([&] {
            Bench b;
            return b.initKX8(2019, 2001, input, output, "{}") && b.encryptKX8("bench", 3600, 600) == 0;
        }));
        std::remove(output.c_str());
    }
    std::remove(input.c_str());

    const double mb = double(size) / 1e6;
    std::printf("file size        %lld MiB, best of %d rounds\n", (long long)mib, rounds);
    std::printf("dd bs=4M         %8.1f MB/s   (process)\n", mb / dd);
    std::printf("cp               %8.1f MB/s   (process)\n", mb / cp);
    std::printf("KX6 encryption   %8.1f MB/s   ratio to dd %.2f   to cp %.2f\n", mb / kx6, dd / kx6,
                cp / kx6);
    std::printf("KX8 encryption   %8.1f MB/s   ratio to dd %.2f   to cp %.2f\n", mb / kx8, dd / kx8,
                cp / kx8);
    return 0;
}
