// Throughput and client CPU of the upload engine against two anchors in the same run, on
// loopback:
//   - the client anchor: plain libcurl sending the very same requests (same forms, names,
//     digests and query members; the digests worked out before the clock starts, each piece
//     read from the file while it is sent, as `curl -F file1=@piece` does), one request after
//     the other on one reused handle, as a curl command given several addresses would;
//   - the protocol anchor: `curl -T` of the whole file, run as a process, to the same stand-in.
// Both ways of the engine are measured: flow parts of 2 MiB (uploadSplit) and blocks of 5 MiB
// (uploadBlocks); blocks twice: with the whole-file digest handed over as the ordinary-course
// job hands the one it took of the file it encrypted (the anchor, too, has it before the clock
// starts), and without, when the engine reads the whole file for it before the first block.
//
// The stand-in servers run in a child process of their own and keep only sizes and digests,
// so that this process's CPU time is the client's alone and storing the file is not what is
// measured. After every run the stand-in must hold the file: its size and MD5.
// The engine must take a digest of every piece, which the anchors were handed: the MD5 of the
// whole file, taken here once, is printed as the part of the engine's CPU that no client of
// the protocol can avoid.
// Usage: upload_bench [size in MiB, default 256] [folder, default /tmp] [rounds, default 3] [way]
// Prints MB/s and client CPU seconds per way (best of the rounds) and the ratios. A way
// ("whole", "engine-flow", "plain-flow", "engine-blocks", "engine-blocks-hashing",
// "plain-blocks", or several of them joined by ",") runs only those, so that a profiler sees
// nothing else of this process.
#include "runprogram.h"
#include "UpLoad/upload.h"
#include "UpLoad/uploadenv.h"

#include "block_service.h"
#include "flow_server.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int64_t kBlockSize = 5 * 1024 * 1024;

class BenchFile : public share::IUpFile {
public:
    std::string path, url, name, uuid, wholeMd5;
    std::string uploadFilePath() override { return path; }
    std::string knownFileMd5() override { return wholeMd5; }
    std::string uploadUrl() override { return url; }
    std::string fileName() override { return name; }
    int fileId() override { return 1; }
    std::string uploadTarget() override { return ""; }
    std::string uploadUuid() override { return uuid; }
    int accountNumber() override { return 0; }
    bool isStopped() override { return false; }
    int kind() override { return 0; }
    QString itemUuid() override { return QString::fromStdString(uuid); }
    std::string flowParam1() override { return ""; }
    std::string flowParam2() override { return ""; }
    std::string flowParam3() override { return ""; }
    std::string flowParam4() override { return ""; }
    int chunkSize() override { return 204800; }
    void onProgress(std::string, qint64, qint64) override {}
    void onFinished(std::string, std::string, std::string) override {}
    void onError(int, std::string) override {}
};

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "upload_bench: %s\n", what.c_str());
    std::exit(1);
}

double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Wall-clock seconds and CPU seconds of a run: of this process (whose only other threads are
// idle), or of the programs it ran and waited for.
struct Cost {
    double seconds = 1e30;
    double cpu = 1e30;
    void keepBest(const Cost &c)
    {
        seconds = std::min(seconds, c.seconds);
        cpu = std::min(cpu, c.cpu);
    }
};

Cost costOf(int who, const std::function<void()> &run)
{
    const double cpu0 = cpuSeconds(who);
    const auto t0 = std::chrono::steady_clock::now();
    run();
    Cost c;
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    c.cpu = cpuSeconds(who) - cpu0;
    return c;
}

// ---- the stand-ins' process ----
// Asked over a pipe, one line per question: "flow NAME", "block UUID", "raw" (the last raw
// PUT) give "SIZE MD5" or "-"; "problems" gives the first problem or "-"; "quit" ends it.

void serveStandIns(int in, int out)
{
    kxtest::FlowServer flow;
    kxtest::BlockService blocks;
    flow.keepFiles(false);
    blocks.keepFiles(false);
    std::string error;
    std::string hello;
    if (!flow.start(&error) || !blocks.start(&error))
        hello = "! " + error + "\n";
    else
        hello = flow.uploadUrl() + " " + flow.baseUrl() + " " + blocks.uploadUrl() + "\n";
    if (write(out, hello.data(), hello.size()) < 0)
        _exit(1);
    FILE *questions = fdopen(in, "r");
    char line[4096];
    while (questions && std::fgets(line, sizeof line, questions)) {
        std::string q(line);
        while (!q.empty() && (q.back() == '\n' || q.back() == '\r'))
            q.pop_back();
        std::string answer = "-";
        if (q.rfind("flow ", 0) == 0) {
            if (const auto d = flow.fileDigest(q.substr(5)))
                answer = std::to_string(d->size) + " " + d->md5;
        } else if (q.rfind("block ", 0) == 0) {
            if (const auto u = blocks.upload(q.substr(6)))
                answer = std::to_string(u->size) + " " + u->md5;
        } else if (q == "raw") {
            const auto raw = flow.rawUploads();
            if (!raw.empty())
                answer = std::to_string(raw.back().size) + " " + raw.back().md5;
        } else if (q == "problems") {
            auto p = flow.problems();
            if (p.empty())
                p = blocks.problems();
            if (!p.empty())
                answer = p.front();
        } else if (q == "quit") {
            break;
        }
        answer += "\n";
        if (write(out, answer.data(), answer.size()) < 0)
            break;
    }
    flow.stop();
    blocks.stop();
    _exit(0);
}

class StandIns {
public:
    StandIns()
    {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            fail("no pipe");
        pid_ = fork();
        if (pid_ < 0)
            fail("cannot start the stand-ins' process");
        if (pid_ == 0) {
            close(toChild[1]);
            close(fromChild[0]);
            serveStandIns(toChild[0], fromChild[1]);
        }
        close(toChild[0]);
        close(fromChild[1]);
        to_ = toChild[1];
        from_ = fdopen(fromChild[0], "r");
        const std::string hello = readLine();
        if (hello.empty() || hello[0] == '!')
            fail("stand-in: " + hello);
        const size_t a = hello.find(' '), b = hello.rfind(' ');
        flowUrl = hello.substr(0, a);
        flowBase = hello.substr(a + 1, b - a - 1);
        blockUrl = hello.substr(b + 1);
    }
    ~StandIns()
    {
        ask("quit");
        int status = 0;
        waitpid(pid_, &status, 0);
    }

    std::string ask(const std::string &question)
    {
        const std::string q = question + "\n";
        if (write(to_, q.data(), q.size()) != ssize_t(q.size()))
            return std::string();
        return readLine();
    }

    std::string flowUrl, flowBase, blockUrl;

private:
    std::string readLine()
    {
        char line[4096];
        if (!from_ || !std::fgets(line, sizeof line, from_))
            return std::string();
        std::string s(line);
        while (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }

    pid_t pid_ = -1;
    int to_ = -1;
    FILE *from_ = nullptr;
};

// ---- the plain libcurl anchor ----

struct Piece {
    int64_t offset;
    size_t size;
    std::string md5;
};

std::vector<Piece> cut(const std::string &file, size_t pieceSize)
{
    std::vector<Piece> pieces;
    for (size_t at = 0; at < file.size(); at += pieceSize) {
        const size_t n = std::min(pieceSize, file.size() - at);
        pieces.push_back({int64_t(at), n, kxtest::md5Hex(file.substr(at, n))});
    }
    return pieces;
}

// A piece of the input file read while libcurl sends it.
struct PieceReader {
    int fd;
    const Piece *piece;
    size_t done;
    static size_t read(char *buffer, size_t size, size_t count, void *arg)
    {
        auto *r = static_cast<PieceReader *>(arg);
        const size_t want = std::min(size * count, r->piece->size - r->done);
        const ssize_t n = pread(r->fd, buffer, want, r->piece->offset + off_t(r->done));
        if (n < 0)
            return CURL_READFUNC_ABORT;
        r->done += size_t(n);
        return size_t(n);
    }
};

// One plain libcurl form POST on the reused handle; the reply must say the piece was taken.
void postForm(CURL *curl, int fd, const std::string &url, const char *fileField, const Piece &piece,
              const std::string &fileName, const char *textField, const std::string &text, const char *codeMember)
{
    PieceReader reader{fd, &piece, 0};
    curl_mime *mime = curl_mime_init(curl);
    curl_mimepart *part = curl_mime_addpart(mime);
    curl_mime_name(part, fileField);
    curl_mime_data_cb(part, curl_off_t(piece.size), &PieceReader::read, nullptr, nullptr, &reader);
    curl_mime_filename(part, fileName.c_str());
    curl_mime_type(part, "application/octet-stream");
    if (textField) {
        part = curl_mime_addpart(mime);
        curl_mime_name(part, textField);
        curl_mime_data(part, text.data(), text.size());
    }
    std::string reply;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char *d, size_t s, size_t n, void *u) {
            static_cast<std::string *>(u)->append(d, s * n);
            return s * n;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_mime_free(mime);
    if (rc != CURLE_OK || status != 200 || reply.find("\"" + std::string(codeMember) + "\":0") == std::string::npos)
        fail("plain request refused: " + std::to_string(rc) + " " + std::to_string(status) + " " + reply);
}

CURL *plainHandle()
{
    CURL *curl = curl_easy_init();
    if (!curl)
        fail("no curl handle");
    // As the engine asks: no "Expect: 100-continue" round trip before each body.
    static curl_slist *headers = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    return curl;
}

void printWay(const char *what, double mb, const Cost &c, const Cost *anchor)
{
    if (c.seconds >= 1e29)
        return; // not run
    std::printf("%-26s %8.1f MB/s  CPU %6.3f s", what, mb / c.seconds, c.cpu);
    if (anchor && anchor->seconds < 1e29)
        std::printf("   throughput %.2f, CPU %.2f x plain curl", anchor->seconds / c.seconds, c.cpu / anchor->cpu);
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 256;
    const std::string folder = argc > 2 ? argv[2] : "/tmp";
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    const std::string only = argc > 4 ? argv[4] : "";
    auto runs = [&only](const std::string &way) {
        return only.empty() || ("," + only + ",").find("," + way + ",") != std::string::npos;
    };
    if (mib <= 0 || rounds <= 0)
        fail("usage: upload_bench [size in MiB] [folder] [rounds]");
    const size_t size = size_t(mib) * 1024 * 1024;
    const std::string input = folder + "/kx-upload-bench-" + std::to_string(getpid()) + ".bin";

    // Before any thread of this process exists: the child is a plain copy of it.
    StandIns standIns;

    std::string content(size, '\0');
    {
        std::mt19937_64 gen(7);
        for (size_t i = 0; i + 8 <= size; i += 8) {
            const uint64_t w = gen();
            std::memcpy(&content[i], &w, 8);
        }
        std::ofstream out(input, std::ios::binary);
        out.write(content.data(), std::streamsize(size));
        if (!out)
            fail("cannot write " + input);
    }
    const Cost digestCost = costOf(RUSAGE_SELF, [&] { (void)kxtest::md5Hex(content); });
    // The protocol's part files: each piece is written to a file of its own in the engine's
    // temporary folder and deleted once sent. Their cost alone, once over the file.
    const Cost partFilesCost = costOf(RUSAGE_SELF, [&] {
        const std::string piece = input + ".piece";
        for (size_t at = 0; at < size; at += kxtest::FlowServer::kPartSize) {
            const int out = open(piece.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const size_t n = std::min<size_t>(kxtest::FlowServer::kPartSize, size - at);
            if (out < 0 || write(out, content.data() + at, n) != ssize_t(n) || close(out) != 0)
                fail("cannot write " + piece);
            std::remove(piece.c_str());
        }
    });
    const std::string wholeMd5 = kxtest::md5Hex(content);
    const std::string expected = std::to_string(size) + " " + wholeMd5;
    const auto parts = cut(content, kxtest::FlowServer::kPartSize);
    const auto blocks = cut(content, size_t(kBlockSize));
    content = std::string();
    const int fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("cannot open " + input);

    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string blockUrl = standIns.blockUrl;
    UploadEnv::setUploadServiceAddressHook([blockUrl] { return blockUrl; });
    UploadEnv::setSystemProxyServerHook([] { return std::string(); });
    UploadEnv::setChosenProxyHook([] { return std::string(); });
    share::UpLoad engine;

    auto check = [&](const std::string &question) {
        const std::string got = standIns.ask(question);
        if (got != expected)
            fail("the stand-in does not hold the file for \"" + question + "\": " + got);
    };

    Cost engineFlow, plainFlow, engineBlocks, plainBlocks, whole, engineBlocksHashing;
    for (int r = 0; r < rounds; ++r) {
        const std::string round = std::to_string(r);

        if (runs("whole")) {
            whole.keepBest(costOf(RUSAGE_CHILDREN, [&] {
                if (!bench::runProgram(
                        {"curl", "-s", "-f", "-H", "Expect:", "-T", input, standIns.flowBase + "/whole-" + round}, 1))
                    fail("curl -T failed");
            }));
            check("raw");
        }

        if (runs("engine-flow")) {
            engineFlow.keepBest(costOf(RUSAGE_SELF, [&] {
                BenchFile f;
                f.path = input;
                f.url = standIns.flowUrl;
                f.name = "engine-" + round;
                int index = 0;
                QString text;
                const int code = engine.uploadSplit(&f, &index, &text, 0, "engine-flow-" + round);
                if (code != 0)
                    fail("engine flow upload: " + std::to_string(code) + " " + text.toStdString());
            }));
            check("flow engine-flow-" + round);
        }

        if (runs("plain-flow")) {
            plainFlow.keepBest(costOf(RUSAGE_SELF, [&] {
                CURL *curl = plainHandle();
                const std::string prefix = "plain-flow-" + round;
                for (size_t i = 0; i < parts.size(); ++i)
                    postForm(curl, fd, standIns.flowUrl, "file1", parts[i],
                             prefix + "." + std::to_string(parts.size()) + "-" + std::to_string(i + 1) + "_part",
                             "file1_md5", parts[i].md5, "errid");
                curl_easy_cleanup(curl);
            }));
            check("flow plain-flow-" + round);
        }

        auto engineBlockRun = [&](const std::string &uuid, const std::string &known) {
            return costOf(RUSAGE_SELF, [&] {
                BenchFile f;
                f.path = input;
                f.name = uuid;
                f.uuid = uuid;
                f.wholeMd5 = known;
                int index = 0;
                qint64 offset = 0;
                QString text;
                const int code = engine.uploadBlocks(&f, kBlockSize, &index, &offset, qint64(size), 0, &text);
                if (code != 0)
                    fail("engine block upload: " + std::to_string(code) + " " + text.toStdString());
            });
        };
        if (runs("engine-blocks")) {
            engineBlocks.keepBest(engineBlockRun("engine-blocks-" + round, wholeMd5));
            check("block engine-blocks-" + round);
        }
        if (runs("engine-blocks-hashing")) {
            engineBlocksHashing.keepBest(engineBlockRun("engine-blocks-hashing-" + round, std::string()));
            check("block engine-blocks-hashing-" + round);
        }

        if (runs("plain-blocks")) {
            plainBlocks.keepBest(costOf(RUSAGE_SELF, [&] {
                CURL *curl = plainHandle();
                const std::string uuid = "plain-blocks-" + round;
                for (size_t i = 0; i < blocks.size(); ++i) {
                    const char *state = i + 1 == blocks.size() ? "finished" : i == 0 ? "start" : "up";
                    const std::string url = standIns.blockUrl + "?uuid=" + uuid + "&part_md5=" + blocks[i].md5
                                            + "&file_md5=" + wholeMd5 + "&upload_key=" + uuid
                                            + "&type=kx6&state=" + state;
                    char name[32];
                    std::snprintf(name, sizeof name, "%04zu.part", i);
                    postForm(curl, fd, url, "file", blocks[i], name, nullptr, "", "errcode");
                }
                curl_easy_cleanup(curl);
            }));
            check("block plain-blocks-" + round);
        }
    }
    close(fd);
    std::remove(input.c_str());
    const std::string problem = standIns.ask("problems");
    if (problem != "-")
        fail("a stand-in found a problem: " + problem);

    const double mb = double(size) / 1e6;
    std::printf("file size %lld MiB, best of %d rounds; CPU is the client's (user + system)\n", (long long)mib, rounds);
    printWay("curl -T whole file", mb, whole, nullptr);
    printWay("plain curl, flow parts", mb, plainFlow, nullptr);
    printWay("engine, flow parts", mb, engineFlow, &plainFlow);
    printWay("plain curl, 5 MiB blocks", mb, plainBlocks, nullptr);
    printWay("engine, 5 MiB blocks", mb, engineBlocks, &plainBlocks);
    printWay("  whole-file digest read", mb, engineBlocksHashing, &plainBlocks);
    std::printf("MD5 of the whole file once: CPU %.3f s (each piece's digest is the engine's to take; the\n"
                "plain curl runs were handed theirs)\n",
                digestCost.cpu);
    std::printf("writing and deleting every piece as a file once: CPU %.3f s (the protocol's part files)\n",
                partFilesCost.cpu);
    // What no engine of this protocol can go below: sending as plain curl does, plus the
    // digest of every byte, plus the part files.
    auto floorLine = [&](const char *what, const Cost &plain, const Cost &engineCost) {
        if (plain.seconds >= 1e29 || engineCost.seconds >= 1e29)
            return;
        const double bound = plain.cpu + digestCost.cpu + partFilesCost.cpu;
        std::printf("%s: floor (plain curl + MD5 + part files) CPU %.3f s = %.2f x plain curl; engine %.2f x the "
                    "floor\n",
                    what, bound, bound / plain.cpu, engineCost.cpu / bound);
    };
    floorLine("flow parts", plainFlow, engineFlow);
    floorLine("5 MiB blocks", plainBlocks, engineBlocks);
    return 0;
}
