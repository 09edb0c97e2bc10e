// Upload throughput of the object-storage client (AwsLib: multipart, 5 threads, signed
// payloads, size check) against one plain libcurl PUT of the same file to the same server, in
// one run. The server is a local s3rver (node), so the figures measure the client's own
// overhead on loopback rather than a network.
//
// A third way, AwsLib with multipart switched off (one signed PUT), tells the client's own
// cost (payload hashing, signing, the HEAD check) apart from that of the multipart exchange
// and of the server joining the parts.
//
// Usage: aws_upload_bench [size in MiB, default 256] [rounds, default 3] [folder, default $TMPDIR or /tmp]
// Prints MB/s per way (best of the rounds) and AwsLib's ratio to the plain PUT.
#include "awslib.h"
#include "transfer.h"

#include "s3rver.h"

#include <bridge.h>
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

const char kBucket[] = "kx-bench";

bool writeFile(const std::string &path, long long bytes)
{
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    // Random bytes, as an encrypted file looks to the storage.
    std::mt19937_64 gen(42);
    std::vector<unsigned long long> block(1 << 17);   // 1 MiB
    bool ok = true;
    for (long long left = bytes; left > 0 && ok;) {
        for (auto &w : block)
            w = gen();
        const size_t n = static_cast<size_t>(std::min<long long>(left, 1 << 20));
        ok = std::fwrite(block.data(), 1, n, out) == n;
        left -= static_cast<long long>(n);
    }
    return std::fclose(out) == 0 && ok;
}

size_t readBody(char *buffer, size_t size, size_t count, void *stream)
{
    return std::fread(buffer, size, count, static_cast<FILE *>(stream));
}

size_t dropBody(char *, size_t size, size_t count, void *)
{
    return size * count;
}

// One PUT of the whole file, unsigned: s3rver takes anonymous writes. Falls back to libcurl's
// own Signature V4 when the server wants a signature.
bool plainPut(const std::string &url, const std::string &path, long long bytes, bool sign)
{
    FILE *in = std::fopen(path.c_str(), "rb");
    if (!in)
        return false;
    CURL *curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(curl, CURLOPT_READDATA, in);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, dropBody);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (sign) {
        curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, "aws:amz:cn:s3");
        curl_easy_setopt(curl, CURLOPT_USERPWD, "S3RVER:S3RVER");
    }
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    std::fclose(in);
    if (rc != CURLE_OK || status != 200) {
        std::fprintf(stderr, "plain PUT: %s, HTTP %ld\n", curl_easy_strerror(rc), status);
        return false;
    }
    return true;
}

double secondsOf(const std::function<bool()> &run)
{
    const auto t0 = std::chrono::steady_clock::now();
    if (!run())
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char **argv)
{
    const long long mib = argc > 1 ? std::atoll(argv[1]) : 256;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const char *tmp = std::getenv("TMPDIR");
    const std::string base = argc > 3 ? argv[3] : (tmp && *tmp ? tmp : "/tmp");
    if (mib <= 0) {
        std::fprintf(stderr, "usage: %s [size in MiB] [rounds] [folder]\n", argv[0]);
        return 2;
    }
    const long long bytes = mib * 1024 * 1024;

    std::string folder = base + "/kx-aws-bench-XXXXXX";
    if (!mkdtemp(&folder[0])) {
        std::perror("mkdtemp");
        return 1;
    }
    // The bridge keeps its settings and log in the private folder, not in the user's.
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    bg::InitBridge(0, nullptr);
    CD->logger()->setEchoToStderr(false);
    curl_global_init(CURL_GLOBAL_DEFAULT);

    const std::string path = folder + "/upload.bin";
    std::printf("generating %lld MiB in %s ...\n", mib, folder.c_str());
    if (!writeFile(path, bytes)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }

    kxtest::S3rver server;
    std::string error;
    if (!server.start({kBucket}, &error)) {
        std::fprintf(stderr, "s3rver: %s\n", error.c_str());
        return 1;
    }

    AwsLib::initSdk();
    bool sign = false;
    double bestAws = 0, bestSingle = 0, bestCurl = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::string suffix = std::to_string(round);
        const auto awsUpload = [&](const std::string &key) {
            AwsLib client;
            client.init(false, server.url(), kBucket, kxtest::S3rver::accessKey(), kxtest::S3rver::secretKey(),
                        "bench-session-token");
            if (client.upload(key, path))
                return true;
            std::fprintf(stderr, "AwsLib: %s\n", client.lastError().c_str());
            return false;
        };
        kxaws::setTransferSizes(0, 0);
        const double aws = secondsOf([&] { return awsUpload("aws-" + suffix + ".bin"); });
        kxaws::setTransferSizes(0, static_cast<uint64_t>(bytes) + 1);
        const double single = secondsOf([&] { return awsUpload("aws-single-" + suffix + ".bin"); });
        kxaws::setTransferSizes(0, 0);
        const std::string url = server.url() + "/" + kBucket + "/curl-" + suffix + ".bin";
        double put = secondsOf([&] { return plainPut(url, path, bytes, sign); });
        if (put < 0 && !sign) {
            sign = true;
            put = secondsOf([&] { return plainPut(url, path, bytes, sign); });
        }
        if (aws < 0 || single < 0 || put < 0)
            return 1;
        const double mbAws = bytes / aws / 1e6, mbSingle = bytes / single / 1e6, mbCurl = bytes / put / 1e6;
        std::printf("round %d: AwsLib %8.1f MB/s   AwsLib one PUT %8.1f MB/s   plain PUT%s %8.1f MB/s\n",
                    round + 1, mbAws, mbSingle, sign ? " (signed)" : "", mbCurl);
        bestAws = std::max(bestAws, mbAws);
        bestSingle = std::max(bestSingle, mbSingle);
        bestCurl = std::max(bestCurl, mbCurl);
    }
    AwsLib::shutdownSdk();

    std::printf("\n%lld MiB to s3rver on loopback, best of %d:\n", mib, rounds);
    std::printf("  AwsLib (multipart, 5 threads, signed payload, HEAD check) %8.1f MB/s\n", bestAws);
    std::printf("  AwsLib, multipart off (one signed PUT, HEAD check)          %8.1f MB/s\n", bestSingle);
    std::printf("  plain libcurl PUT%-41s %8.1f MB/s\n", sign ? " (SigV4 by libcurl)" : "", bestCurl);
    std::printf("  ratio AwsLib / plain PUT %.2f (multipart off: %.2f)\n", bestAws / bestCurl, bestSingle / bestCurl);

    server.stop();
    bg::ShutdownBridge();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
