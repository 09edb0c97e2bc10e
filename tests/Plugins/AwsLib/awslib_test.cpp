// AwsLib against a real S3 server (s3rver on loopback) behind a proxy that checks every
// Signature V4 and injects faults. One server serves the whole program; each test has its own
// proxy, so the requests it sees are that test's alone.

#include "awstestutil.h"
#include "AwsLib/awslib.h"
#include "AwsLib/awslog.h"
#include "AwsLib/awsnames.h"
#include "AwsLib/s3client.h"
#include "AwsLib/transfer.h"

#include "connect_proxy.h"
#include "s3proxy.h"
#include "s3rver.h"
#include "test_pki.h"

#include "bridge/bridge.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

const char kBucket[] = "kx-bucket";
const char kOtherBucket[] = "kx-other";
// Long and distinctive, so the logging test can search the whole log file for it and find no false
// match.
const char kToken[] = "session-token-that-must-stay-secret-0123456789";
const unsigned long long kMiB = 1024 * 1024;

using awstest::occurrences;
using awstest::readFile;

// Descriptors of this process that refer to the file.
int openDescriptorsOf(const std::string &path)
{
    int n = 0;
    char target[4096];
    // Only descriptors 0 to 1023 are checked. Numbers that are not open fail readlink and are
    // skipped.
    for (int fd = 0; fd < 1024; ++fd) {
        std::string link = "/proc/self/fd/" + std::to_string(fd);
        // readlink writes no terminator, so the returned length builds the string; one byte of the
        // buffer is held back.
        ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
        if (len > 0 && std::string(target, static_cast<size_t>(len)) == path)
            ++n;
    }
    return n;
}

// A client whose progress answer the test chooses; it records what it was told.
class TestClient : public AwsLib {
public:
    // When unset, every progress report answers true and the upload goes on. Returning false asks
    // the client to stop, which the stop tests use.
    std::function<bool(quint64 transferred, quint64 total)> answer;
    // The stop tests expect exactly one call, because the first false answer ends the upload.
    std::atomic<int> calls{0};
    // Set to false if any report goes backwards or exceeds its total; stays true otherwise.
    std::atomic<bool> monotonic{true};
    // Set to false if a report names another key. An empty expectedKey skips the check.
    std::atomic<bool> sameKey{true};
    std::string expectedKey;
    quint64 lastTransferred = 0;
    quint64 lastTotal = 0;

    bool onUploadProgress(const std::string &key, quint64 transferred, quint64 total) override
    {
        ++calls;
        if (!expectedKey.empty() && key != expectedKey)
            sameKey = false;
        if (transferred < lastTransferred || transferred > total)
            monotonic = false;
        lastTransferred = transferred;
        lastTotal = total;
        return answer ? answer(transferred, total) : true;
    }
};

class AwsUpload : public ::testing::Test {
protected:
    // Suite-wide state: the temporary folder, the bridge and one server holding both buckets. Each
    // test then gets its own proxy and log offset in SetUp.
    static void SetUpTestSuite()
    {
        root_ = kxtest::makeTempFolder("aws-test");
        ASSERT_FALSE(root_.empty());
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        unsetenv(kxaws::kCaFileEnv);
        ASSERT_TRUE(bg::InitBridge(0, nullptr));
        CD->logger()->setEchoToStderr(false);
        server_ = new kxtest::S3rver;
        std::string error;
        ASSERT_TRUE(server_->start({kBucket, kOtherBucket}, &error)) << error;
    }

    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
        bg::ShutdownBridge();
        kxtest::removeTree(root_);
    }

    void SetUp() override
    {
        ASSERT_TRUE(server_ && server_->running());
        proxy_.reset(new kxtest::S3Proxy(server_->port(), kxtest::S3rver::secretKey()));
        std::string error;
        ASSERT_TRUE(proxy_->start(&error)) << error;
        // Log offset for logSinceStart, taken after the proxy starts.
        logStart_ = readFile(CD->logger()->filePath()).size();
        // Wired as the program wires it, with no proxy chosen.
        AwsLib::setProxyHook([] { return std::string(); });
    }

    void TearDown() override
    {
        proxy_.reset();
        // Resets the transfer sizes with (0, 0) so that PartSizesAreSettable's sizes do not reach
        // later tests. KnownPartHashes asserts the default part size.
        kxaws::setTransferSizes(0, 0);
        AwsLib::setProxyHook(nullptr);
    }

    // A file of pseudo-random bytes in the suite's folder.
    static std::string makeFile(const std::string &name, size_t size, unsigned seed)
    {
        // Seeded mt19937, so a seed always gives the same bytes; each char is the low 8 bits of
        // one draw. Tests use their own names and seeds, so files never clash.
        std::string data(size, '\0');
        std::mt19937 gen(seed);
        for (auto &c : data)
            c = static_cast<char>(gen());
        std::string path = root_ + "/" + name;
        std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        return path;
    }

    // Always through the test's proxy with the server's keys and kToken. An ASSERT here ends only
    // this helper, not the calling test.
    void initClient(AwsLib &client, const std::string &bucket = kBucket, bool logging = false)
    {
        ASSERT_TRUE(client.init(logging, proxy_->url(), bucket, kxtest::S3rver::accessKey(),
                                kxtest::S3rver::secretKey(), kToken));
    }

    std::string logSinceStart() const { return readFile(CD->logger()->filePath()).substr(logStart_); }

    // Every request the proxy saw must pass its Signature V4 check, carry kToken as the session
    // token, and have that token covered by the signature.
    void expectAllSigned() const
    {
        for (const auto &r : proxy_->requests()) {
            EXPECT_TRUE(r.signatureOk) << r.method << " " << r.target << ": " << r.signatureProblem;
            EXPECT_EQ(r.sessionToken, kToken) << r.method << " " << r.target;
            EXPECT_TRUE(r.tokenSigned) << r.method << " " << r.target;
        }
    }

    // Reads the object through the server object rather than the client, then compares it byte for
    // byte with the local file.
    void expectStored(const std::string &key, const std::string &path) const
    {
        std::string stored;
        long status = 0;
        ASSERT_TRUE(server_->getObject(kBucket, key, &stored, &status)) << "HTTP " << status;
        EXPECT_TRUE(stored == readFile(path)) << "stored object differs from " << path;
    }

    static std::string root_;
    static kxtest::S3rver *server_;
    std::unique_ptr<kxtest::S3Proxy> proxy_;
    size_t logStart_ = 0;
};

std::string AwsUpload::root_;
kxtest::S3rver *AwsUpload::server_ = nullptr;

TEST_F(AwsUpload, SmallFileGoesUpInOneSignedPutAndReadsBackByteExact)
{
    // 300 KiB + 7 = 307207 bytes, the number the size log line must show; a file this size still
    // goes up in one PUT.
    std::string path = makeFile("small.bin", 300 * 1024 + 7, 1);
    TestClient client;
    // A key with non-ASCII text and a space, which must reach both the server and the progress
    // reports unchanged.
    client.expectedKey = "course/第一课 small.kxs";
    initClient(client);
    ASSERT_TRUE(client.upload(client.expectedKey, path)) << client.lastError();
    EXPECT_EQ(client.lastError(), "");
    // Once upload returns, no descriptor to the file is left open.
    EXPECT_EQ(openDescriptorsOf(path), 0);
    expectStored(client.expectedKey, path);

    EXPECT_EQ(proxy_->count("PUT"), 1);
    EXPECT_EQ(proxy_->count("POST"), 0);
    EXPECT_EQ(proxy_->count("HEAD"), 1);
    expectAllSigned();

    // At least one progress report arrived, and the last one reports the whole file against the
    // whole-file total.
    EXPECT_GT(client.calls.load(), 0);
    EXPECT_TRUE(client.monotonic);
    EXPECT_TRUE(client.sameKey);
    EXPECT_EQ(client.lastTransferred, 300u * 1024 + 7);
    EXPECT_EQ(client.lastTotal, 300u * 1024 + 7);

    std::string log = logSinceStart();
    EXPECT_NE(log.find("[TY]: begin init cfg"), std::string::npos);
    EXPECT_NE(log.find("[TY]: Start Upload"), std::string::npos);
    EXPECT_NE(log.find("[TY]: Upload Finished"), std::string::npos);
    EXPECT_NE(log.find("[TY]: upload file size: 307207"), std::string::npos);
    // A clean run logs no retry.
    EXPECT_EQ(log.find("Retry"), std::string::npos);
}

// Before the program wired the proxy the client sends nothing: it cannot know whether the
// user chose a proxy for the upload.
TEST_F(AwsUpload, UploadBeforeTheProxyIsWiredSendsNothing)
{
    std::string path = makeFile("unwired.bin", 4096, 11);
    // Clears the hook the fixture set, so the client cannot learn whether a proxy was chosen.
    AwsLib::setProxyHook(nullptr);
    TestClient client;
    initClient(client);
    EXPECT_FALSE(client.upload("unwired.kxs", path));
    EXPECT_EQ(client.lastError(), AwsLib::notWiredError());
    // Refused before any request: the storage proxy saw nothing, and the error text is in the log.
    EXPECT_TRUE(proxy_->requests().empty());
    EXPECT_NE(logSinceStart().find(AwsLib::notWiredError()), std::string::npos);
}

// The proxy the hook names carries every storage request, read at each request: a client made
// before the choice takes it, and after it is cleared the requests go direct again.
TEST_F(AwsUpload, ChosenProxyCarriesEveryStorageRequest)
{
    kxtest::ConnectProxy tunnel;
    std::string error;
    ASSERT_TRUE(tunnel.start(&error)) << error;
    std::string chosen;
    std::mutex chosenMutex;
    // Guarded by chosenMutex like the writes below. The hook is read at each request, so a change
    // between uploads takes effect.
    AwsLib::setProxyHook([&] {
        std::lock_guard<std::mutex> lock(chosenMutex);
        return chosen;
    });
    std::string path = makeFile("proxied.bin", 200 * 1024, 12);
    TestClient client;
    // The client is initialised before a proxy is chosen, so the choice must be read later, not at
    // init.
    initClient(client);
    {
        std::lock_guard<std::mutex> lock(chosenMutex);
        chosen = "127.0.0.1:" + std::to_string(tunnel.port());
    }
    ASSERT_TRUE(client.upload("proxied.kxs", path)) << client.lastError();
    expectStored("proxied.kxs", path);
    // At least one tunnel opened, and every tunnel went to the storage proxy's host and port.
    EXPECT_GE(tunnel.tunnels(), 1);
    for (const std::string &target : tunnel.targets())
        EXPECT_EQ(target, proxy_->hostPort());
    const int requests = int(proxy_->requests().size());
    // Requests still reach the storage proxy through the tunnel, and the proxy records them.
    EXPECT_GE(requests, 2); // the PUT and the size check

    {
        std::lock_guard<std::mutex> lock(chosenMutex);
        chosen.clear();
    }
    const int before = tunnel.tunnels();
    ASSERT_TRUE(client.upload("direct.kxs", path)) << client.lastError();
    // With the choice cleared, no new tunnel opens: the second upload goes direct, and the tunnel
    // never refused a connection.
    EXPECT_EQ(tunnel.tunnels(), before);
    EXPECT_EQ(tunnel.refused(), 0);
}

TEST_F(AwsUpload, LargeFileGoesUpInParallelPartsAndReadsBackByteExact)
{
    // 12 MiB + 123 bytes goes up in three parts: one create (POST ?uploads), three part PUTs and
    // one complete (POST ?uploadId=), then one HEAD.
    std::string path = makeFile("large.bin", 12 * kMiB + 123, 2);
    TestClient client;
    initClient(client);
    ASSERT_TRUE(client.upload("large.kxs", path)) << client.lastError();
    expectStored("large.kxs", path);

    EXPECT_EQ(proxy_->count("POST", "?uploads"), 1);
    // The '&' after the number keeps partNumber=1 from also matching parts 10 to 19.
    EXPECT_EQ(proxy_->count("PUT", "partNumber=1&"), 1);
    EXPECT_EQ(proxy_->count("PUT", "partNumber=2&"), 1);
    EXPECT_EQ(proxy_->count("PUT", "partNumber=3&"), 1);
    EXPECT_EQ(proxy_->count("PUT"), 3);
    EXPECT_EQ(proxy_->count("POST", "?uploadId="), 1);
    EXPECT_EQ(proxy_->count("HEAD"), 1);
    // No DELETE: a multipart upload that succeeds is never aborted.
    EXPECT_EQ(proxy_->count("DELETE"), 0);
    expectAllSigned();
    EXPECT_TRUE(client.monotonic);
    EXPECT_EQ(client.lastTransferred, 12 * kMiB + 123);
}

// A caller that took the file's SHA-256 while writing it hands it over: a single PUT is signed
// with it as given (the proxy checks it against the body), a multipart upload without the
// parts' hashes still hashes each part, and anything but 64 hex digits fails before a request.
TEST_F(AwsUpload, KnownPayloadHashIsSignedAsGiven)
{
    std::string small = makeFile("known-hash.bin", 300 * 1024 + 3, 21);
    std::string large = makeFile("known-hash-large.bin", 6 * kMiB + 5, 22);
    std::string smallHash = kxaws::sha256Hex(readFile(small));
    for (char &c : smallHash)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c))); // either case is taken
    const std::string largeHash = kxaws::sha256Hex(readFile(large));
    const std::string otherHash = kxaws::sha256Hex(std::string("not the file"));
    struct Case {
        const char *what;
        std::string path, hash;
        bool ok;
        int puts;
        const char *error;
    } cases[] = {
        {"single PUT, right hash", small, smallHash, true, 1, ""},
        {"multipart, whole-file hash", large, largeHash, true, 2, ""},
        // Well formed but not the file's: sent as given, so the storage refuses every attempt.
        {"single PUT, another file's hash", small, otherHash, false, 1 + kxaws::kUploadRetries, ""},
        {"too short", small, smallHash.substr(1), false, 0, "payload SHA-256 is not 64 hex digits !"},
        {"not hex", small, std::string(64, 'g'), false, 0, "payload SHA-256 is not 64 hex digits !"},
        {"empty", small, "", false, 0, "payload SHA-256 is not 64 hex digits !"},
    };
    // Every case shares one proxy, so counts are taken as differences from before the case, and
    // each case uses its own key.
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // PUTs before this case; the case's own PUTs are compared with puts.
        const int putsBefore = proxy_->count("PUT");
        const std::string key = "known-hash-" + std::to_string(n++) + ".kxs";
        TestClient client;
        initClient(client);
        // The third argument is the whole file's SHA-256 as hex. A malformed hash fails before any
        // request, so puts is 0 for those cases.
        EXPECT_EQ(client.upload(key, c.path, c.hash), c.ok) << client.lastError();
        EXPECT_EQ(proxy_->count("PUT") - putsBefore, c.puts);
        if (c.ok) {
            expectStored(key, c.path);
            expectAllSigned();
        } else {
            // An empty expected error matches any text, because find("") returns 0.
            EXPECT_NE(client.lastError().find(c.error), std::string::npos) << client.lastError();
        }
    }
}

namespace {

// The SHA-256 of each consecutive piece of partSize bytes of data, the last one shorter.
std::vector<std::string> partHashesOf(const std::string &data, size_t partSize)
{
    // Hashes each slice of partSize bytes in turn. For 10 bytes and a partSize of 4, it hashes
    // bytes 0-3, 4-7 and 8-9; empty data gives no hashes.
    std::vector<std::string> hashes;
    for (size_t offset = 0; offset < data.size(); offset += partSize)
        hashes.push_back(kxaws::sha256Hex(data.substr(offset, partSize)));
    return hashes;
}

} // namespace

// A caller that took the parts' SHA-256 while writing the file hands them over too: each part
// is then signed with its own as given (the proxy checks each against the body that came). A
// list taken for other pieces than the upload's parts is not used, so that no part is signed
// with a hash of other bytes: every list of that kind below holds wrong hashes only, and the
// upload still goes through, its parts hashed here.
TEST_F(AwsUpload, KnownPartHashesAreSignedAsGivenWhenTheyFitTheParts)
{
    // Relies on the default part size, which TearDown restores after any test that changed it.
    const uint64_t part = AwsLib::partSize();
    ASSERT_EQ(part, kxaws::kDefaultPartSize);
    // part + 7 bytes give two parts, the second only 7 bytes long.
    const std::string path = makeFile("known-parts.bin", part + 7, 23);
    const std::string data = readFile(path);
    const std::string whole = kxaws::sha256Hex(data);
    // PartSha256 holds the part size, the file size and one hex hash per part. Each case below
    // that differs from the upload in one of these is not used.
    AwsLib::PartSha256 right{part, data.size(), partHashesOf(data, part)};
    for (char &c : right.hex[1])
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c))); // either case is taken
    // Two well-formed hashes of other bytes.
    const std::vector<std::string> others = partHashesOf(std::string(2 * part, 'x'), part);
    AwsLib::PartSha256 notMalformed = right;
    // Right shape, but one entry is not hex; this is refused before any request even though the
    // list fits the parts.
    notMalformed.hex[0] = std::string(64, 'g');
    struct Case {
        const char *what;
        AwsLib::PartSha256 parts;
        bool ok;
        int puts;
        const char *error;
    } cases[] = {
        {"the parts' hashes", right, true, 2, ""},
        // The right shape but not these bytes: sent as given, so the storage refuses the parts
        // on every attempt.
        {"hashes of other bytes", {part, data.size(), others}, false, 2 * (1 + kxaws::kUploadRetries), ""},
        {"another part size", {part + 1, data.size(), others}, true, 2, ""},
        {"another file size", {part, data.size() + 1, others}, true, 2, ""},
        {"a hash too few", {part, data.size(), {others[0]}}, true, 2, ""},
        {"a hash too many", {part, data.size(), {others[0], others[1], others[0]}}, true, 2, ""},
        {"no hashes", {part, data.size(), {}}, true, 2, ""},
        {"not hex", notMalformed, false, 0, "part SHA-256 is not 64 hex digits !"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int putsBefore = proxy_->count("PUT");
        // Only this case's requests are inspected, from this index onward.
        const size_t requestsBefore = proxy_->requests().size();
        const std::string key = "known-parts-" + std::to_string(n++) + ".kxs";
        TestClient client;
        initClient(client);
        // Every case passes the right whole-file hash, so only the part hashes differ between
        // cases.
        EXPECT_EQ(client.upload(key, path, whole, c.parts), c.ok) << client.lastError();
        EXPECT_EQ(proxy_->count("PUT") - putsBefore, c.puts);
        const std::vector<kxtest::ProxiedRequest> seen = proxy_->requests();
        for (size_t i = requestsBefore; i < seen.size(); ++i) {
            if (seen[i].method != "PUT")
                continue;
            // A list that is used and wrong fails the proxy's signature check on every PUT. The
            // right list, or one that is not used, passes on every PUT. A malformed list sends no
            // PUT, so the loop checks nothing.
            EXPECT_EQ(seen[i].signatureOk, c.ok) << seen[i].target << ": " << seen[i].signatureProblem;
        }
        if (c.ok)
            expectStored(key, path);
        else
            EXPECT_NE(client.lastError().find(c.error), std::string::npos) << client.lastError();
    }
}

TEST_F(AwsUpload, PartSizesAreSettable)
{
    // With 5 MiB parts, a 6 MiB file goes up as a 5 MiB part and a 1 MiB part, so two PUTs.
    kxaws::setTransferSizes(5 * kMiB, 1 * kMiB);
    std::string path = makeFile("two-parts.bin", 6 * kMiB, 3);
    TestClient client;
    initClient(client);
    ASSERT_TRUE(client.upload("two-parts.kxs", path)) << client.lastError();
    expectStored("two-parts.kxs", path);
    EXPECT_EQ(proxy_->count("PUT"), 2);
}

TEST_F(AwsUpload, FailedPutSucceedsOnTheFirstRetry)
{
    // Only the very first PUT fails: one retry succeeds, and progress still never goes backwards
    // across the retry.
    proxy_->failRequests("PUT", "", 500, "InternalError", 1);
    std::string path = makeFile("retry.bin", 64 * 1024, 4);
    TestClient client;
    initClient(client);
    ASSERT_TRUE(client.upload("retry.kxs", path)) << client.lastError();
    expectStored("retry.kxs", path);
    EXPECT_EQ(proxy_->count("PUT"), 2);
    EXPECT_TRUE(client.monotonic);

    std::string log = logSinceStart();
    EXPECT_EQ(occurrences(log, "[TY]: Retry Upload\""), 1);
    EXPECT_EQ(occurrences(log, "[TY]: Retry Upload Finished\""), 1);
}

TEST_F(AwsUpload, RetryOfAMultipartUploadSendsOnlyTheFailedPart)
{
    // Part 2 fails once. Only that part is sent again, parts 1 and 3 go once each, and progress
    // ends at the full file size.
    proxy_->failRequests("PUT", "partNumber=2&", 500, "InternalError", 1);
    std::string path = makeFile("retry-parts.bin", 12 * kMiB, 5);
    TestClient client;
    initClient(client);
    ASSERT_TRUE(client.upload("retry-parts.kxs", path)) << client.lastError();
    expectStored("retry-parts.kxs", path);
    EXPECT_EQ(proxy_->count("POST", "?uploads"), 1);
    EXPECT_EQ(proxy_->count("PUT", "partNumber=1&"), 1);
    EXPECT_EQ(proxy_->count("PUT", "partNumber=2&"), 2);
    EXPECT_EQ(proxy_->count("PUT", "partNumber=3&"), 1);
    EXPECT_EQ(occurrences(logSinceStart(), "[TY]: Retry Upload\""), 1);
    EXPECT_EQ(client.lastTransferred, 12 * kMiB);
}

TEST_F(AwsUpload, TransferStillFailingAfterFiveRetriesGivesItsError)
{
    // A count of -1 fails every matching PUT. Six PUTs are the first attempt and five retries; no
    // HEAD follows a failed transfer.
    proxy_->failRequests("PUT", "", 503, "SlowDown", -1);
    std::string path = makeFile("never.bin", 1000, 6);
    TestClient client;
    initClient(client);
    EXPECT_FALSE(client.upload("never.kxs", path));
    EXPECT_EQ(client.lastError(), "SlowDown: injected by the test proxy");
    EXPECT_EQ(proxy_->count("PUT"), 6);
    EXPECT_EQ(proxy_->count("HEAD"), 0);
    std::string log = logSinceStart();
    EXPECT_EQ(occurrences(log, "[TY]: Retry Upload\""), 5);
    EXPECT_NE(log.find("[TY]: Upload Failed: SlowDown: injected by the test proxy"), std::string::npos);
}

TEST_F(AwsUpload, FailedMultipartUploadIsAbortedAfterTheRetries)
{
    // Part 3 always fails. After its six attempts the upload is aborted with one DELETE
    // ?uploadId=, it is never completed, the file is closed, and nothing is stored.
    proxy_->failRequests("PUT", "partNumber=3&", 500, "InternalError", -1);
    std::string path = makeFile("abort.bin", 12 * kMiB, 7);
    TestClient client;
    initClient(client);
    EXPECT_FALSE(client.upload("abort.kxs", path));
    EXPECT_EQ(client.lastError(), "InternalError: injected by the test proxy");
    EXPECT_EQ(proxy_->count("POST", "?uploads"), 1);
    EXPECT_EQ(proxy_->count("PUT", "partNumber=3&"), 6);
    EXPECT_EQ(openDescriptorsOf(path), 0);
    EXPECT_EQ(proxy_->count("PUT", "partNumber=1&"), 1);
    EXPECT_EQ(proxy_->count("POST", "?uploadId="), 0);
    EXPECT_EQ(proxy_->count("DELETE", "?uploadId="), 1);
    long status = 0;
    EXPECT_FALSE(server_->getObject(kBucket, "abort.kxs", nullptr, &status));
    EXPECT_EQ(status, 404);
}

TEST_F(AwsUpload, HeadCheckFailuresGiveTheirTexts)
{
    std::string path = makeFile("head.bin", 2000, 8);
    {
        SCOPED_TRACE("head request refused");
        // Each block has its own proxy, so one block's HEAD fault or length never reaches the
        // other.
        kxtest::S3Proxy proxy(server_->port(), kxtest::S3rver::secretKey());
        ASSERT_TRUE(proxy.start());
        // The PUT goes through but every HEAD is refused, so the error joins the size-check text
        // with the HTTP status.
        proxy.failRequests("HEAD", "", 403, "AccessDenied", -1);
        TestClient client;
        ASSERT_TRUE(client.init(false, proxy.url(), kBucket, "S3RVER", "S3RVER", kToken));
        EXPECT_FALSE(client.upload("head-a.kxs", path));
        EXPECT_EQ(client.lastError(), "get remote file size failedHTTP status 403");
    }
    {
        SCOPED_TRACE("stored size differs");
        kxtest::S3Proxy proxy(server_->port(), kxtest::S3rver::secretKey());
        ASSERT_TRUE(proxy.start());
        // The proxy reports 1999 as the stored length of a 2000-byte file, so the size check fails
        // with both numbers in its text.
        proxy.setHeadLength(1999);
        TestClient client;
        ASSERT_TRUE(client.init(false, proxy.url(), kBucket, "S3RVER", "S3RVER", kToken));
        EXPECT_FALSE(client.upload("head-b.kxs", path));
        EXPECT_EQ(client.lastError(), "get remote file size error !1999 != 2000");
    }
    std::string log = logSinceStart();
    EXPECT_NE(log.find("[TY]: header Failed: get remote file size failed"), std::string::npos);
    EXPECT_NE(log.find("[TY]: size error: get remote file size error !1999 != 2000"), std::string::npos);
}

TEST_F(AwsUpload, StopFromTheProgressCallbackCancelsAndAbortsTheMultipartUpload)
{
    std::string path = makeFile("stop.bin", 12 * kMiB, 9);
    TestClient client;
    // Every report answers stop, and the first report ends the upload: exactly one call is made.
    client.answer = [](quint64, quint64) { return false; };
    initClient(client);
    EXPECT_FALSE(client.upload("stop.kxs", path));
    EXPECT_FALSE(client.lastError().empty());
    EXPECT_EQ(client.calls.load(), 1);
    EXPECT_EQ(proxy_->count("POST", "?uploadId="), 0);
    // The stopped multipart upload is aborted, not completed, and nothing is stored under the key.
    EXPECT_EQ(proxy_->count("DELETE", "?uploadId="), 1);
    EXPECT_EQ(proxy_->count("PUT", "partNumber=") + 0, proxy_->count("PUT"));
    // Every PUT is a part PUT and none is retried, so there are at most the three parts.
    EXPECT_LE(proxy_->count("PUT"), 3);
    long status = 0;
    EXPECT_FALSE(server_->getObject(kBucket, "stop.kxs", nullptr, &status));
    std::string log = logSinceStart();
    EXPECT_EQ(occurrences(log, "[TY]: Stop Upload"), 1);
    EXPECT_EQ(log.find("Retry"), std::string::npos);
}

TEST_F(AwsUpload, StoppedUploadFailsEvenWhenAnOlderObjectOfTheSameSizeIsStored)
{
    // Two files of the same 50 KiB size. The first is stored, so a size check alone would find the
    // expected length after the stopped second upload.
    std::string older = makeFile("older.bin", 50 * 1024, 10);
    std::string newer = makeFile("newer.bin", 50 * 1024, 11);
    {
        TestClient client;
        initClient(client);
        ASSERT_TRUE(client.upload("same-size.kxs", older)) << client.lastError();
    }
    TestClient client;
    client.answer = [](quint64, quint64) { return false; };
    initClient(client);
    EXPECT_FALSE(client.upload("same-size.kxs", newer));
    // The stop is reported even though an object of the right size already sits under the key.
    EXPECT_EQ(client.lastError(), "upload cancelled !");
}

// Right after a stopped write the storage may answer the head request with an error (the
// object is still being stored) or with the size written so far; neither may hide the stop.
TEST_F(AwsUpload, StoppedUploadReportsTheStopWhateverTheHeadRequestWouldSay)
{
    struct Case {
        const char *name;
        int headStatus;       // 0: forwarded
        long long headLength; // < 0: the real one
    };
    // Three HEAD answers a stop might meet: refused with 500, a reported length of 0, and the real
    // length passed through.
    const Case cases[] = {{"head refused", 500, -1}, {"half-written object", 0, 0}, {"older object", 0, -1}};
    std::string path = makeFile("stopped-head.bin", 50 * 1024, 20);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::S3Proxy proxy(server_->port(), kxtest::S3rver::secretKey());
        ASSERT_TRUE(proxy.start());
        if (c.headStatus)
            proxy.failRequests("HEAD", "", c.headStatus, "InternalError", -1);
        proxy.setHeadLength(c.headLength);
        TestClient client;
        client.answer = [](quint64, quint64) { return false; };
        ASSERT_TRUE(client.init(false, proxy.url(), kBucket, "S3RVER", "S3RVER", kToken));
        EXPECT_FALSE(client.upload("stopped-head.kxs", path));
        EXPECT_EQ(client.lastError(), "upload cancelled !");
        EXPECT_EQ(proxy.count("HEAD"), 0) << "a stopped upload has no stored size to check";
    }
    EXPECT_EQ(logSinceStart().find("Retry"), std::string::npos);
}

// The token and the access key come from the service's reply and go out as header values.
TEST_F(AwsUpload, CredentialsThatWouldAddHeadersAreRefusedBeforeAnyRequest)
{
    struct Case {
        std::string accessKey;
        std::string token;
        const char *error;
    };
    // Each case puts a CR, LF or NUL in the token or the access key. The explicit length 17 keeps
    // the NUL, which a plain C string would cut off.
    const Case cases[] = {
        {"S3RVER", std::string(kToken) + "\r\nX-Injected: 1", "token contains CR, LF or NUL !"},
        {"S3RVER", "line\nX-Injected: 1", "token contains CR, LF or NUL !"},
        {"S3RVER", "carriage\rreturn", "token contains CR, LF or NUL !"},
        {"S3RVER", std::string("nul\0X-Injected: 1", 17), "token contains CR, LF or NUL !"},
        {"S3RVER\r\nX-Injected: 1", kToken, "access key contains CR, LF or NUL !"},
    };
    std::string path = makeFile("injected.bin", 1000, 21);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        TestClient client;
        // init still succeeds; the check happens at upload, before any request goes out.
        ASSERT_TRUE(client.init(false, proxy_->url(), kBucket, c.accessKey, "S3RVER", c.token));
        EXPECT_FALSE(client.upload("injected.kxs", path));
        EXPECT_EQ(client.lastError(), c.error);
    }
    // All cases together sent nothing to the proxy.
    EXPECT_TRUE(proxy_->requests().empty());
}

// Below the client, no request of the storage layer sends a header value with a line break,
// whichever header it is in (the endpoint's host goes out as Host).
TEST_F(AwsUpload, StorageRequestsWithLineBreaksInHeadersAreNotSent)
{
    struct Case {
        const char *name;
        StorageCredentials credentials;
        std::string endpoint;
    };
    const Case cases[] = {
        {"token", {"S3RVER", "S3RVER", "t\r\nX-Injected: 1"}, proxy_->url()},
        {"access key", {"S3RVER\nX-Injected: 1", "S3RVER", kToken}, proxy_->url()},
        {"host", {"S3RVER", "S3RVER", kToken}, proxy_->url() + "\r\nX-Injected: 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        kxaws::ClientConfig config;
        // The host case appends a line break to the endpoint text, so the check must also cover
        // the Host value.
        config.endpoint = kxaws::parseEndpoint(c.endpoint);
        kxaws::S3Client s3(c.credentials, config);
        // The storage client is called directly, beneath the AwsLib checks. Both put and head must
        // be refused, with the storage layer's own text.
        kxaws::S3Outcome out = s3.putObject(kBucket, "injected-direct.kxs", "body", kxaws::kContentType);
        EXPECT_FALSE(out.ok);
        EXPECT_NE(out.message.find("holds CR, LF or NUL"), std::string::npos) << out.message;
        uint64_t size = 0;
        EXPECT_FALSE(s3.headObject(kBucket, "injected-direct.kxs", &size).ok);
    }
    EXPECT_TRUE(proxy_->requests().empty());
}

TEST_F(AwsUpload, LocalFailuresAndUseBeforeInitGiveTheirTexts)
{
    TestClient client;
    // Before init, lastError already holds the not-initialised text, and an upload keeps it.
    EXPECT_EQ(client.lastError(), "d_p is nullptr !");
    EXPECT_FALSE(client.upload("x", makeFile("pre-init.bin", 10, 12)));
    EXPECT_EQ(client.lastError(), "d_p is nullptr !");

    initClient(client);
    std::string missing = root_ + "/no such file.mp4";
    EXPECT_FALSE(client.upload("x", missing));
    // The missing-file error names the full path.
    EXPECT_EQ(client.lastError(), missing + " does not exist .");

    TestClient noBucket;
    // An empty bucket passes init but fails the upload before any request; the final check covers
    // all three failures.
    initClient(noBucket, "");
    EXPECT_FALSE(noBucket.upload("x", makeFile("no-bucket.bin", 10, 13)));
    EXPECT_EQ(noBucket.lastError(), "bucket is empty !");
    EXPECT_TRUE(proxy_->requests().empty());
}

TEST_F(AwsUpload, EmptyFileIsStoredEmpty)
{
    // A zero-byte file still becomes a stored, empty object, with every request signed.
    std::string path = makeFile("empty.bin", 0, 14);
    TestClient client;
    initClient(client);
    ASSERT_TRUE(client.upload("empty.kxs", path)) << client.lastError();
    expectStored("empty.kxs", path);
    expectAllSigned();
}

TEST_F(AwsUpload, SecondInitKeepsTheFirstConfiguration)
{
    std::string path = makeFile("second-init.bin", 4096, 15);
    TestClient client;
    initClient(client);
    // The second init returns true but changes nothing. The upload still uses the first proxy,
    // bucket and keys, and its signatures check out.
    EXPECT_TRUE(client.init(false, "127.0.0.1:1", kOtherBucket, "S3RVER", "wrong secret", "other token"));
    ASSERT_TRUE(client.upload("second-init.kxs", path)) << client.lastError();
    expectStored("second-init.kxs", path);
    expectAllSigned();
}

TEST_F(AwsUpload, WrongSecretIsRefusedByTheSignatureCheck)
{
    TestClient client;
    // Only the secret is wrong, so the proxy's signature check refuses the request and lastError
    // holds SignatureDoesNotMatch.
    ASSERT_TRUE(client.init(false, proxy_->url(), kBucket, "S3RVER", "wrong secret", kToken));
    EXPECT_FALSE(client.upload("bad-sig.kxs", makeFile("bad-sig.bin", 100, 16)));
    EXPECT_EQ(client.lastError(), "SignatureDoesNotMatch: injected by the test proxy");
}

TEST_F(AwsUpload, EmptyEndpointUsesTheEndpointSetting)
{
    // An empty endpoint in init falls back to this setting.
    ASSERT_TRUE(CD->settings()->setText(kxaws::kEndpointSetting, proxy_->url()));
    std::string path = makeFile("setting.bin", 1234, 17);
    TestClient client;
    ASSERT_TRUE(client.init(false, "", kBucket, "S3RVER", "S3RVER", kToken));
    bool ok = client.upload("setting.kxs", path);
    // Removed before the ASSERT, which could end the test early and would otherwise leave the
    // setting in place for later tests.
    CD->settings()->remove(kxaws::kEndpointSetting);
    ASSERT_TRUE(ok) << client.lastError();
    EXPECT_EQ(proxy_->count("PUT"), 1);
    expectStored("setting.kxs", path);
}

TEST_F(AwsUpload, EndpointTextsChooseSchemeAndHost)
{
    struct Case {
        const char *text;
        bool tls;
        const char *host;
    };
    // The scheme is compared without regard to case, and text with no scheme means TLS. A path or
    // trailing slash is dropped. Blank text, or a scheme naming no host, gives the built-in host
    // over TLS.
    const Case cases[] = {
        {"", true, kxaws::kBuiltInEndpoint},
        {"  ", true, kxaws::kBuiltInEndpoint},
        {"oos.example.cn", true, "oos.example.cn"},
        {"oos.example.cn:8443/", true, "oos.example.cn:8443"},
        {"https://oos.example.cn/some/path", true, "oos.example.cn"},
        {"HTTP://127.0.0.1:9000", false, "127.0.0.1:9000"},
        {"hTtP://127.0.0.1:9000/bucket", false, "127.0.0.1:9000"},
        {"HTTPS://oos.example.cn", true, "oos.example.cn"},
        {"Https://oos.example.cn:8443", true, "oos.example.cn:8443"},
        // Naming no host is not asking for clear text: the built-in host keeps TLS.
        {"http://", true, kxaws::kBuiltInEndpoint},
        {"HTTP:///path", true, kxaws::kBuiltInEndpoint},
        {"https://", true, kxaws::kBuiltInEndpoint},
    };
    for (const auto &c : cases) {
        kxaws::Endpoint e = kxaws::parseEndpoint(c.text);
        EXPECT_EQ(e.tls, c.tls) << "'" << c.text << "'";
        EXPECT_EQ(e.host, c.host) << "'" << c.text << "'";
    }
    EXPECT_EQ(kxaws::parseEndpoint("").url(), std::string("https://") + kxaws::kBuiltInEndpoint);
}

TEST_F(AwsUpload, HttpsEndpointIsVerifiedAgainstTheCaFile)
{
    const auto &shared = kxtest::SharedTestPki::instance();
    ASSERT_TRUE(shared.ok()) << shared.error();
    kxtest::S3Proxy tlsProxy(server_->port(), kxtest::S3rver::secretKey(), &shared.pki());
    std::string error;
    ASSERT_TRUE(tlsProxy.start(&error)) << error;
    // 8 MiB, so the TLS run also covers a multipart upload.
    std::string path = makeFile("tls.bin", 8 * kMiB, 18);

    {
        SCOPED_TRACE("CA not trusted");
        TestClient client;
        // hostPort() carries no scheme, so the client uses TLS against the test proxy, whose CA it
        // does not trust yet.
        ASSERT_TRUE(client.init(false, tlsProxy.hostPort(), kBucket, "S3RVER", "S3RVER", kToken));
        EXPECT_FALSE(client.upload("tls.kxs", path));
        // rfind with position 0 tests that the text starts with "network error ".
        EXPECT_EQ(client.lastError().rfind("network error ", 0), 0u) << client.lastError();
    }
    {
        SCOPED_TRACE("CA given through KX_CA_FILE");
        setenv(kxaws::kCaFileEnv, shared.pki().caCert.c_str(), 1);
        TestClient client;
        ASSERT_TRUE(client.init(false, tlsProxy.hostPort(), kBucket, "S3RVER", "S3RVER", kToken));
        // Cleared before the upload, which still succeeds: the CA file is read at init.
        unsetenv(kxaws::kCaFileEnv);
        ASSERT_TRUE(client.upload("tls.kxs", path)) << client.lastError();
        expectStored("tls.kxs", path);
    }
    for (const auto &r : tlsProxy.requests())
        EXPECT_TRUE(r.signatureOk) << r.method << " " << r.target << ": " << r.signatureProblem;
}

TEST_F(AwsUpload, LoggingSinkWritesRequestLinesWithoutSecrets)
{
    std::string path = makeFile("logged.bin", 6 * kMiB, 19);
    {
        TestClient client;
        // The third argument turns on the client's logging sink.
        initClient(client, kBucket, true);
        ASSERT_TRUE(client.upload("logged.kxs", path)) << client.lastError();
    }
    std::string log = logSinceStart();
    EXPECT_NE(log.find("[E][bg] awslib_logging "), std::string::npos);
    EXPECT_NE(log.find("\"[AWS]-[TRACE] "), std::string::npos);
    // Request lines show the method and the bucket and key path.
    EXPECT_NE(log.find("PUT /kx-bucket/logged.kxs"), std::string::npos);
    // Nothing after the client went away: it took its sink with it.
    size_t before = readFile(CD->logger()->filePath()).size();
    kxaws::logLine(kxaws::LogLevel::Error, "test", "after the client");
    // The log file did not grow after the client went away.
    EXPECT_EQ(readFile(CD->logger()->filePath()).size(), before);

    std::string whole = readFile(CD->logger()->filePath());
    // Searched across the whole log file of every test so far: no token, key text or signature
    // value appears.
    EXPECT_EQ(whole.find(kToken), std::string::npos);
    EXPECT_EQ(whole.find("S3RVER"), std::string::npos);
    EXPECT_EQ(whole.find("Signature="), std::string::npos);
}

TEST(AwsLibSdk, InitAndShutdownNest)
{
    // Two inits are paired by two shutdowns; the third shutdown has no effect. A client made
    // afterwards still reports that it has not been initialised.
    AwsLib::initSdk();
    AwsLib::initSdk();
    AwsLib::shutdownSdk();
    AwsLib::shutdownSdk();
    AwsLib::shutdownSdk(); // one too many changes nothing
    AwsLib client;
    EXPECT_EQ(client.lastError(), "d_p is nullptr !");
}

} // namespace
