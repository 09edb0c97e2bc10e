// Start-up's options, one table over the test marker file in the test's own folder.
#include "appnames.h"
#include "startup.h"

#include "bridge.h"
#include "ui_test_support.h"

#include <QFile>

#include <cstdlib>

namespace app = kx::app;

namespace {

// One marker-file case. exists says whether norvel.test is written, and content holds its bytes.
// testMode and envText are the expected mode and the environment text expected from the file.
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
    // ASSERT_TRUE in a void helper only returns from the helper, so a failed open leaves the test
    // running without the marker file.
    void writeMarker(const QByteArray &content)
    {
        QFile f(folder() + QStringLiteral("/norvel.test"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // A missing key reads as "<absent>", so an absent value fails an equality check visibly
    // instead of passing as empty.
    static std::string config(const char *key)
    {
        return CD->config()->getValue(key, bg::Value("<absent>")).toString();
    }
};

// The marker is written before readTestMarker and configureBridge run, since both read this
// folder. Application info is the same in every case; the title, SSO page, production flag and env
// text follow the mode.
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
    EXPECT_EQ(config("background_manager"),
              c.testMode ? app::kDefaultSsoTestPage : app::kDefaultSsoPage);
    ASSERT_TRUE(CD->config()->contains(app::kOptProductionMode));
    // In every case, production mode is exactly the opposite of test mode.
    EXPECT_EQ(CD->config()->getValue(app::kOptProductionMode).toBool(), !c.testMode);
    EXPECT_EQ(config(app::kOptEnvText), c.testMode ? c.envText : std::string(app::kNormalEnvText));
}

// The rows trace the marker rules. Only the first line counts, trimmed of spaces, tabs and a
// trailing CR, so "\tx y\r\n" gives "x y". Reading stops at a NUL, so "ab\0cd" gives "ab"; the
// explicit length 6 keeps that NUL inside the QByteArray. An empty file or a blank first line
// leaves normal mode. The naming lambda labels each instance with its row name.
INSTANTIATE_TEST_SUITE_P(
    Markers, StartupTest,
    ::testing::Values(MarkerCase{"none", false, QByteArray(), false, ""},
                      MarkerCase{"padded", true, QByteArray("  abc  \nmore\nlines\n"), true, "abc"},
                      MarkerCase{"tabs_and_crlf", true, QByteArray("\tx y\r\n"), true, "x y"},
                      MarkerCase{"cut_at_nul", true, QByteArray("ab\0cd\n", 6), true, "ab"},
                      MarkerCase{"empty", true, QByteArray(), false, ""},
                      MarkerCase{"blank_first_line", true, QByteArray("    \nabc\n"), false, ""}),
    [](const ::testing::TestParamInfo<MarkerCase> &info) { return std::string(info.param.name); });

using StartupOptionsTest = kxtest::GuiTest;

// The addresses are settings whose defaults are https; a deployment's own value wins.
TEST_F(StartupOptionsTest, AddressesComeFromSettingsWithHttpsDefaults)
{
    // With nothing in settings, the bug-report option takes the built-in default, and that default
    // must itself start with https.
    configureBugReport();
    EXPECT_STREQ(CD->appInfo()->getOption("bug_report", bg::Value("")).toString(), app::kDefaultBugReportUrl);
    EXPECT_EQ(std::string(app::kDefaultBugReportUrl).rfind("https://", 0), 0u);

    // Once deployment values are in settings, both configure calls run again, so each one reads
    // the settings when called and lets them win over the defaults.
    CD->settings()->setText(app::kSettingBugReportUrl, "https://reports.example.test/upload");
    CD->settings()->setText(app::kSettingSsoPage, "https://sso.example.test/login");
    configureBugReport();
    configureBridge(QString::fromStdString(root_));
    EXPECT_STREQ(CD->appInfo()->getOption("bug_report", bg::Value("")).toString(),
                 "https://reports.example.test/upload");
    EXPECT_STREQ(CD->config()->getValue("background_manager").toString(), "https://sso.example.test/login");
}

// Unsetting the variable first proves that configureStorageEnvironment sets it, rather than it
// being left over from the shell or an earlier test.
TEST(StartupEnvironmentTest, StorageEndpointIsSetForTheStorageClient)
{
    unsetenv("AWS_EC2_METADATA_SERVICE_ENDPOINT");
    configureStorageEnvironment();
    const char *value = getenv("AWS_EC2_METADATA_SERVICE_ENDPOINT");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "https://oos-cn.ctyunapi.cn");
}

} // namespace
