// Start-up's options, one table over the test marker file in the test's own folder.
#include "ui/appnames.h"
#include "main/startup.h"

#include "AwsLib/awslib.h"
#include "bridge/bridge.h"
#include "data/accountinfo.h"
#include "data/clientinit.h"
#include "data/datamgr.h"
#include "data/videodata.h"
#include "ui_test_support.h"
#include "UpLoad/upload.h"
#include "UpLoad/uploadenv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cstdlib>
#include <thread>

namespace app = kx::app;

namespace {

struct MarkerCase {
    const char *name;
    bool exists;
    QByteArray content;
    bool testMode;
    std::string envText;
};

class StartupTest : public kxtest::GuiTest, public ::testing::WithParamInterface<MarkerCase> {
protected:
    QString folder() const { return QString::fromStdString(root_); }
    void writeMarker(const QByteArray &content)
    {
        QFile f(folder() + QStringLiteral("/norvel.test"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    static std::string config(const char *key) { return CD->config()->getValue(key, bg::Value("<absent>")).toString(); }
};

TEST_P(StartupTest, MarkerChoosesTheMode)
{
    const MarkerCase &c = GetParam();
    if (c.exists)
        writeMarker(c.content);

    EXPECT_EQ(readTestMarker(folder()), c.testMode ? c.envText : std::string());
    configureBridge(folder());

    EXPECT_STREQ(CD->appInfo()->name(), "KXEncrypt2");
    EXPECT_STREQ(CD->appInfo()->version(), "4.5.6");
    EXPECT_STREQ(CD->appInfo()->buildDate(), "2025.02.27");
    EXPECT_STREQ(CD->appInfo()->extraInfo(), app::kExtraInfo);
    EXPECT_TRUE(CD->config()->getValue("mp3_encrypt").toBool());
    EXPECT_EQ(config("app_logo"), ":/kxencrypt2/logo.ico");
    EXPECT_EQ(config("debug_version"), "4.5.6.1");
    EXPECT_EQ(config("app_title"), c.testMode ? "KX加密2-test" : "KX加密2");
    EXPECT_EQ(config("background_manager"), c.testMode ? app::kDefaultSsoTestPage : app::kDefaultSsoPage);
    ASSERT_TRUE(CD->config()->contains(app::kOptProductionMode));
    EXPECT_EQ(CD->config()->getValue(app::kOptProductionMode).toBool(), !c.testMode);
    EXPECT_EQ(config(app::kOptEnvText), c.testMode ? c.envText : std::string(app::kNormalEnvText));
}

INSTANTIATE_TEST_SUITE_P(Markers, StartupTest,
                         ::testing::Values(MarkerCase{"none", false, QByteArray(), false, ""},
                                           MarkerCase{"padded", true, QByteArray("  abc  \nmore\nlines\n"), true,
                                                      "abc"},
                                           MarkerCase{"tabs_and_crlf", true, QByteArray("\tx y\r\n"), true, "x y"},
                                           MarkerCase{"cut_at_nul", true, QByteArray("ab\0cd\n", 6), true, "ab"},
                                           MarkerCase{"empty", true, QByteArray(), false, ""},
                                           MarkerCase{"blank_first_line", true, QByteArray("    \nabc\n"), false, ""}),
                         [](const ::testing::TestParamInfo<MarkerCase> &info) { return std::string(info.param.name); });

using StartupOptionsTest = kxtest::GuiTest;

// The addresses are settings whose defaults are https; a deployment's own value wins.
TEST_F(StartupOptionsTest, AddressesComeFromSettingsWithHttpsDefaults)
{
    configureBugReport();
    EXPECT_STREQ(CD->appInfo()->getOption("bug_report", bg::Value("")).toString(), app::kDefaultBugReportUrl);
    EXPECT_EQ(std::string(app::kDefaultBugReportUrl).rfind("https://", 0), 0u);

    CD->settings()->setText(app::kSettingBugReportUrl, "https://reports.example.test/upload");
    CD->settings()->setText(app::kSettingSsoPage, "https://sso.example.test/login");
    configureBugReport();
    configureBridge(QString::fromStdString(root_));
    EXPECT_STREQ(CD->appInfo()->getOption("bug_report", bg::Value("")).toString(),
                 "https://reports.example.test/upload");
    EXPECT_STREQ(CD->config()->getValue("background_manager").toString(), "https://sso.example.test/login");
}

// The start-up sequence as main runs it wires every library: before it, the upload engine and
// the storage client refuse to send anything (a clear error, never a post to an empty
// address), and a cover's transfer error has nowhere to go; after it, both libraries read the
// account's service address and the user's proxy choice at each use, and a cover's error
// reaches the course dialog's box.
class StartupWiringTest : public kxtest::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        unwire();
        prompts.install();
    }
    void TearDown() override
    {
        kxtest::PromptScript::uninstall();
        unwire();
        kx2::DataMgr::instance()->setProxyAddress(std::string());
        unsetenv("https_proxy");
        GuiTest::TearDown();
    }
    static void unwire()
    {
        UploadEnv::reset();
        AwsLib::setProxyHook(nullptr);
        kx2::VideoData::setCoverErrorHandler(nullptr);
    }
    bool waitForPrompt()
    {
        QElapsedTimer timer;
        timer.start();
        while (prompts.shown.empty() && timer.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(5);
        }
        return !prompts.shown.empty();
    }
    kxtest::PromptScript prompts;
};

TEST_F(StartupWiringTest, StartProgramWiresEveryLibrary)
{
    const std::string file = root_ + "/clip.kx6";
    {
        QFile f(QString::fromStdString(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'k'));
    }
    kx2::VideoData item;
    item.kind = 0;
    item.inputPath = QString::fromStdString(file);
    item.uuid = QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    item.storedName = QStringLiteral("1001-0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d.kx6");
    item.uploadSize = 4096;

    // Not wired: nothing leaves the process, and the reason is said.
    EXPECT_FALSE(kx2::clientLibraryWired());
    share::UpLoad engine;
    int part = 0;
    qint64 offset = 0;
    QString message;
    EXPECT_NE(engine.uploadBlocks(item.upFile(), 5242880, &part, &offset, item.uploadSize, 0, &message), 0);
    EXPECT_EQ(message, QStringLiteral("上传失败：上传组件未初始化，请重新启动程序"));
    AwsLib &storage = item;
    ASSERT_TRUE(storage.init(false, "http://127.0.0.1:9", "bucket", "ak", "sk", "token"));
    EXPECT_FALSE(storage.upload("key", file));
    EXPECT_EQ(storage.lastError(), AwsLib::notWiredError());

    startProgram(0, nullptr);
    EXPECT_TRUE(kx2::clientLibraryWired());

    // The account's upload-service address, read at each use: a later login's is seen.
    AccountInfo *account = kx2::DataMgr::instance()->account();
    Json::Value reply(Json::objectValue);
    reply["config"]["kxx_ecsup"] = "https://blocks.example.test/upload";
    account->parseConfig(reply);
    EXPECT_EQ(UploadEnv::uploadServiceAddress(), "https://blocks.example.test/upload");
    reply["config"]["kxx_ecsup"] = "https://blocks2.example.test/upload";
    account->parseConfig(reply);
    EXPECT_EQ(UploadEnv::uploadServiceAddress(), "https://blocks2.example.test/upload");

    // The proxy: the user's choice over the system's, for every transfer; the system's for the
    // flow server only when there is no choice.
    setenv("https_proxy", "http://127.0.0.1:8080", 1);
    EXPECT_EQ(UploadEnv::flowProxy(), "127.0.0.1:8080");
    EXPECT_EQ(UploadEnv::chosenProxy(), "");
    kx2::DataMgr::instance()->setProxyAddress("127.0.0.1:3128");
    EXPECT_EQ(UploadEnv::flowProxy(), "127.0.0.1:3128");
    EXPECT_EQ(UploadEnv::chosenProxy(), "127.0.0.1:3128");
    EXPECT_EQ(pipelineProxy(), "127.0.0.1:3128");
    EXPECT_TRUE(AwsLib::proxyHookSet());

    // A cover's transfer error, reported from a worker thread, ends in the course dialog's box.
    kx2::VideoData cover;
    cover.kind = 3;
    std::thread reporter([&cover] { cover.upFile()->onError(7, "封面上传失败: 连接被拒绝"); });
    reporter.join();
    ASSERT_TRUE(waitForPrompt());
    EXPECT_EQ(prompts.shown.front().text, QStringLiteral("封面上传失败: 连接被拒绝"));
}

TEST(StartupEnvironmentTest, StorageEndpointIsSetForTheStorageClient)
{
    unsetenv("AWS_EC2_METADATA_SERVICE_ENDPOINT");
    configureStorageEnvironment();
    const char *value = getenv("AWS_EC2_METADATA_SERVICE_ENDPOINT");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "https://oos-cn.ctyunapi.cn");
}

} // namespace
