// The library log: levels, letters, line format, banner and the streams it writes to.
#include <gtest/gtest.h>

#include <regex>

#include "avtest_support.h"

using namespace avtest;

namespace {

class Log : public TempDirTest {
protected:
    // Restores the log to standard output at level 6, so each test starts from the same log state
    // whatever it changed.
    void TearDown() override
    {
        FLAV_Log_On2(stdout);
        FLAV_Log_Level(6);
        TempDirTest::TearDown();
    }
    // A start that fails at once logs E and D lines; its stop logs T lines.
    void failedRecording()
    {
        StatusLog log;
        void *h = startSync(baseInfo(dir_ + "/no/such/folder/x.mp4"), log);
        FLAV_stop(&h);
    }
};

TEST_F(Log, LevelDecidesWhichLettersAreWritten)
{
    // Levels 1 and below write nothing, 2 and 3 only E lines, 4 adds T lines, 5 and above add D
    // lines; -3 and 99 check both ends.
    const struct {
        int set;
        bool e, t, d;
    } cases[] = {{-3, false, false, false}, {1, false, false, false}, {2, true, false, false}, {3, true, false, false},
                 {4, true, true, false},    {5, true, true, true},    {99, true, true, true}};
    for (const auto &c : cases) {
        const std::string path = dir_ + "/level" + std::to_string(c.set) + ".log";
        FLAV_Log_On(path.c_str());
        FLAV_Log_Level(c.set);
        failedRecording();
        FLAV_Log_Off();
        const std::string text = readFile(path);
        // Each letter is searched right after a newline, so it must open a line, not merely appear
        // inside a message.
        EXPECT_EQ(text.find("\n[E]") != std::string::npos, c.e) << c.set;
        EXPECT_EQ(text.find("\n[T]") != std::string::npos, c.t) << c.set;
        EXPECT_EQ(text.find("\n[D]") != std::string::npos, c.d) << c.set;
    }
}

TEST_F(Log, LinesAndBannerHaveTheirFormat)
{
    const std::string path = dir_ + "/fmt.log";
    FLAV_Log_On(path.c_str());
    FLAV_Log_Level(6);
    // With a null handle FLAV_stop logs its first line and nothing else.
    FLAV_stop(nullptr);
    FLAV_Log_Off();
    const std::string text = readFile(path);
    // The file must open with the banner: a newline, dashes and a bracketed four-digit field and
    // time.
    EXPECT_TRUE(std::regex_search(
        text, std::regex("^\\n--- --- --- --- \\[ \\d{4} \\d\\d:\\d\\d:\\d\\d  \\] --- --- --- ---\\n")))
        << text;
    // The last line holds the letter, the same stamp, a number, the function name padded to a
    // fixed width, and the quoted message.
    EXPECT_TRUE(std::regex_search(
        text, std::regex("\\n\\[T\\]\\d{4} \\d\\d:\\d\\d:\\d\\d \\| \\d+ +FLAV_stop {11}: \"--- before stop\"\\n$")))
        << text;
    EXPECT_EQ(text.find("stop OK"), std::string::npos) << "a null handle logs only the first line";
}

TEST_F(Log, SwitchingStreamsClosesOnlyTheLibrarysOwnFile)
{
    const std::string first = dir_ + "/a.log", second = dir_ + "/b.log", mine = dir_ + "/mine.log";
    FLAV_Log_Level(6);
    FLAV_Log_On(first.c_str());
    // Opening a second file before any write leaves the first one empty, as checked below.
    FLAV_Log_On(second.c_str());
    FLAV_stop(nullptr);
    FILE *own = fopen(mine.c_str(), "w");
    ASSERT_NE(own, nullptr);
    // A stream handed over by the caller receives lines, but FLAV_Log_Off must leave it open.
    FLAV_Log_On2(own);
    FLAV_stop(nullptr);
    FLAV_Log_Off();
    // The caller's stream is still open and usable.
    EXPECT_GT(fprintf(own, "still mine\n"), 0);
    EXPECT_EQ(fclose(own), 0);
    EXPECT_EQ(readFile(first).find("before stop"), std::string::npos);
    EXPECT_NE(readFile(second).find("before stop"), std::string::npos);
    const std::string m = readFile(mine);
    EXPECT_NE(m.find("before stop"), std::string::npos);
    EXPECT_NE(m.find("still mine"), std::string::npos);
}

TEST_F(Log, AfterOffALevelBringsTheLogBackOnStandardOutput)
{
    const std::string path = dir_ + "/stdout.txt";
    FLAV_Log_Off();
    // Output already buffered is flushed before standard output is redirected, so it cannot land
    // in the capture file.
    fflush(stdout);
    const int saved = dup(1);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Standard output is pointed at the file, so what the log writes there can be counted.
    dup2(fd, 1);
    FLAV_stop(nullptr); // silent: no stream
    FLAV_Log_Level(4);
    FLAV_stop(nullptr);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(fd);
    const std::string text = readFile(path);
    size_t count = 0;
    for (size_t at = text.find("before stop"); at != std::string::npos; at = text.find("before stop", at + 1))
        ++count;
    // Exactly one line: the stop made after FLAV_Log_Level, none from the one before it.
    EXPECT_EQ(count, 1u);
}

// Two threads write while a third switches files: every line lands whole in some file.
TEST_F(Log, ConcurrentWritersAndFileSwitchesStayClean)
{
    FLAV_Log_Level(6);
    std::atomic<bool> done{false};
    auto writer = [&] {
        while (!done)
            FLAV_stop(nullptr);
    };
    std::thread a(writer), b(writer);
    // 200 switches cycle over four files while both writers keep logging.
    for (int i = 0; i < 200; ++i) {
        const std::string path = dir_ + "/switch" + std::to_string(i % 4) + ".log";
        FLAV_Log_On(path.c_str());
    }
    done = true;
    a.join();
    b.join();
    FLAV_Log_Off();
    const std::regex line("\\[T\\]\\d{4} \\d\\d:\\d\\d:\\d\\d \\| \\d+ +FLAV_stop +: \"--- before stop\"");
    for (int i = 0; i < 4; ++i) {
        std::istringstream in(readFile(dir_ + "/switch" + std::to_string(i) + ".log"));
        std::string l;
        while (std::getline(in, l)) {
            // Empty lines and banner lines are skipped; every other line must match a whole T
            // line, so any torn or mixed line fails.
            if (!l.empty() && l.rfind("---", 0) != 0) {
                EXPECT_TRUE(std::regex_match(l, line)) << l;
            }
        }
    }
}

} // namespace
