/*
 * Covers the bridge utility object. The tests check clock readings in three units, strftime-style
 * time texts, and printf-style formatting into a string. They also check UTF-8 and wide-text
 * conversions, and making and recursively removing folders. The last test opens a folder through
 * an injectable opener.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "bridgefixture.h"

namespace {

using UtilTest = BridgeTest;

TEST_F(UtilTest, NowCountsFromTheUnixEpoch)
{
    using namespace std::chrono;
    int64_t before = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    // now(1) is microseconds since the epoch, bounded by two system_clock readings taken around
    // it.
    int64_t us = CD->util()->now(1);
    int64_t after = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_GE(us, before);
    EXPECT_LE(us, after);
    // The request time stamp is now(1) / 1,000,000: seconds.
    EXPECT_LE(std::llabs(us / 1000000 - static_cast<int64_t>(time(nullptr))), 1);
    // now(2) must match the milliseconds within 1000, and now(0) below must match the seconds
    // within 1.
    EXPECT_LE(std::llabs(CD->util()->now(2) - us / 1000), 1000);
    EXPECT_LE(std::llabs(CD->util()->now(0) - us / 1000000), 1);
}

TEST_F(UtilTest, TimeTexts)
{
    EXPECT_TRUE(isLogTime(CD->util()->timeText("%m%d-%H:%M:%S")));
    EXPECT_STREQ(CD->util()->timeText(""), "");

    const char *oldTz = getenv("TZ");
    std::string saved = oldTz ? oldTz : "";
    // TZ is set to UTC and tzset applied so that formatTime's local time is UTC; the caller's TZ
    // is restored afterwards.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(CD->util()->formatTime(0, "%Y%m%d_%H%M%S"), "19700101_000000");
    EXPECT_EQ(CD->util()->formatTime(1740614400, "%Y.%m.%d %H:%M"), "2025.02.27 00:00");
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(UtilTest, FormatPrintsIntoAString)
{
    EXPECT_EQ(CD->util()->format("%s/BugReport \"%s\"", "/opt/app", "x"), "/opt/app/BugReport \"x\"");
    EXPECT_EQ(CD->util()->format("%04d|%-3s|", 7, "a"), "0007|a  |");
    EXPECT_EQ(CD->util()->format("%s", ""), "");
    std::string big(3000, 'q');
    // A 3000-byte argument checks that long output is returned whole, not cut short.
    EXPECT_EQ(CD->util()->format("<%s>", big.c_str()), "<" + big + ">");
}

TEST_F(UtilTest, WideAndUtf8Conversions)
{
    const std::string utf8 = "KX\xe5\x8a\xa0\xe5\xaf\x86"
                             "2 \xf0\x9f\x98\x80";
    std::wstring wide = CD->util()->toWide(utf8, 1);
    EXPECT_EQ(wide, std::wstring(L"KX\u52a0\u5bc62 \U0001F600"));
    EXPECT_EQ(CD->util()->toUtf8(wide, 1), utf8);
    // An invalid UTF-8 byte becomes U+FFFD instead of failing the conversion.
    EXPECT_EQ(CD->util()->toWide("a\xff", 1), std::wstring(L"a\ufffd"));
    EXPECT_EQ(CD->util()->toUtf8(L"", 1), "");
}

TEST_F(UtilTest, FoldersAndFiles)
{
    bg::Util *util = CD->util();
    std::string deep = root_ + "/a/b/\xe4\xb8\xad";
    ASSERT_TRUE(util->makeDir(deep));
    // makeDir on a folder that already exists succeeds; on an existing file it fails.
    EXPECT_TRUE(util->makeDir(deep));
    struct stat st;
    ASSERT_EQ(stat(deep.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    std::string file = deep + "/f.txt";
    FILE *f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_FALSE(util->makeDir(file));
    EXPECT_TRUE(util->removeFile(file));
    // Removing a file that is already gone reports failure.
    EXPECT_FALSE(util->removeFile(file));

    f = fopen((deep + "/g").c_str(), "w");
    fclose(f);
    // The link inside a/ points at the test root; removeDir must delete the link itself.
    ASSERT_EQ(symlink(root_.c_str(), (root_ + "/a/link").c_str()), 0);
    EXPECT_TRUE(util->removeDir(root_ + "/a"));
    EXPECT_NE(stat((root_ + "/a").c_str(), &st), 0);
    // The link was removed, not followed: the folder it pointed to is still there.
    EXPECT_EQ(stat(root_.c_str(), &st), 0);
    // Removing a folder that does not exist counts as success, while makeDir on the empty path
    // fails.
    EXPECT_TRUE(util->removeDir(root_ + "/never"));
    EXPECT_FALSE(util->makeDir(""));
}

TEST_F(UtilTest, OpenFolderGoesThroughTheOpener)
{
    std::string opened;
    // openFolder hands the path to the opener set here and returns its result, so the test can
    // record the path it was given.
    CD->util()->setFolderOpener([&opened](const std::string &path) {
        opened = path;
        return true;
    });
    EXPECT_TRUE(CD->util()->openFolder(CD->configDir()));
    EXPECT_EQ(opened, CD->configDir());
}

} // namespace
