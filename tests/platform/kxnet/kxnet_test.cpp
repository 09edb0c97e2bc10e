// The network library's HTTP client against real loopback servers: plain and TLS posts, trust
// only in the CA it is given, transport failures as libcurl numbers, proxying, the MD5 digest.

#include "echo_server.h"
#include "kxnet/kxmd5.h"
#include "kxnet/kxnet.h"
#include "test_pki.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <atomic>
#include <thread>

using KX_Client::KXNet;
using KX_Client::KXResponse;

namespace {

// Keeps an environment variable changed for one test only.
class ScopedEnv {
public:
    // Records whether the variable was set and its old value before changing it; a null value
    // removes the variable instead.
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        const char *old = std::getenv(name);
        if (old) {
            had_ = true;
            old_ = old;
        }
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Puts back the old value, or removes the variable if it was unset, so later tests see the
    // original environment.
    ~ScopedEnv()
    {
        if (had_)
            ::setenv(name_.c_str(), old_.c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::string old_;
    // Tells an unset variable apart from one set to an empty string, so the destructor restores
    // the right one.
    bool had_ = false;
};

// A failed shared PKI is reported through EXPECT_TRUE, but its pki is still returned, so the
// caller goes on and fails later.
const kxtest::TestPki &testPki()
{
    const auto &shared = kxtest::SharedTestPki::instance();
    EXPECT_TRUE(shared.ok()) << shared.error();
    return shared.pki();
}

class PlainServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
    }
    kxtest::EchoServer server;
};

class TlsServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server member is built with testPki() when the fixture is constructed; this
        // assertion stops the test before a server starts on a broken PKI.
        ASSERT_TRUE(kxtest::SharedTestPki::instance().ok()) << kxtest::SharedTestPki::instance().error();
        std::string error;
        ASSERT_TRUE(server.start(&error)) << error;
    }
    kxtest::EchoServer server{&testPki()};
};

} // namespace

TEST_F(PlainServer, PostsBodyAndHeadersToBaseUrlPlusPath)
{
    KXNet net(server.baseUrl());
    EXPECT_TRUE(net.appendHeader("Content-Type", "application/json"));
    EXPECT_TRUE(net.appendHeader("X-Kx-Token", "Bearer abc"));
    const std::string body = "{\n   \"a\" : \"中文\"\n}\n";
    const KXResponse r = net.post("/echo/one", body);

    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.headers.at("Content-Type"), "text/plain");
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/echo/one");
    EXPECT_EQ(seen[0].body, body);
    // The header was sent as Content-Type and is looked up here as content-type.
    EXPECT_EQ(seen[0].headers.find("content-type")->second, "application/json");
    EXPECT_EQ(seen[0].headers.find("X-Kx-Token")->second, "Bearer abc");
}

// Headers pile up on the client: X-Two, added between the posts, is missing from the first request
// and present in the second, next to X-One.
TEST_F(PlainServer, HeadersStayForEveryFollowingPost)
{
    KXNet net(server.baseUrl());
    net.appendHeader("X-One", "1");
    net.post("/echo", "a");
    net.appendHeader("X-Two", "2");
    net.post("/echo", "b");
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].headers.count("X-Two"), 0u);
    EXPECT_EQ(seen[1].headers.find("X-One")->second, "1");
    EXPECT_EQ(seen[1].headers.find("X-Two")->second, "2");
}

TEST_F(PlainServer, LargeAndEmptyBodiesGoOutWhole)
{
    KXNet net(server.baseUrl());
    // Without a type libcurl labels a post as a form, which the test server caps at a few KiB.
    net.appendHeader("Content-Type", "application/octet-stream");
    // 3 MiB plus 7 bytes, so the body is not a round multiple of any buffer size.
    const std::string big(3 * 1024 * 1024 + 7, 'k');
    KXResponse r = net.post("/echo", big);
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.body.size(), big.size());
    r = net.post("/echo", "");
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.body, "");
}

// Values or names holding CR or LF, empty names, and names with a colon are refused and never
// sent; the post itself still goes out.
TEST_F(PlainServer, HeaderThatWouldSplitTheRequestIsRefused)
{
    KXNet net(server.baseUrl());
    EXPECT_FALSE(net.appendHeader("X-Token", "abc\r\nX-Injected: 1"));
    EXPECT_FALSE(net.appendHeader("X-Bad\nName", "v"));
    EXPECT_FALSE(net.appendHeader("", "v"));
    EXPECT_FALSE(net.appendHeader("X-Colon:", "v"));
    EXPECT_EQ(net.post("/echo", "x").code, 200);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].headers.count("X-Injected"), 0u);
    EXPECT_EQ(seen[0].headers.count("X-Token"), 0u);
}

TEST_F(PlainServer, HttpErrorsComeBackAsStatusWithBody)
{
    KXNet net(server.baseUrl());
    for (int status : {404, 500, 502}) {
        const KXResponse r = net.post("/status/" + std::to_string(status), "");
        EXPECT_EQ(r.code, status);
        EXPECT_EQ(r.body, "status " + std::to_string(status));
    }
    // An unknown route gets the server's own 404, reported the same way as the chosen statuses.
    EXPECT_EQ(net.post("/no-such-route", "").code, 404);
}

// Transport failures come back in code as libcurl error numbers instead of HTTP statuses, with an
// empty body.
TEST(KXNetTransport, ClosedPortGivesCouldNotConnect)
{
    const int port = kxtest::unusedLoopbackPort();
    ASSERT_GT(port, 0);
    KXNet net("http://127.0.0.1:" + std::to_string(port));
    const KXResponse r = net.post("/echo", "x");
    EXPECT_EQ(r.code, 7); // CURLE_COULDNT_CONNECT
    EXPECT_EQ(r.body, "");
}

// A base URL with an unsupported scheme is rejected with libcurl code 1 and nothing is read.
TEST(KXNetTransport, UnsupportedSchemeIsNotFollowed)
{
    KXNet net("file:///etc");
    EXPECT_EQ(net.post("/passwd", "").code, 1); // CURLE_UNSUPPORTED_PROTOCOL
}

// With a 300 ms timeout the stalled request gives up; releaseStalled then lets the server's held
// handler finish, so the fixture can shut down.
TEST_F(PlainServer, StalledServerEndsInTimeout)
{
    KXNet net(server.baseUrl());
    net.setTimeout(300);
    const KXResponse r = net.post("/stall", "x");
    EXPECT_EQ(r.code, 28); // CURLE_OPERATION_TIMEDOUT
    EXPECT_EQ(r.body, "");
    server.releaseStalled();
}

// The process defaults are reset to 0 right after the post and before any assertion, so a failing
// check cannot leave the short timeouts on for other tests.
TEST_F(PlainServer, ProcessDefaultTimeoutAppliesToNewClients)
{
    KXNet::setDefaultTimeouts(300, 300);
    KXNet net(server.baseUrl());
    const KXResponse r = net.post("/stall", "x");
    KXNet::setDefaultTimeouts(0, 0);
    server.releaseStalled();
    EXPECT_EQ(r.code, 28);
}

TEST_F(PlainServer, DroppedConnectionIsATransportError)
{
    KXNet net(server.baseUrl());
    const KXResponse r = net.post("/drop", "x");
    // Either code is accepted, because which one comes back depends on when the client notices the
    // closed connection.
    EXPECT_TRUE(r.code == 52 || r.code == 56) << r.code; // empty reply / receive failure
    EXPECT_EQ(r.body, "");
}

// A cap of 1000 lets a 1000-byte reply through; one byte more gives a write error and an empty
// body instead of a cut reply.
TEST_F(PlainServer, OversizedReplyIsCutOff)
{
    KXNet net(server.baseUrl());
    net.setMaxReplyBytes(1000);
    EXPECT_EQ(net.post("/big/1000", "").code, 200);
    const KXResponse r = net.post("/big/1001", "");
    EXPECT_EQ(r.code, 23); // CURLE_WRITE_ERROR
    EXPECT_EQ(r.body, "");
}

// Through a proxy the request line carries the absolute URL, which the echo server records as the
// path; a .invalid host never resolves, so a 200 can only come through the proxy.
TEST_F(PlainServer, ProxyIsUsedOnlyWhenSet)
{
    // The echo server plays the proxy for a host that does not exist.
    KXNet net("http://kx-service.invalid");
    net.SetProxy("127.0.0.1:" + std::to_string(server.port()));
    const KXResponse r = net.post("/api/x", "body");
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.body, "proxied body");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "http://kx-service.invalid/api/x");

    // A proxy in the environment is not taken up by itself.
    const std::string dead = "http://127.0.0.1:" + std::to_string(kxtest::unusedLoopbackPort());
    ScopedEnv http("http_proxy", dead.c_str());
    ScopedEnv all("ALL_PROXY", dead.c_str());
    KXNet direct(server.baseUrl());
    EXPECT_EQ(direct.post("/echo", "d").code, 200);
}

TEST_F(TlsServer, PostsOverHttpsTrustingTheTestCa)
{
    KXNet net(server.baseUrl());
    net.setCaFile(testPki().caCert);
    const KXResponse r = net.post("/echo", "secret body");
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.body, "secret body");
}

// The CA comes first from KX_CA_FILE, then from the process default, which is cleared afterward so
// later clients do not inherit it.
TEST_F(TlsServer, CaFileFromEnvironmentOrProcessDefault)
{
    {
        ScopedEnv env("KX_CA_FILE", testPki().caCert.c_str());
        EXPECT_EQ(KXNet(server.baseUrl()).post("/echo", "e").code, 200);
    }
    KXNet::setDefaultCaFile(testPki().caCert);
    EXPECT_EQ(KXNet(server.baseUrl()).post("/echo", "d").code, 200);
    KXNet::setDefaultCaFile("");
}

TEST_F(TlsServer, LocalhostNameMatchesTheCertificate)
{
    KXNet net("https://localhost:" + std::to_string(server.port()));
    net.setCaFile(testPki().caCert);
    EXPECT_EQ(net.post("/echo", "x").code, 200);
}

// The other PKI's CA does not sign the server certificate, so even with peer verification turned
// off the post fails with 60.
TEST_F(TlsServer, UnknownCaIsRefusedEvenWhenVerificationIsSwitchedOff)
{
    const std::string otherDir = kxtest::makeTempFolder("kx-other-ca-");
    ASSERT_FALSE(otherDir.empty());
    kxtest::TestPki other;
    std::string error;
    ASSERT_TRUE(kxtest::makeTestPki(otherDir, "Some Other CA", &other, &error)) << error;

    // KX_CA_FILE is removed so the environment cannot supply the right CA to either client.
    ScopedEnv env("KX_CA_FILE", nullptr);
    KXNet net(server.baseUrl());
    net.setCaFile(other.caCert);
    net.setVerifyPeer(false);
    EXPECT_FALSE(net.verifyPeerRequested());
    KXResponse r = net.post("/echo", "x");
    EXPECT_EQ(r.code, 60); // CURLE_PEER_FAILED_VERIFICATION
    EXPECT_EQ(r.body, "");

    // Nor does the system store know the test CA.
    KXNet plain(server.baseUrl());
    plain.setVerifyPeer(false);
    EXPECT_EQ(plain.post("/echo", "x").code, 60);

    // No request reached the server's handlers, so both refusals happened before any HTTP
    // exchange.
    EXPECT_TRUE(server.requests().empty());
    kxtest::removeTree(otherDir);
}

TEST_F(TlsServer, StallAndDropOverTls)
{
    KXNet net(server.baseUrl());
    net.setCaFile(testPki().caCert);
    net.setTimeout(300);
    EXPECT_EQ(net.post("/stall", "x").code, 28);
    server.releaseStalled();
    const KXResponse r = net.post("/drop", "x");
    EXPECT_TRUE(r.code == 52 || r.code == 56) << r.code;
}

// The cases include the empty text, multibyte UTF-8 and an embedded NUL; the NUL case gives the
// string its length of 3, so hashing must go by length and not stop at the zero byte.
TEST(Md5, LowerCaseHexOfText)
{
    struct Case {
        std::string text;
        std::string digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
        {"中文签名", "ff7cc2fe46e4f5c086fa942f0d300d9a"},
        {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kx_crypt::MD5::md5Data(c.text), c.digest) << c.text;
    // The pointer-and-length overload must give the same digest as the string form.
    EXPECT_EQ(kx_crypt::MD5::md5Data("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
}

// ---------------------------------------------------------------------------------------------
// Downloads into a file

namespace {

// Each test gets its own folder, named with the process id and test name and emptied first, so
// leftovers from runs or tests never mix.
class DownloadTest : public PlainServer {
protected:
    void SetUp() override
    {
        PlainServer::SetUp();
        dir = ::testing::TempDir() + "kxnet_download_" + std::to_string(::getpid()) + "_"
              + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        target = dir + "/cover.jpg";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    static std::string read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void write(const std::string &path, const std::string &bytes)
    {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Nothing but the target itself is left in the folder (no partial file).
    bool onlyTargetLeft(bool targetExpected) const
    {
        // Every other entry adds 1000 and the target adds 1, so n is 0 or 1 only when nothing else
        // is there: a target beside a leftover partial file gives 1001.
        int n = 0;
        for (const auto &e : std::filesystem::directory_iterator(dir))
            n += e.path().string() == target ? 0 : 1000;
        n += std::filesystem::exists(target) ? 1 : 0;
        return n == (targetExpected ? 1 : 0);
    }

    std::string dir;
    std::string target;
};

} // namespace

TEST_F(DownloadTest, WholeReplyReplacesTheTargetWith200)
{
    // Byte i is i*7 % 251, so the picture holds zero bytes and other binary values that a
    // text-mode write would spoil.
    std::string picture(300000, '\0');
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = char(i * 7 % 251);
    server.setFile("pic.jpg", picture);
    write(target, "old");
    // Overwrite is on, maxBytes is 0 with no cap exercised, and there is no progress callback; the
    // old "old" target must be wholly replaced.
    const KXResponse r = KXNet::downLoad(server.baseUrl() + "/files/pic.jpg", target, true, 0, nullptr, nullptr);
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(read(target), picture);
    EXPECT_TRUE(onlyTargetLeft(true));
    ASSERT_FALSE(server.requests().empty());
    EXPECT_EQ(server.requests().back().method, "GET");
}

// Each case rewrites the target as "old" first; after any failure, whether HTTP status, cap,
// transport, refused scheme, mid-body cut or unfollowed redirect, the old content stays and no
// partial file is left.
TEST_F(DownloadTest, FailuresKeepTheOldTargetAndLeaveNoPartialFile)
{
    server.setFile("big", std::string(5000, 'x'));
    struct Case {
        std::string url;
        long long maxBytes;
        int code;
    };
    const std::vector<Case> cases{
        {server.baseUrl() + "/files/missing.jpg", 0, 404},
        {server.baseUrl() + "/status/500", 0, 500},
        {server.baseUrl() + "/files/big", 4096, 23}, // over the cap: write error
        {"http://127.0.0.1:" + std::to_string(kxtest::unusedLoopbackPort()) + "/x", 0, 7},
        {"file://" + dir + "/cover.jpg", 0, 1}, // scheme refused: unsupported protocol
        {"ftp://127.0.0.1/x", 0, 1},
        {server.baseUrl() + "/cut/100000", 0, 18},    // connection dropped mid-body: partial file
        {server.baseUrl() + "/redirect/big", 0, 302}, // redirects are not followed
    };
    for (const Case &c : cases) {
        write(target, "old");
        const KXResponse r = KXNet::downLoad(c.url, target, true, c.maxBytes, nullptr, nullptr);
        EXPECT_EQ(r.code, c.code) << c.url;
        EXPECT_EQ(read(target), "old") << c.url;
        EXPECT_TRUE(onlyTargetLeft(true)) << c.url;
    }
}

TEST_F(DownloadTest, FailuresLeaveNoTargetWhereThereWasNone)
{
    // With no target beforehand, a failed download must not create one, even after a body was
    // partly received.
    for (const std::string path : {"/files/missing.jpg", "/cut/100000", "/status/500"}) {
        const KXResponse r = KXNet::downLoad(server.baseUrl() + path, target, true, 0, nullptr, nullptr);
        EXPECT_NE(r.code, 200) << path;
        EXPECT_FALSE(std::filesystem::exists(target)) << path;
        EXPECT_TRUE(onlyTargetLeft(false)) << path;
    }
}

// Four threads write the same target at once; each must report 200, and the file left must be one
// whole copy with no other entries.
TEST_F(DownloadTest, ConcurrentDownloadsToOneTargetLeaveOneWholeFile)
{
    const std::string picture(400000, 'q');
    server.setFile("pic.jpg", picture);
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            if (KXNet::downLoad(server.baseUrl() + "/files/pic.jpg", target, true, 0, nullptr, nullptr).code == 200)
                ++ok;
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(ok.load(), 4);
    EXPECT_EQ(read(target), picture);
    EXPECT_TRUE(onlyTargetLeft(true));
}

// With overwrite off and a target already present, the result is 0 and the server is never
// contacted.
TEST_F(DownloadTest, ExistingTargetIsKeptWithoutOverwrite)
{
    server.setFile("pic.jpg", "new");
    write(target, "old");
    const KXResponse r = KXNet::downLoad(server.baseUrl() + "/files/pic.jpg", target, false, 0, nullptr, nullptr);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(read(target), "old");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadTest, ProgressSeesTheBytesAndMayStop)
{
    server.setFile("pic.jpg", std::string(200000, 'p'));
    struct Seen {
        int64_t last = 0;
        bool stop = false;
    } seen;
    // The callback records the bytes received so far and asks to stop only once stop is set and
    // some bytes have arrived.
    auto progress = [](void *user, int64_t done, int64_t) -> int {
        auto *s = static_cast<Seen *>(user);
        s->last = done;
        return s->stop && done > 0 ? 1 : 0;
    };
    EXPECT_EQ(KXNet::downLoad(server.baseUrl() + "/files/pic.jpg", target, true, 0, progress, &seen).code, 200);
    EXPECT_EQ(seen.last, 200000);
    // Removing the target lets the check after the stopped download confirm that nothing at all
    // was left behind.
    std::filesystem::remove(target);
    seen.stop = true;
    // A nonzero return from the callback aborts the transfer with libcurl code 42.
    EXPECT_EQ(KXNet::downLoad(server.baseUrl() + "/files/pic.jpg", target, true, 0, progress, &seen).code, 42);
    EXPECT_TRUE(onlyTargetLeft(false));
}

// With neither KX_CA_FILE nor a process default CA, the download fails with 60 and creates no
// file; with the test CA in the environment it succeeds.
TEST_F(TlsServer, DownloadsOverHttpsOnlyFromTheTrustedCa)
{
    server.setFile("pic.jpg", "tls picture");
    const std::string dir = ::testing::TempDir() + "kxnet_tls_download_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string target = dir + "/c.jpg";
    {
        ScopedEnv env("KX_CA_FILE", nullptr);
        KXNet::setDefaultCaFile("");
        EXPECT_EQ(KXNet::downLoad(server.baseUrl() + "/files/pic.jpg", target, true, 0, nullptr, nullptr).code, 60);
        EXPECT_FALSE(std::filesystem::exists(target));
    }
    {
        ScopedEnv env("KX_CA_FILE", testPki().caCert.c_str());
        EXPECT_EQ(KXNet::downLoad(server.baseUrl() + "/files/pic.jpg", target, true, 0, nullptr, nullptr).code, 200);
    }
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "tls picture");
    std::filesystem::remove_all(dir);
}
