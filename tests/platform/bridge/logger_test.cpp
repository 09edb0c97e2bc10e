/*
 * Checks the bridge log file. It sits beside the settings file with mode 0600, and log() writes
 * its formatted text unchanged. The BG_LOG macros prefix the time, level letter, tag, source base
 * name and padded line. Nothing is evaluated once the bridge is shut down, long lines stay whole,
 * and secrets are redacted. lastLine and padded build the pieces that the tests compare with the
 * file's contents.
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "bridgefixture.h"

namespace {

using LoggerTest = BridgeTest;

std::string lastLine(const std::string &text)
{
    size_t end = text.size();
    // The guard keeps end - 2 from wrapping below zero on an empty text.
    if (end == 0)
        return std::string();
    // Searching from end - 2 skips the line's own trailing newline; for "a\nb\n" (size 4) it
    // searches from index 2, finds the newline at 1 and returns "b\n".
    size_t start = text.rfind('\n', end - 2);
    return text.substr(start == std::string::npos ? 0 : start + 1);
}

std::string padded(int line)
{
    char buf[16];
    // %-4d left-aligns in four columns: 7 becomes "7   ", while 12345 keeps all five digits, as
    // the macros print line numbers.
    snprintf(buf, sizeof buf, "%-4d", line);
    return buf;
}

TEST_F(LoggerTest, FileLivesBesideTheSettingsAndIsPrivate)
{
    std::string log = CD->logger()->filePath();
    std::string settings = CD->settings()->filePath();
    EXPECT_EQ(log.substr(0, log.rfind('/')), settings.substr(0, settings.rfind('/')));
    CD->logger()->log(bg::LogInfo, "bg", "%s", "x\n");
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LoggerTest, LineIsTheFormatByteForByte)
{
    // The format itself carries time, level and tag, so the file must hold exactly the two
    // expanded lines with nothing added.
    CD->logger()->log(bg::LogError, "bg", "%s[E][bg] %s %-4d: \"%s\"\n", "0102-03:04:05", "file.cpp", 7, "msg");
    CD->logger()->log(bg::LogError, "bg", "%s[E][bg] %s %-4d: \"%s\"\n", "0102-03:04:05", "x.cpp", 12345, "");
    EXPECT_EQ(readFile(CD->logger()->filePath()), "0102-03:04:05[E][bg] file.cpp 7   : \"msg\"\n"
                                                  "0102-03:04:05[E][bg] x.cpp 12345: \"\"\n");
}

TEST_F(LoggerTest, MacrosWriteTimeLevelBaseNameAndLine)
{
    struct Case {
        char letter;
        int line;
    };
    std::vector<Case> cases;
    // MMDD-hh:mm:ss texts sort as strings in time order, so bracketing the macro calls with two
    // readings bounds each logged time.
    std::string before = CD->util()->timeText("%m%d-%H:%M:%S");
    // __LINE__ + 1 records the line of the macro call just below, which the macro must print.
    cases.push_back({'E', __LINE__ + 1});
    BG_LOGE("count %d of %s", 3, "five");
    cases.push_back({'I', __LINE__ + 1});
    BG_LOGI("count %d of %s", 3, "five");
    cases.push_back({'D', __LINE__ + 1});
    BG_LOGD("count %d of %s", 3, "five");
    std::string after = CD->util()->timeText("%m%d-%H:%M:%S");

    std::string text = readFile(CD->logger()->filePath());
    size_t pos = 0;
    for (const Case &c : cases) {
        size_t end = text.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        std::string line = text.substr(pos, end + 1 - pos);
        pos = end + 1;
        // The first 13 characters are the time text, the shape isLogTime checks.
        std::string time = line.substr(0, 13);
        EXPECT_TRUE(isLogTime(time)) << line;
        EXPECT_TRUE(time >= before && time <= after) << line;
        EXPECT_EQ(line.substr(13),
                  std::string("[") + c.letter + "][bg] logger_test.cpp " + padded(c.line) + ": \"count 3 of five\"\n");
    }
    // pos reaching the end proves that exactly the three expected lines were written.
    EXPECT_EQ(pos, text.size());
}

TEST_F(LoggerTest, OtherTagsKeepTheLayout)
{
    BG_LOG_TAGGED(bg::LogError, "E", "fixlog", "%s", "step");
    std::string line = lastLine(readFile(CD->logger()->filePath()));
    EXPECT_NE(line.find("[E][fixlog] logger_test.cpp "), std::string::npos) << line;
    // The last 9 characters are a colon, a space, the quoted message and the newline.
    EXPECT_EQ(line.substr(line.size() - 9), ": \"step\"\n");
}

TEST_F(LoggerTest, NothingIsLoggedOrEvaluatedWithoutABridge)
{
    std::string path = CD->logger()->filePath();
    bg::ShutdownBridge();
    int calls = 0;
    auto sideEffect = [&calls] {
        ++calls;
        return "x";
    };
    // No bridge exists, so the macro arguments are never evaluated and calls stays 0; stat then
    // shows the log file was never created.
    BG_LOGE("%s", sideEffect());
    BG_LOGI("%s", sideEffect());
    EXPECT_EQ(calls, 0);
    struct stat st;
    EXPECT_NE(stat(path.c_str(), &st), 0);
}

TEST_F(LoggerTest, LongLinesAreWrittenWhole)
{
    std::string big(5000, 'z');
    BG_LOGI("%s", big.c_str());
    std::string line = lastLine(readFile(CD->logger()->filePath()));
    EXPECT_NE(line.find("\"" + big + "\"\n"), std::string::npos);
}

TEST_F(LoggerTest, SecretsAreRedacted)
{
    struct Case {
        std::string secret;
        const char *shown;
    };
    // The empty text shows as "<empty>"; otherwise a prefix, "***" and the length: 3 characters
    // show no prefix, 8 show 2, 32 and 200 show 4.
    const Case cases[] = {
        {"", "<empty>"},
        {"abc", "***(3)"},
        {"12345678", "12***(8)"},
        {"0123456789abcdef0123456789abcdef", "0123***(32)"},
        {std::string(200, 't'), "tttt***(200)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(bg::redact(c.secret), c.shown) << c.secret;

    std::string token = "tok-3f9a1c77e2b84d0e9a6f";
    // BG_SECRET redacts the 24-character token, so the file holds only its first four characters
    // followed by "***(24)".
    BG_LOGI("login token %s", BG_SECRET(token));
    std::string line = lastLine(readFile(CD->logger()->filePath()));
    EXPECT_EQ(line.find(token), std::string::npos) << line;
    EXPECT_NE(line.find("\"login token tok-***(24)\""), std::string::npos) << line;
}

// The log file takes every line; the terminal only when KX_DEBUG asks for it (read when the
// logger is made), whatever the build.
TEST_F(LoggerTest, TheTerminalGetsTheLinesOnlyWithKxDebug)
{
    struct Case {
        const char *kxDebug; // null: unset
        bool echoed;
    };
    // The caller's KX_DEBUG is saved so that it can be put back after the loop changes it.
    const char *saved = std::getenv("KX_DEBUG");
    const std::string restore = saved ? saved : "";
    for (const Case &c : {Case{nullptr, false}, Case{"0", false}, Case{"1", true}}) {
        SCOPED_TRACE(c.kxDebug ? c.kxDebug : "unset");
        if (c.kxDebug)
            setenv("KX_DEBUG", c.kxDebug, 1);
        else
            unsetenv("KX_DEBUG");
        const std::string path = std::string(CD->logger()->filePath()) + ".echo";
        std::remove(path.c_str());
        {
            // The logger is built after this case's setenv, on its own path, and its scope ends
            // before the file is read back.
            bg::Logger logger(path);
            testing::internal::CaptureStderr();
            logger.log(bg::LogDebug, "bg", "%s\n", "a line for whoever chases a fault");
            const std::string terminal = testing::internal::GetCapturedStderr();
            EXPECT_EQ(terminal.find("a line for whoever chases a fault") != std::string::npos, c.echoed) << terminal;
        }
        // Whatever KX_DEBUG says, the file gets exactly the formatted text, because log() is
        // called directly with no macro prefix.
        EXPECT_EQ(readFile(path), "a line for whoever chases a fault\n");
        std::remove(path.c_str());
    }
    if (saved)
        setenv("KX_DEBUG", restore.c_str(), 1);
    else
        unsetenv("KX_DEBUG");
}

} // namespace
