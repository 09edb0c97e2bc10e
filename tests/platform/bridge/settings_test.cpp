/*
 * Tests the persistent settings file. It covers the file's place in the per-user config folder,
 * and that only saved texts survive a restart or reach another process. It checks private
 * permissions with no leftover files, and round trips of arbitrary bytes in keys and values.
 * Further tests cover skipping of malformed lines, stable pointers from holdText, and saves that
 * race with writers. The typed helpers are tested too, including how they behave with no bridge.
 * Several tests build a fresh bg::Interface so that values are read back from the file, not from
 * the running instance.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "bridgefixture.h"
#include "bridge/settinghelpers.h"

namespace {

using SettingsTest = BridgeTest;

std::vector<std::string> filesIn(const std::string &dir)
{
    // Names starting with a dot are skipped, which drops "." and ".." along with hidden files.
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

TEST_F(SettingsTest, FileLivesInThePerUserConfigFolder)
{
    std::string path = CD->settings()->filePath();
    // rfind with position 0 is a prefix test: the path must lie under the fixture's temporary
    // root, where XDG_CONFIG_HOME points.
    EXPECT_EQ(path.rfind(root_ + "/", 0), 0u) << path;
    EXPECT_EQ(CD->configDir() + "/settings.conf", path);
}

TEST_F(SettingsTest, SavedTextsSurviveARestart)
{
    CD->settings()->setText("account", "alice");
    CD->settings()->setText("ServerSplit", "1");
    ASSERT_TRUE(CD->settings()->save());
    // This is set after the save and never saved, so the restart must not bring it back.
    CD->settings()->setText("unsaved", "lost");

    bg::ShutdownBridge();
    ASSERT_TRUE(bg::InitBridge(0, nullptr));
    bool found = false;
    EXPECT_EQ(CD->settings()->getText("account", &found), "alice");
    EXPECT_TRUE(found);
    EXPECT_EQ(CD->settings()->getText("ServerSplit"), "1");
    EXPECT_EQ(CD->settings()->getText("unsaved", &found), "");
    EXPECT_FALSE(found);
}

TEST_F(SettingsTest, AnotherProcessReadsWhatThisOneSaved)
{
    CD->settings()->setText("from_parent", "p\xe4\xb8\xad");
    ASSERT_TRUE(CD->settings()->save());

    // The child ends with _exit, which skips atexit handlers and stdio flushing, so that it does
    // not run the parent's test cleanup.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child is a separate process with a bridge of its own over the same file.
        bg::Interface other;
        // Exit codes: 0 when all went well, 10 when the parent's value was not read, 11 when the
        // child's save failed.
        int rc = other.settings()->getText("from_parent") == "p\xe4\xb8\xad" ? 0 : 10;
        // The child's value holds '=' and a newline, both of which the file format must carry
        // through.
        other.settings()->setText("from_child", "c=1\nline two");
        if (!other.settings()->save())
            rc = 11;
        _exit(rc);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    bg::Interface fresh;
    EXPECT_EQ(fresh.settings()->getText("from_child"), "c=1\nline two");
    EXPECT_EQ(fresh.settings()->getText("from_parent"), "p\xe4\xb8\xad");
}

TEST_F(SettingsTest, FileIsPrivateAndWrittenWithoutLeftovers)
{
    // With umask 022 a plainly created file would be 0644, so the 0600 result shows the mode is
    // set explicitly; saving twice exercises replacing an existing file.
    umask(022);
    CD->settings()->setText("k", "v");
    ASSERT_TRUE(CD->settings()->save());
    ASSERT_TRUE(CD->settings()->save());
    struct stat st;
    ASSERT_EQ(stat(CD->settings()->filePath(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(CD->configDir().c_str(), &st), 0);
    // The folder must have no group or other permission bits.
    EXPECT_EQ(st.st_mode & 0077, 0u);
    // Only settings.conf and log files may remain, so a temporary file left by either save fails
    // the test.
    for (const std::string &name : filesIn(CD->configDir()))
        EXPECT_TRUE(name == "settings.conf" || name.find(".log") != std::string::npos) << name;
}

TEST_F(SettingsTest, AnyBytesRoundTrip)
{
    // The cases cover '=', backslashes, line breaks, control bytes, an embedded NUL, non-ASCII
    // bytes, invalid UTF-8 and a leading '#'; each must come back with found set.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "text"},
        {"empty", ""},
        {"key=with=equals", "value=with=equals"},
        {"back\\slash", "a\\nb\\"},
        {"lines\nand\rtabs\t", "x\ny\r\nz\t"},
        {"control", std::string("\x01\x1f\x7f", 3)},
        {"nul", std::string("a\0b", 3)},
        {"\xe4\xb8\xad\xe6\x96\x87", "\xe5\x80\xbc"},
        {"#not a comment", "# neither"},
        {"bad utf8", "\xff\xfe"},
    };
    for (const auto &c : cases)
        ASSERT_TRUE(CD->settings()->setText(c.first, c.second));
    ASSERT_TRUE(CD->settings()->save());
    bg::Interface fresh;
    for (const auto &c : cases) {
        bool found = false;
        EXPECT_EQ(fresh.settings()->getText(c.first, &found), c.second) << c.first;
        EXPECT_TRUE(found) << c.first;
    }
}

TEST_F(SettingsTest, BrokenLinesAreIgnored)
{
    std::string path = CD->settings()->filePath();
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The lines are a comment, a good pair, one without '=', an empty key, an unknown escape, a
    // truncated hex escape, and a last pair with no newline; only "good" and "last" are expected
    // to load.
    fputs("# comment\ngood=1\nno equals sign\n=empty key\nbad=\\q\nhalf=\\x4\nlast=2", f);
    fclose(f);
    ASSERT_TRUE(CD->settings()->load());
    EXPECT_EQ(CD->settings()->getText("good"), "1");
    EXPECT_EQ(CD->settings()->getText("last"), "2");
    bool found = true;
    CD->settings()->getText("bad", &found);
    EXPECT_FALSE(found);
    CD->settings()->getText("half", &found);
    EXPECT_FALSE(found);
    // setText refuses the empty key as well, matching the skipped "=empty key" line.
    EXPECT_FALSE(CD->settings()->setText("", "x"));
}

TEST_F(SettingsTest, HeldTextsStayValid)
{
    // The pointer must still read "first" after 1000 other holds, and holding the same text again
    // returns that same pointer.
    const char *a = CD->settings()->holdText("first");
    for (int i = 0; i < 1000; ++i)
        CD->settings()->holdText("other " + std::to_string(i));
    EXPECT_STREQ(a, "first");
    EXPECT_EQ(CD->settings()->holdText("first"), a);
}

TEST_F(SettingsTest, ConcurrentWritersAndSaves)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                CD->settings()->setText("t" + std::to_string(t) + "_" + std::to_string(i), std::to_string(i));
                // Every 50th round a thread saves while the others keep writing; 6 × 200 = 1200
                // keys must all be in the file after the final save.
                if (i % 50 == 0)
                    CD->settings()->save();
            }
        });
    for (auto &th : threads)
        th.join();
    ASSERT_TRUE(CD->settings()->save());
    bg::Interface fresh;
    for (int t = 0; t < 6; ++t)
        for (int i = 0; i < 200; ++i)
            EXPECT_EQ(fresh.settings()->getText("t" + std::to_string(t) + "_" + std::to_string(i)), std::to_string(i));
}

TEST_F(SettingsTest, TypedHelpers)
{
    // getSettingNumber: stored decimal text, else the default (written back when asked).
    EXPECT_EQ(getSettingNumber("need_hint", 1), 1);
    bool found = true;
    CD->settings()->getText("need_hint", &found);
    EXPECT_FALSE(found);
    // The third argument true writes the default back, so the key then reads "1" with found set.
    EXPECT_EQ(getSettingNumber("check_hardware_state", 1, true), 1);
    EXPECT_EQ(CD->settings()->getText("check_hardware_state", &found), "1");
    EXPECT_TRUE(found);

    EXPECT_TRUE(setSettingNumber("need_hint", 0));
    EXPECT_EQ(CD->settings()->getText("need_hint"), "0");
    EXPECT_EQ(getSettingNumber("need_hint", 1), 0);
    EXPECT_TRUE(setSettingNumber("ServerSplit", -17));
    EXPECT_EQ(getSettingNumber("ServerSplit", 0), -17);

    EXPECT_TRUE(setSettingText("upload_version", QString::fromUtf8("4.5.6 \xe7\x89\x88")));
    EXPECT_EQ(CD->settings()->getText("upload_version"), "4.5.6 \xe7\x89\x88");

    const char *def = "";
    // For a missing key the very default pointer is returned, so the comparison is by address.
    EXPECT_EQ(getSettingText("missing", def), def);
    const char *held = getSettingText("upload_version", def);
    CD->settings()->setText("upload_version", "changed");
    // The pointer held earlier keeps the old text after the key is changed.
    EXPECT_STREQ(held, "4.5.6 \xe7\x89\x88");

    // Without a bridge: the defaults, and setters report failure.
    bg::ShutdownBridge();
    // With no bridge the getter returns the default even when write-back is asked for.
    EXPECT_EQ(getSettingNumber("need_hint", 5, true), 5);
    EXPECT_FALSE(setSettingNumber("need_hint", 1));
    EXPECT_FALSE(setSettingText("x", QStringLiteral("y")));
    EXPECT_EQ(getSettingText("x", def), def);
}

} // namespace
