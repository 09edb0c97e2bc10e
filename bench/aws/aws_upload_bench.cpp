// Upload throughput of the object-storage client (AwsLib: multipart, 5 threads, signed
// payloads, size check) against one plain libcurl PUT of the same file to the same server, in
// one run. The server is a local s3rver (node), so the figures measure the client's own
// overhead on loopback rather than a network.
//
// A fourth way sends the very part requests of AwsLib's multipart upload (same part size, same
// number of threads, create, parts, complete) with plain libcurl reading the file, unsigned:
// the client-side anchor of the multipart figure, since s3rver's own joining of the parts
// keeps every multipart client below a plain PUT.
//
// AwsLib's multipart upload runs twice: hashing each part itself before sending it, and with
// the parts' SHA-256 handed over, as the encryption writer takes them in its own pass (here
// they are taken before the clock starts).
//
// A third way, AwsLib with multipart switched off (one signed PUT), tells the client's own
// cost (payload hashing, signing, the HEAD check) apart from that of the multipart exchange
// and of the server joining the parts. It runs twice too: hashing the file itself before
// sending, and with the file's SHA-256 handed over.
//
// Every stored object is read back after its run and must have the file's SHA-256.
//
// Usage: aws_upload_bench [size in MiB, default 256] [rounds, default 3] [folder, default $TMPDIR or /tmp]
// Prints MB/s per way (best of the rounds) and AwsLib's ratio to the plain PUT.
#include "AwsLib/awslib.h"
#include "AwsLib/awsnames.h"
#include "AwsLib/sigv4.h"
#include "AwsLib/transfer.h"

#include "s3rver.h"

#include "bridge/bridge.h"
#include <curl/curl.h>

#include <strings.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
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
    std::vector<unsigned long long> block(1 << 17); // 1 MiB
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

bool readWhole(const std::string &path, std::string *out)
{
    FILE *in = std::fopen(path.c_str(), "rb");
    if (!in)
        return false;
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0)
        out->append(buffer, n);
    const bool ok = !std::ferror(in);
    std::fclose(in);
    return ok;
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

size_t keepBody(char *data, size_t size, size_t count, void *out)
{
    static_cast<std::string *>(out)->append(data, size * count);
    return size * count;
}

size_t keepEtag(char *data, size_t size, size_t count, void *out)
{
    const std::string line(data, size * count);
    if (line.size() > 5 && strncasecmp(line.c_str(), "etag:", 5) == 0) {
        std::string v = line.substr(5);
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
            v.erase(0, 1);
        while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' '))
            v.pop_back();
        *static_cast<std::string *>(out) = v;
    }
    return size * count;
}

std::string between(const std::string &text, const std::string &open, const std::string &close)
{
    const size_t b = text.find(open);
    if (b == std::string::npos)
        return std::string();
    const size_t e = text.find(close, b + open.size());
    return e == std::string::npos ? std::string() : text.substr(b + open.size(), e - b - open.size());
}

// A plain libcurl request on the given handle (kept by the caller, so a thread's parts share a
// connection as AwsLib's do). body null: POST of text, else PUT of the file range.
bool plainRequest(CURL *curl, const std::string &url, bool sign, const std::string *text, FILE *in, long long size,
                  std::string *reply, std::string *etag)
{
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_slist *headers = curl_slist_append(nullptr, "Expect:");
    if (in) {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
        curl_easy_setopt(curl, CURLOPT_READDATA, in);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    } else {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text->size()));
        headers = curl_slist_append(headers, "Content-Type: application/xml");
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keepBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, reply);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, keepEtag);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, etag);
    if (sign) {
        curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, "aws:amz:cn:s3");
        curl_easy_setopt(curl, CURLOPT_USERPWD, "S3RVER:S3RVER");
    }
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    if (rc != CURLE_OK || status != 200) {
        std::fprintf(stderr, "plain multipart request: %s, HTTP %ld\n", curl_easy_strerror(rc), status);
        return false;
    }
    return true;
}

// Create, the parts on `threads` threads (each taking the next part number), complete.
bool plainMultipart(const std::string &url, const std::string &path, long long bytes, long long partSize, int threads,
                    bool sign)
{
    CURL *main = curl_easy_init();
    std::string reply, etag;
    const std::string empty;
    bool ok = plainRequest(main, url + "?uploads", sign, &empty, nullptr, 0, &reply, &etag);
    const std::string uploadId = between(reply, "<UploadId>", "</UploadId>");
    if (!ok || uploadId.empty()) {
        curl_easy_cleanup(main);
        return false;
    }
    const int parts = static_cast<int>((bytes + partSize - 1) / partSize);
    std::vector<std::string> etags(static_cast<size_t>(parts));
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            CURL *curl = curl_easy_init();
            FILE *in = std::fopen(path.c_str(), "rb");
            for (int i = next++; i < parts && in && !failed; i = next++) {
                const long long offset = static_cast<long long>(i) * partSize;
                const long long size = std::min(partSize, bytes - offset);
                std::string body, tag;
                if (fseeko(in, offset, SEEK_SET) != 0
                    || !plainRequest(curl, url + "?partNumber=" + std::to_string(i + 1) + "&uploadId=" + uploadId, sign,
                                     nullptr, in, size, &body, &tag)
                    || tag.empty())
                    failed = true;
                etags[static_cast<size_t>(i)] = tag;
            }
            if (!in)
                failed = true;
            else
                std::fclose(in);
            curl_easy_cleanup(curl);
        });
    }
    for (auto &t : pool)
        t.join();
    if (failed) {
        curl_easy_cleanup(main);
        return false;
    }
    std::string xml = "<CompleteMultipartUpload>";
    for (int i = 0; i < parts; ++i)
        xml += "<Part><PartNumber>" + std::to_string(i + 1) + "</PartNumber><ETag>" + etags[static_cast<size_t>(i)]
               + "</ETag></Part>";
    xml += "</CompleteMultipartUpload>";
    reply.clear();
    ok = plainRequest(main, url + "?uploadId=" + uploadId, sign, &xml, nullptr, 0, &reply, &etag)
         && reply.find("<Error>") == std::string::npos;
    curl_easy_cleanup(main);
    return ok;
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Wall-clock seconds of a run, -1 when it failed; *cpu (when given) gets this process's CPU
// seconds over the run: the client's alone, since the storage server is a process of its own.
double secondsOf(const std::function<bool()> &run, double *cpu = nullptr)
{
    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (!run())
        return -1;
    if (cpu)
        *cpu = cpuSeconds() - cpu0;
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
    AwsLib::setProxyHook([] { return std::string(); }); // wired as the program does, no proxy chosen
    std::string fileHash;
    double hashCpu = 0; // SHA-256 of every byte once: the signing's share of the client's work
    AwsLib::PartSha256 partHashes;
    {
        std::string whole;
        if (!readWhole(path, &whole)) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        const double cpu0 = cpuSeconds();
        fileHash = kxaws::sha256Hex(whole);
        hashCpu = cpuSeconds() - cpu0;
        partHashes.partSize = AwsLib::partSize();
        partHashes.fileSize = whole.size();
        for (size_t offset = 0; offset < whole.size(); offset += partHashes.partSize)
            partHashes.hex.push_back(
                kxaws::sha256Hex(whole.data() + offset, std::min<size_t>(partHashes.partSize, whole.size() - offset)));
    }
    // The stored object must be the file.
    const auto stored = [&](const std::string &key) {
        std::string data;
        long status = 0;
        if (!server.getObject(kBucket, key, &data, &status) || kxaws::sha256Hex(data) != fileHash) {
            std::fprintf(stderr, "the stored %s is not the file (HTTP %ld, %zu bytes)\n", key.c_str(), status,
                         data.size());
            return false;
        }
        return true;
    };
    bool sign = false;
    double bestAws = 0, bestAwsKnown = 0, bestSingle = 0, bestKnown = 0, bestCurl = 0, bestParts = 0;
    double bestAwsCpu = 1e30, bestAwsKnownCpu = 1e30, bestPartsCpu = 1e30;
    for (int round = 0; round < rounds; ++round) {
        const std::string suffix = std::to_string(round);
        const auto awsUpload = [&](const std::string &key, bool knownHash) {
            AwsLib client;
            client.init(false, server.url(), kBucket, kxtest::S3rver::accessKey(), kxtest::S3rver::secretKey(),
                        "bench-session-token");
            if (knownHash ? client.upload(key, path, fileHash, partHashes) : client.upload(key, path))
                return true;
            std::fprintf(stderr, "AwsLib: %s\n", client.lastError().c_str());
            return false;
        };
        kxaws::setTransferSizes(0, 0);
        double awsCpu = 0, awsKnownCpu = 0, partsCpu = 0;
        const double aws = secondsOf([&] { return awsUpload("aws-" + suffix + ".bin", false); }, &awsCpu);
        if (aws < 0 || !stored("aws-" + suffix + ".bin"))
            return 1;
        const double awsKnown =
            secondsOf([&] { return awsUpload("aws-parts-known-" + suffix + ".bin", true); }, &awsKnownCpu);
        if (awsKnown < 0 || !stored("aws-parts-known-" + suffix + ".bin"))
            return 1;
        kxaws::setTransferSizes(0, static_cast<uint64_t>(bytes) + 1);
        const double single = secondsOf([&] { return awsUpload("aws-single-" + suffix + ".bin", false); });
        if (single < 0 || !stored("aws-single-" + suffix + ".bin"))
            return 1;
        const double known = secondsOf([&] { return awsUpload("aws-known-" + suffix + ".bin", true); });
        if (known < 0 || !stored("aws-known-" + suffix + ".bin"))
            return 1;
        kxaws::setTransferSizes(0, 0);
        const std::string url = server.url() + "/" + kBucket + "/curl-" + suffix + ".bin";
        double put = secondsOf([&] { return plainPut(url, path, bytes, sign); });
        if (put < 0 && !sign) {
            sign = true;
            put = secondsOf([&] { return plainPut(url, path, bytes, sign); });
        }
        const std::string partsUrl = server.url() + "/" + kBucket + "/curl-parts-" + suffix + ".bin";
        const double parts = secondsOf(
            [&] {
                return plainMultipart(partsUrl, path, bytes, static_cast<long long>(kxaws::transferPartSize()),
                                      kxaws::kExecutorThreads, sign);
            },
            &partsCpu);
        if (put < 0 || parts < 0 || !stored("curl-" + suffix + ".bin") || !stored("curl-parts-" + suffix + ".bin"))
            return 1;
        const double mbAws = bytes / aws / 1e6, mbSingle = bytes / single / 1e6, mbCurl = bytes / put / 1e6;
        const double mbParts = bytes / parts / 1e6, mbKnown = bytes / known / 1e6;
        const double mbAwsKnown = bytes / awsKnown / 1e6;
        std::printf("round %d: AwsLib %8.1f MB/s (CPU %.3f s; hashes known %8.1f MB/s, CPU %.3f s)   plain parts "
                    "%8.1f MB/s (CPU %.3f s)   AwsLib one PUT %8.1f MB/s (hash known %8.1f)   plain PUT%s %8.1f MB/s\n",
                    round + 1, mbAws, awsCpu, mbAwsKnown, awsKnownCpu, mbParts, partsCpu, mbSingle, mbKnown,
                    sign ? " (signed)" : "", mbCurl);
        bestAwsCpu = std::min(bestAwsCpu, awsCpu);
        bestAwsKnownCpu = std::min(bestAwsKnownCpu, awsKnownCpu);
        bestAwsKnown = std::max(bestAwsKnown, mbAwsKnown);
        bestPartsCpu = std::min(bestPartsCpu, partsCpu);
        std::fflush(stdout);
        bestKnown = std::max(bestKnown, mbKnown);
        bestParts = std::max(bestParts, mbParts);
        bestAws = std::max(bestAws, mbAws);
        bestSingle = std::max(bestSingle, mbSingle);
        bestCurl = std::max(bestCurl, mbCurl);
    }
    AwsLib::shutdownSdk();

    std::printf("\n%lld MiB to s3rver on loopback, best of %d:\n", mib, rounds);
    std::printf("  AwsLib (multipart, 5 threads, signed payload, HEAD check) %8.1f MB/s\n", bestAws);
    std::printf("  the same with the parts' SHA-256 handed over                %8.1f MB/s\n", bestAwsKnown);
    std::printf("  AwsLib, multipart off (one signed PUT, HEAD check)          %8.1f MB/s\n", bestSingle);
    std::printf("  the same with the file's SHA-256 handed over                %8.1f MB/s\n", bestKnown);
    std::printf("  plain libcurl, the same part requests                       %8.1f MB/s\n", bestParts);
    std::printf("  plain libcurl PUT%-41s %8.1f MB/s\n", sign ? " (SigV4 by libcurl)" : "", bestCurl);
    std::printf("  ratio AwsLib / plain parts %.2f (with the parts' hashes handed over: %.2f)\n", bestAws / bestParts,
                bestAwsKnown / bestParts);
    std::printf("  client CPU: AwsLib multipart %.3f s (hashes handed over %.3f s), plain parts %.3f s; SHA-256 of\n"
                "  the whole file once %.3f s (signed payloads: every part's hash goes in its signed header, so it\n"
                "  is taken before the part is sent unless the caller hands it over)\n",
                bestAwsCpu, bestAwsKnownCpu, bestPartsCpu, hashCpu);
    std::printf("  ratio AwsLib / plain PUT %.2f (multipart off: %.2f, with the hash handed over: %.2f)\n",
                bestAws / bestCurl, bestSingle / bestCurl, bestKnown / bestCurl);

    server.stop();
    bg::ShutdownBridge();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
