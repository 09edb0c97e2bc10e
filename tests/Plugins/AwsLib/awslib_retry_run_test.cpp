// The edge of the object-storage client's retry budget: a run of HTTP 500s on the upload is
// retried five times after the first attempt. A run of five still ends in a stored object; a
// run of six fails with the storage's own error text and never reaches the size check.

#include "awstestutil.h"
#include "AwsLib/awslib.h"
#include "AwsLib/awsnames.h"

#include "s3proxy.h"
#include "s3rver.h"
#include "test_pki.h"

#include "bridge/bridge.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

namespace {

const char kBucket[] = "kx-retry-bucket";

using awstest::occurrences;
using awstest::readFile;

class AwsRetryRun : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root_ = kxtest::makeTempFolder("aws-retry-test");
        ASSERT_FALSE(root_.empty());
        // Set before the bridge starts, so that a configuration folder taken from XDG_CONFIG_HOME
        // is the suite's temporary one.
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        // Cleared so that a CA file named in the caller's environment plays no part here.
        unsetenv(kxaws::kCaFileEnv);
        ASSERT_TRUE(bg::InitBridge(0, nullptr));
        CD->logger()->setEchoToStderr(false);
        // One storage server serves the whole suite. Each test gets a fresh proxy in SetUp, so the
        // request counts it asserts are its own.
        server_ = new kxtest::S3rver;
        std::string error;
        ASSERT_TRUE(server_->start({kBucket}, &error)) << error;
        // Paired with shutdownSdk in TearDownTestSuite.
        AwsLib::initSdk();
    }

    static void TearDownTestSuite()
    {
        AwsLib::shutdownSdk();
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
        // The log's length at the start of the test; logSinceStart drops everything before it, so
        // earlier tests' lines are not counted.
        logStart_ = readFile(CD->logger()->filePath()).size();
        path_ = root_ + "/run.bin";
        // 70000 bytes of 'r'. The PUT counts below show that the file goes up in one PUT per
        // attempt.
        std::ofstream(path_, std::ios::binary) << std::string(70000, 'r');
        // Wired as the program wires it, with no proxy chosen.
        AwsLib::setProxyHook([] { return std::string(); });
    }

    void TearDown() override
    {
        proxy_.reset();
        AwsLib::setProxyHook(nullptr);
    }

    std::string logSinceStart() const { return readFile(CD->logger()->filePath()).substr(logStart_); }

    bool upload(AwsLib &client, const std::string &key)
    {
        EXPECT_TRUE(client.init(false, proxy_->url(), kBucket, kxtest::S3rver::accessKey(), kxtest::S3rver::secretKey(),
                                "retry-session-token"));
        return client.upload(key, path_);
    }

    static std::string root_;
    static kxtest::S3rver *server_;
    std::unique_ptr<kxtest::S3Proxy> proxy_;
    std::string path_;
    size_t logStart_ = 0;
};

std::string AwsRetryRun::root_;
kxtest::S3rver *AwsRetryRun::server_ = nullptr;

TEST_F(AwsRetryRun, RunOfFiveServerErrorsIsOutlastedByTheLastRetry)
{
    // The first five PUTs, whatever their target, get HTTP 500 InternalError; the sixth reaches
    // the server.
    proxy_->failRequests("PUT", "", 500, "InternalError", 5);
    AwsLib client;
    ASSERT_TRUE(upload(client, "five.kxs")) << client.lastError();
    EXPECT_EQ(client.lastError(), "");
    // Six PUTs are the first attempt plus five retries, and one HEAD checks the stored size after
    // the success.
    EXPECT_EQ(proxy_->count("PUT"), 6);
    EXPECT_EQ(proxy_->count("HEAD"), 1);

    std::string stored;
    ASSERT_TRUE(server_->getObject(kBucket, "five.kxs", &stored));
    EXPECT_TRUE(stored == readFile(path_));

    const std::string log = logSinceStart();
    // The closing quote in the pattern counts only plain "Retry Upload" lines, not the "Retry
    // Upload Finished" ones.
    EXPECT_EQ(occurrences(log, "[TY]: Retry Upload\""), 5);
    EXPECT_EQ(occurrences(log, "[TY]: Retry Upload Finished\""), 5);
    EXPECT_EQ(log.find("[TY]: Upload Failed"), std::string::npos);
}

TEST_F(AwsRetryRun, RunOfSixServerErrorsFailsWithTheStorageText)
{
    // Six failures use up the first attempt and all five retries.
    proxy_->failRequests("PUT", "", 500, "InternalError", 6);
    AwsLib client;
    EXPECT_FALSE(upload(client, "six.kxs"));
    EXPECT_EQ(client.lastError(), "InternalError: injected by the test proxy");
    EXPECT_EQ(proxy_->count("PUT"), 6);
    // No HEAD is sent: the size check runs only after a PUT has succeeded.
    EXPECT_EQ(proxy_->count("HEAD"), 0);

    long status = 0;
    // Nothing was stored under the key, so the server answers 404.
    EXPECT_FALSE(server_->getObject(kBucket, "six.kxs", nullptr, &status));
    EXPECT_EQ(status, 404);

    const std::string log = logSinceStart();
    EXPECT_EQ(occurrences(log, "[TY]: Retry Upload\""), 5);
    EXPECT_NE(log.find("[TY]: Upload Failed: InternalError: injected by the test proxy"), std::string::npos);
}

} // namespace
