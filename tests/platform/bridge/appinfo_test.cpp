/*
 * Checks the application-info object reached through the bridge. Its identity texts start empty
 * and read back what the setters stored. Options live apart from the key-to-value store. The app
 * folder comes from the running executable. A second initialisation keeps the first instance and
 * its argument list.
 */
#include <climits>
#include <unistd.h>

#include "bridgefixture.h"

namespace {

using AppInfoTest = BridgeTest;

TEST_F(AppInfoTest, IdentityTexts)
{
    bg::AppInfo *app = CD->appInfo();
    EXPECT_STREQ(app->name(), "");
    EXPECT_STREQ(app->version(), "");
    app->setBuildDate("2025.02.27");
    app->setVersion("4.5.6");
    app->setName("KXEncrypt2");
    // Null extra info reads back as the empty text rather than null, which is why EXPECT_STREQ can
    // compare it with "".
    app->setExtraInfo(nullptr);
    EXPECT_STREQ(app->name(), "KXEncrypt2");
    EXPECT_STREQ(app->version(), "4.5.6");
    EXPECT_STREQ(app->buildDate(), "2025.02.27");
    EXPECT_STREQ(app->extraInfo(), "");
}

TEST_F(AppInfoTest, Options)
{
    bg::AppInfo *app = CD->appInfo();
    EXPECT_EQ(app->getOption("bug_report", bg::Value("http://default/upload"), 0).text(), "http://default/upload");
    app->setOption("bug_report", bg::Value("http://127.0.0.1:80/upload"), 0);
    EXPECT_EQ(app->getOption("bug_report", bg::Value(""), 0).text(), "http://127.0.0.1:80/upload");
    // Options and the key-to-value store are separate.
    EXPECT_TRUE(CD->config()->getValue("bug_report").isNull());
}

TEST_F(AppInfoTest, AppFolderIsTheExecutablesFolder)
{
    char buf[PATH_MAX];
    // readlink does not add a terminator, so one byte is kept spare and n gives the length; the
    // expected folder is everything before the last slash, with no trailing slash.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    ASSERT_GT(n, 0);
    std::string exe(buf, static_cast<size_t>(n));
    EXPECT_EQ(std::string(CD->appInfo()->appFolder()), exe.substr(0, exe.rfind('/')));
    EXPECT_NE(std::string(CD->appInfo()->appFolder()).back(), '/');
}

TEST_F(AppInfoTest, InitTakesTheCommandLineOnce)
{
    bg::ShutdownBridge();
    char a0[] = "prog", a1[] = "--flag";
    char *argv[] = {a0, a1, nullptr};
    ASSERT_TRUE(bg::InitBridge(2, argv));
    bg::Interface *first = CD;
    EXPECT_EQ(CD->appInfo()->arguments(), (std::vector<std::string>{"prog", "--flag"}));
    // A second InitBridge with no arguments still succeeds and leaves the same instance, so the
    // first call's command line is the one kept.
    EXPECT_TRUE(bg::InitBridge(0, nullptr));
    EXPECT_EQ(CD, first);
}

} // namespace
