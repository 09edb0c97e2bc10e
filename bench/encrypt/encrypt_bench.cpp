// Throughput of the KX6 and KX8 writers against dd copying the same file, all as whole
// processes, on tmpfs and on the disk.
// Usage: encrypt_bench [size in MiB, default 1024] [rounds, default 3] [folder ...]
//        (folders default to /dev/shm, a tmpfs, and /var/tmp, on the disk)
// Each round runs every way once, in an order rotated from round to round, with `sync` before
// each run (nothing else is dropped: the input stays cached for every way alike). The anchor is
// the faster of `dd bs=1M` and `dd bs=4M`: on ext4 the larger block is sometimes much the
// slower, and an anchor that stumbles flatters whatever it is compared with. Every output is
// checked before it counts: dd's copy must equal the input, a container must decipher, through
// its trailer and header, to the input, and the digests a writer reports must be those of the
// file it wrote. Figures are medians over the rounds; ratios are anchor time / writer time.
#include "runprogram.h"
#include "encrypt/container.h"
#include "encrypt/kxencrypt.h"
#include "encrypt/kxutil.h"
#include "encrypt/splitenc.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The writers' job values, shared by the writing child and the checking parent.
const char kKX6Key[] = "0123456789abcdef0123456789abcdef";
constexpr int kKX8A = 3600, kKX8B = 600;
std::string kx8UserKey(int64_t index)
{
    return "bench-user-key-" + std::to_string(index);
}

class Writer : public KXEncrypt {
public:
    void kx6Progress(const char *, int64_t, int64_t) override {}
    bool kx4aProgress(const std::string &, int64_t, int64_t, int) override { return true; }
    bool kx8Progress(const std::string &, int64_t, int64_t) override { return true; }
    void kx8BlockKey(std::string &key, const std::string &, int64_t, int64_t, int64_t index) override
    {
        key = kx8UserKey(index);
    }
};

// The child: one writer run, as a process of its own. With a digest file it asks the writer
// for the container's digests and leaves them there ("md5 sha256").
int writeChild(const std::string &mode, const std::string &in, const std::string &out, const std::string &digestFile)
{
    Writer w;
    w.setOutputDigests(!digestFile.empty());
    bool ok = false;
    if (mode == "kx6") {
        const int64_t size = [&] {
            std::ifstream f(in, std::ios::binary | std::ios::ate);
            return int64_t(f.tellg());
        }();
        const std::string job = "{\"busi_id\": 1, \"video_id\": \"1\", \"video_name\": \"bench\", "
                                "\"video_dis\": \"brif\", \"video_in\": \""
                                + in + "\", \"video_out\": \"" + out + "\", \"video_filesize\": " + std::to_string(size)
                                + "}";
        ok = w.initKX6(job) && w.encryptKX6(kKX6Key);
    } else if (mode == "kx8") {
        ok = w.initKX8(2019, 2001, in, out, "{}") && w.encryptKX8("bench", kKX8A, kKX8B) == 0;
    }
    if (ok && !digestFile.empty()) {
        std::ofstream f(digestFile);
        f << w.outputMd5() << ' ' << w.outputSha256() << '\n';
        ok = bool(f);
    }
    return ok ? 0 : 1;
}

std::string hex(const unsigned char *d, unsigned int n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned int i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// Streaming digest of a byte range, or of everything fed.
class Digest {
public:
    explicit Digest(const EVP_MD *md) : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, md, nullptr); }
    ~Digest() { EVP_MD_CTX_free(ctx_); }
    void add(const void *p, size_t n) { EVP_DigestUpdate(ctx_, p, n); }
    std::string hexValue()
    {
        unsigned char d[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx_, d, &n);
        return hex(d, n);
    }

private:
    EVP_MD_CTX *ctx_;
};

struct FileDigests {
    std::string md5, sha256;
};

FileDigests digestsOfFile(const std::string &path)
{
    Digest md5(EVP_md5()), sha(EVP_sha256());
    std::vector<char> buf(4 << 20);
    std::ifstream f(path, std::ios::binary);
    while (f) {
        f.read(buf.data(), std::streamsize(buf.size()));
        md5.add(buf.data(), size_t(f.gcount()));
        sha.add(buf.data(), size_t(f.gcount()));
    }
    return {md5.hexValue(), sha.hexValue()};
}

// Reads a container back: trailer and header through the library's reader, payload deciphered
// piece by piece under the mode's keys. Returns the MD5 of the first `plainSize` deciphered
// bytes and the digests of the whole file; empty md5 when the container does not read.
struct ReadBack {
    std::string plainMd5;
    FileDigests file;
};

ReadBack readContainer(const std::string &path, const std::string &mode, int64_t plainSize)
{
    ReadBack r;
    int busiTag = 0, version = 0, headerLength = 0;
    if (!readTrailerFile(path, busiTag, version, headerLength))
        return r;
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    const int64_t fileSize = int64_t(f.tellg());
    const int64_t payload = fileSize - container::kTrailerSize - headerLength;
    if (payload < plainSize)
        return r;
    if (mode == "kx6") {
        HeaderDocument doc;
        if (!doc.readFromFileTail(path, headerLength, int64_t(headerLength) + container::kTrailerSize)
            || doc.getInt64("video_filesize") != plainSize)
            return r;
    }
    const splitenc::BlockLayout layout = splitenc::kx8Layout(plainSize, kKX8A / kKX8B);
    // KX6 enciphers everything under one key; KX8 changes key at every block boundary.
    const int64_t keySpan = std::max<int64_t>(16, mode == "kx6" ? payload : layout.blockSize);

    f.seekg(0);
    Digest plain(EVP_md5()), md5(EVP_md5()), sha(EVP_sha256());
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    std::vector<unsigned char> buf(4 << 20), out(buf.size());
    int64_t at = 0;
    while (at < fileSize) {
        int64_t want = std::min<int64_t>(int64_t(buf.size()), fileSize - at);
        if (at < payload) // a piece never crosses the payload's end or a key boundary
            want = std::min(want, std::min(payload, (at / keySpan + 1) * keySpan) - at);
        f.read(reinterpret_cast<char *>(buf.data()), std::streamsize(want));
        if (f.gcount() != want)
            break;
        md5.add(buf.data(), size_t(want));
        sha.add(buf.data(), size_t(want));
        if (at < plainSize) {
            if (at % keySpan == 0) {
                const std::string key = mode == "kx6"
                                            ? std::string(kKX6Key, 32)
                                            : md5HexOfText(kx8UserKey(at / keySpan) + std::to_string(at / keySpan));
                EVP_DecryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, reinterpret_cast<const unsigned char *>(key.data()),
                                   nullptr);
                EVP_CIPHER_CTX_set_padding(ctx, 0);
            }
            int n = 0;
            EVP_DecryptUpdate(ctx, out.data(), &n, buf.data(), int(want & ~int64_t(15)));
            plain.add(out.data(), size_t(std::min<int64_t>(n, plainSize - at)));
        }
        at += want;
    }
    EVP_CIPHER_CTX_free(ctx);
    if (at != fileSize)
        return r;
    r.plainMd5 = plain.hexValue();
    r.file = {md5.hexValue(), sha.hexValue()};
    return r;
}

// Runs this program again as the writing child, with `extra` arguments; true on success.
bool runSelf(const std::vector<std::string> &extra)
{
    std::vector<std::string> args = {"/proc/self/exe", "--write"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void makeInput(const std::string &path, int64_t size)
{
    // AES-CTR over zeros: incompressible bytes at memory speed.
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    const unsigned char key[16] = {1}, iv[16] = {2};
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key, iv);
    std::vector<unsigned char> zero(4 << 20), buf(zero.size());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    for (int64_t done = 0; done < size;) {
        const int n = int(std::min<int64_t>(int64_t(zero.size()), size - done));
        int outLen = 0;
        EVP_EncryptUpdate(ctx, buf.data(), &outLen, zero.data(), n);
        f.write(reinterpret_cast<const char *>(buf.data()), n);
        done += n;
    }
    EVP_CIPHER_CTX_free(ctx);
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

struct Way {
    std::string name;
    std::function<bool(const std::string &in, const std::string &out)> run;
    // Checks the output of a run; false with a line on stderr when it is wrong.
    std::function<bool(const std::string &out)> check;
    std::vector<double> seconds;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void printLoad(const char *when)
{
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("load %-6s %.2f %.2f %.2f (1, 5, 15 min)\n", when, load[0], load[1], load[2]);
}

bool benchFolder(const std::string &folder, int64_t size, int rounds)
{
    const std::string in = folder + "/kx-bench-input.bin";
    const std::string out = folder + "/kx-bench-output.bin";
    const std::string digestFile = folder + "/kx-bench-digests.txt";
    makeInput(in, size);
    const std::string inputMd5 = digestsOfFile(in).md5;

    const auto ddWay = [&](const std::string &bs) {
        return Way{"dd bs=" + bs,
                   [bs](const std::string &i, const std::string &o) {
                       return bench::runProgram({"dd", "if=" + i, "of=" + o, "bs=" + bs}, 2);
                   },
                   [&](const std::string &o) { return digestsOfFile(o).md5 == inputMd5; },
                   {}};
    };
    const auto writerWay = [&](const std::string &mode, bool digests) {
        return Way{(mode == "kx6" ? std::string("KX6") : std::string("KX8")) + (digests ? " + MD5, SHA-256" : ""),
                   [=](const std::string &i, const std::string &o) {
                       std::vector<std::string> args = {mode, i, o};
                       if (digests)
                           args.push_back(digestFile);
                       return runSelf(args);
                   },
                   [=, &inputMd5](const std::string &o) {
                       const ReadBack r = readContainer(o, mode, size);
                       if (r.plainMd5 != inputMd5)
                           return false;
                       if (!digests)
                           return true;
                       std::ifstream f(digestFile);
                       std::string md5, sha;
                       f >> md5 >> sha;
                       return md5 == r.file.md5 && sha == r.file.sha256;
                   },
                   {}};
    };
    // A row per kind of way, the two formats side by side.
    // clang-format off
    std::vector<Way> ways = {ddWay("1M"),           ddWay("4M"),
                             writerWay("kx6", false), writerWay("kx8", false),
                             writerWay("kx6", true),  writerWay("kx8", true)};
    // clang-format on

    bool allGood = true;
    for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < ways.size(); ++k) {
            Way &w = ways[(k + size_t(r)) % ways.size()];
            std::remove(out.c_str());
            std::remove(digestFile.c_str());
            sync();
            const auto t0 = std::chrono::steady_clock::now();
            const bool ran = w.run(in, out);
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (!ran || !w.check(out)) {
                std::fprintf(stderr, "%s in %s: %s\n", w.name.c_str(), folder.c_str(),
                             ran ? "wrong output" : "run failed");
                allGood = false;
                continue;
            }
            w.seconds.push_back(s);
        }
    }
    std::remove(out.c_str());
    std::remove(digestFile.c_str());
    std::remove(in.c_str());

    const double mb = double(size) / 1e6;
    double anchor = 1e30;
    std::string anchorName;
    for (size_t i = 0; i < 2; ++i) {
        if (!ways[i].seconds.empty() && median(ways[i].seconds) < anchor) {
            anchor = median(ways[i].seconds);
            anchorName = ways[i].name;
        }
    }
    std::printf("\n%s: %lld MiB, %d rounds, medians (best); anchor %s\n", folder.c_str(), (long long)(size >> 20),
                rounds, anchorName.c_str());
    for (const Way &w : ways) {
        if (w.seconds.empty()) {
            std::printf("  %-22s  failed\n", w.name.c_str());
            continue;
        }
        const double m = median(w.seconds);
        const double best = *std::min_element(w.seconds.begin(), w.seconds.end());
        std::printf("  %-22s %7.3f s (%6.3f) %8.1f MB/s   ratio to anchor %.2f\n", w.name.c_str(), m, best, mb / m,
                    anchor / m);
    }
    return allGood;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 5 && std::strcmp(argv[1], "--write") == 0)
        return writeChild(argv[2], argv[3], argv[4], argc > 5 ? argv[5] : "");

    const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    std::vector<std::string> folders;
    for (int i = 3; i < argc; ++i)
        folders.push_back(argv[i]);
    if (folders.empty())
        folders = {"/dev/shm", "/var/tmp"};
    if (mib <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: encrypt_bench [MiB] [rounds] [folder ...]\n");
        return 2;
    }
    printLoad("before");
    bool ok = true;
    for (const std::string &folder : folders)
        ok = benchFolder(folder, mib << 20, rounds) && ok;
    printLoad("after");
    return ok ? 0 : 1;
}
