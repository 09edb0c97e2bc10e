// Throughput of the upload engine against two anchors in the same run, on loopback:
//   - the client anchor: plain libcurl sending the very same requests (same forms, names,
//     digests and query members; the digests worked out before the clock starts), one request
//     after the other on one reused handle, as a curl command given several addresses would;
//   - the protocol anchor: `curl -T` of the whole file, run as a process, to the same stand-in.
// Both ways of the engine are measured: flow parts of 2 MiB (uploadSplit) and blocks of 5 MiB
// (uploadBlocks); blocks twice: with the whole-file digest handed over as the ordinary-course
// job hands the one it took of the file it encrypted (the anchor, too, has it before the clock
// starts), and without, when the engine reads the whole file for it before the first block.
// After every run the stand-in must hold the file byte for byte.
// Usage: upload_bench [size in MiB, default 256] [folder, default /tmp] [rounds, default 3]
// Prints MB/s per way (best of the rounds) and the ratios.
#include "../common/runprogram.h"
#include "upload.h"
#include "uploadenv.h"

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
#include <spawn.h>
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

double secondsOf(const std::function<void()> &run)
{
    const auto t0 = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Piece {
    const char *data;
    size_t size;
    std::string md5;
};

std::vector<Piece> cut(const std::string &file, size_t pieceSize)
{
    std::vector<Piece> pieces;
    for (size_t at = 0; at < file.size(); at += pieceSize) {
        const size_t n = std::min(pieceSize, file.size() - at);
        pieces.push_back({file.data() + at, n, kxtest::md5Hex(file.substr(at, n))});
    }
    return pieces;
}

// One plain libcurl form POST on the reused handle; the reply must say the piece was taken.
void postForm(CURL *curl, const std::string &url, const char *fileField, const Piece &piece,
              const std::string &fileName, const char *textField, const std::string &text,
              const char *codeMember)
{
    curl_mime *mime = curl_mime_init(curl);
    curl_mimepart *part = curl_mime_addpart(mime);
    curl_mime_name(part, fileField);
    curl_mime_data(part, piece.data, piece.size);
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
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                     +[](char *d, size_t s, size_t n, void *u) {
                         static_cast<std::string *>(u)->append(d, s * n);
                         return s * n;
                     });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_mime_free(mime);
    if (rc != CURLE_OK || status != 200 ||
        reply.find("\"" + std::string(codeMember) + "\":0") == std::string::npos)
        fail("plain request refused: " + std::to_string(rc) + " " + std::to_string(status) + " " +
             reply);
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


} // namespace

int main(int argc, char **argv)
{
    const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 256;
    const std::string folder = argc > 2 ? argv[2] : "/tmp";
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    const size_t size = size_t(mib) * 1024 * 1024;
    const std::string input = folder + "/kx-upload-bench-" + std::to_string(getpid()) + ".bin";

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
    const std::string wholeMd5 = kxtest::md5Hex(content);
    const auto parts = cut(content, kxtest::FlowServer::kPartSize);
    const auto blocks = cut(content, size_t(kBlockSize));

    curl_global_init(CURL_GLOBAL_DEFAULT);
    kxtest::FlowServer flow;
    kxtest::BlockService blockService;
    std::string error;
    if (!flow.start(&error) || !blockService.start(&error))
        fail("stand-in: " + error);
    UploadEnv::setUploadServiceAddressHook([&] { return blockService.uploadUrl(); });
    UploadEnv::setSystemProxyServerHook([] { return std::string(); });
    UploadEnv::setChosenProxyHook([] { return std::string(); });
    share::UpLoad engine;

    auto checkFlow = [&](const std::string &name) {
        const auto got = flow.file(name);
        if (!got || *got != content)
            fail("the flow server did not rebuild " + name + " byte for byte");
    };
    auto checkBlocks = [&](const std::string &uuid) {
        const auto got = blockService.upload(uuid);
        if (!got || got->data != content)
            fail("the block service did not rebuild " + uuid + " byte for byte");
    };

    double engineFlow = 1e30, plainFlow = 1e30, engineBlocks = 1e30, plainBlocks = 1e30,
           whole = 1e30, engineBlocksHashing = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const std::string round = std::to_string(r);

        whole = std::min(whole, secondsOf([&] {
            if (!bench::runProgram({"curl", "-s", "-f", "-H", "Expect:", "-T", input,
                                    flow.baseUrl() + "/whole-" + round}, 1))
                fail("curl -T failed");
        }));
        const auto raw = flow.rawUploads();
        if (raw.empty() || raw.back().size != size || raw.back().md5 != wholeMd5)
            fail("the whole-file PUT did not arrive byte for byte");

        engineFlow = std::min(engineFlow, secondsOf([&] {
            BenchFile f;
            f.path = input;
            f.url = flow.uploadUrl();
            f.name = "engine-" + round;
            int index = 0;
            QString text;
            const int code = engine.uploadSplit(&f, &index, &text, 0, "engine-flow-" + round);
            if (code != 0)
                fail("engine flow upload: " + std::to_string(code) + " " + text.toStdString());
        }));
        checkFlow("engine-flow-" + round);

        plainFlow = std::min(plainFlow, secondsOf([&] {
            CURL *curl = plainHandle();
            const std::string prefix = "plain-flow-" + round;
            for (size_t i = 0; i < parts.size(); ++i)
                postForm(curl, flow.uploadUrl(), "file1", parts[i],
                         prefix + "." + std::to_string(parts.size()) + "-" + std::to_string(i + 1) +
                             "_part",
                         "file1_md5", parts[i].md5, "errid");
            curl_easy_cleanup(curl);
        }));
        checkFlow("plain-flow-" + round);

        auto engineBlockRun = [&](const std::string &uuid, const std::string &known) {
            return secondsOf([&] {
                BenchFile f;
                f.path = input;
                f.name = uuid;
                f.uuid = uuid;
                f.wholeMd5 = known;
                int index = 0;
                qint64 offset = 0;
                QString text;
                const int code =
                    engine.uploadBlocks(&f, kBlockSize, &index, &offset, qint64(size), 0, &text);
                if (code != 0)
                    fail("engine block upload: " + std::to_string(code) + " " + text.toStdString());
            });
        };
        engineBlocks = std::min(engineBlocks, engineBlockRun("engine-blocks-" + round, wholeMd5));
        checkBlocks("engine-blocks-" + round);
        engineBlocksHashing =
            std::min(engineBlocksHashing, engineBlockRun("engine-blocks-hashing-" + round, std::string()));
        checkBlocks("engine-blocks-hashing-" + round);

        plainBlocks = std::min(plainBlocks, secondsOf([&] {
            CURL *curl = plainHandle();
            const std::string uuid = "plain-blocks-" + round;
            for (size_t i = 0; i < blocks.size(); ++i) {
                const char *state = i + 1 == blocks.size() ? "finished" : i == 0 ? "start" : "up";
                const std::string url = blockService.uploadUrl() + "?uuid=" + uuid +
                                        "&part_md5=" + blocks[i].md5 + "&file_md5=" + wholeMd5 +
                                        "&upload_key=" + uuid + "&type=kx6&state=" + state;
                char name[32];
                std::snprintf(name, sizeof name, "%04zu.part", i);
                postForm(curl, url, "file", blocks[i], name, nullptr, "", "errcode");
            }
            curl_easy_cleanup(curl);
        }));
        checkBlocks("plain-blocks-" + round);
    }
    std::remove(input.c_str());
    if (!flow.problems().empty() || !blockService.problems().empty())
        fail("a stand-in found a problem: " +
             (flow.problems().empty() ? blockService.problems() : flow.problems()).front());

    const double mb = double(size) / 1e6;
    std::printf("file size                 %lld MiB, best of %d rounds\n", (long long)mib, rounds);
    std::printf("curl -T whole file        %8.1f MB/s   (process)\n", mb / whole);
    std::printf("plain curl, flow parts    %8.1f MB/s   ratio to curl -T %.2f\n", mb / plainFlow,
                whole / plainFlow);
    std::printf("engine, flow parts        %8.1f MB/s   ratio to plain curl %.2f   to curl -T %.2f\n",
                mb / engineFlow, plainFlow / engineFlow, whole / engineFlow);
    std::printf("plain curl, 5 MiB blocks  %8.1f MB/s   ratio to curl -T %.2f\n", mb / plainBlocks,
                whole / plainBlocks);
    std::printf("engine, 5 MiB blocks      %8.1f MB/s   ratio to plain curl %.2f   to curl -T %.2f\n",
                mb / engineBlocks, plainBlocks / engineBlocks, whole / engineBlocks);
    std::printf("  the same, whole-file    %8.1f MB/s   ratio to plain curl %.2f   to curl -T %.2f\n"
                "  digest read by the engine\n",
                mb / engineBlocksHashing, plainBlocks / engineBlocksHashing, whole / engineBlocksHashing);
    return 0;
}
