// Configuration files: reading, typed access, saving and the refusal of bad names.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "config/config.h"
#include "runtime/runtime.h"

namespace {

std::string ReadFile(const std::string& path) {
    // The file is read whole and in binary, so line endings are compared exactly; a missing file
    // gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Lists a folder without "." and ".."; the tests use it to show that a save left no temporary or
// backup file behind. A folder that cannot be opened gives an empty list.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

struct LogLines {
    std::vector<std::pair<int, std::string>> lines;
};

void CollectLog(int level, const char* format, va_list args, void* param) {
    // 8 KB is enough for the log lines that quote 512-character names.
    char buffer[8192];
    vsnprintf(buffer, sizeof(buffer), format, args);
    static_cast<LogLines*>(param)->lines.emplace_back(level, buffer);
}

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = testing::TempDir() + "fk-config-XXXXXX";
        // mkdtemp replaces the X's in place, which is why it is given the string's own buffer.
        ASSERT_NE(mkdtemp(&folder_[0]), nullptr);
        path_ = folder_ + "/capture.ini";
        // The handler points at log_, so TearDown must restore the default sink before the fixture
        // and log_ are destroyed.
        fk_set_log_handle(CollectLog, &log_);
    }
    void TearDown() override {
        fk_set_log_handle(fkrt::DefaultLogSink, nullptr);
        // The files are removed first because rmdir fails on a folder that is not empty.
        for (const std::string& name : FolderEntries(folder_))
            unlink((folder_ + "/" + name).c_str());
        rmdir(folder_.c_str());
    }
    Config* Open() {
        Config* config = nullptr;
        // A file that does not exist yet still opens with result 0.
        EXPECT_EQ(config_open(&config, path_.c_str()), 0);
        return config;
    }

    std::string folder_;
    std::string path_;
    LogLines log_;
};

TEST_F(ConfigTest, ReadsTolerantlyAndRewritesInItsOwnFormat) {
    // Blanks and a trailing carriage return are trimmed, and only the first colon splits a line,
    // so a value may contain colons. A line without a colon, or with an empty key, is skipped.
    WriteFile(path_, "# a comment\n"
                     "width : 1920\n"
                     "  height:1080   \n"
                     "a line without a colon\n"
                     "width : 1280\n"
                     "time : 12:30:45\r\n"
                     "blank :    \n"
                     ": nameless\n");
    Config* config = Open();
    EXPECT_STREQ(config_get_string(config, "width", "none"), "1920");  // the first occurrence wins
    EXPECT_STREQ(config_get_string(config, "height", "none"), "1080");
    EXPECT_STREQ(config_get_string(config, "time", "none"), "12:30:45");
    EXPECT_STREQ(config_get_string(config, "blank", "none"), "");
    EXPECT_STREQ(config_get_string(config, "", "none"), "none");
    EXPECT_STREQ(config_get_string(config, "absent", "none"), "none");
    config_close(config);
    // Closing rewrote the file in the configuration's own form: a header line, then the keys
    // sorted, each as "key : value". The duplicate and the skipped lines are gone.
    EXPECT_EQ(ReadFile(path_), "#KXCapture Config\n"
                               "blank : \n"
                               "height : 1080\n"
                               "time : 12:30:45\n"
                               "width : 1920\n");
}

TEST_F(ConfigTest, TypedGettersParseTheText) {
    WriteFile(path_, "hex : 0x1F\n"
                     "empty :\n"
                     "zero_hex : 0x0\n"
                     "two : 2\n"
                     "negative : -5\n"
                     "word : abc\n"
                     "half : 0.5\n"
                     "huge : 18446744073709551615\n");
    Config* config = Open();
    struct Case {
        const char* name;
        int64_t as_int;
        uint64_t as_uint;
        bool as_bool;
        double as_double;
    };
    // A value that is present but empty or not a number parses to 0, not to the default. Hex is
    // accepted. A number past the range saturates to INT64_MAX, while -5 wraps as unsigned. "0.5"
    // is 0 as an integer and false as a bool, yet -5 is true. Only an absent name gives back the
    // defaults.
    const Case cases[] = {
        {"hex", 31, 31, true, 0.0},
        {"empty", 0, 0, false, 0.0},
        {"zero_hex", 0, 0, false, 0.0},
        {"two", 2, 2, true, 2.0},
        {"negative", -5, static_cast<uint64_t>(-5), true, -5.0},
        {"word", 0, 0, false, 0.0},
        {"half", 0, 0, false, 0.5},
        {"huge", INT64_MAX, UINT64_MAX, true, 18446744073709551615.0},
        {"absent", 77, 78, true, 7.5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(config_get_int(config, c.name, 77), c.as_int) << c.name;
        EXPECT_EQ(config_get_uint(config, c.name, 78), c.as_uint) << c.name;
        EXPECT_EQ(config_get_bool(config, c.name, true), c.as_bool) << c.name;
        EXPECT_EQ(config_get_double(config, c.name, 7.5), c.as_double) << c.name;
    }
    config_close(config);
}

TEST_F(ConfigTest, SettersStoreTheirTextWhole) {
    Config* config = Open();
    config_set_int(config, "int", -5);
    config_set_uint(config, "uint", UINT64_MAX);
    config_set_double(config, "half", 0.5);
    // Doubles are written in fixed notation with six decimals, so 1e20 becomes twenty-one digits
    // before the point and reads back exactly.
    config_set_double(config, "huge", 1e20);
    config_set_double(config, "tiny_negative", -1234567890123456789.0);
    config_set_bool(config, "yes", true);
    config_set_bool(config, "no", false);
    // The colon and spaces inside the value are kept because only the first colon of a line splits
    // it.
    config_set_string(config, "text", "\xE4\xB8\xAD\xE6\x96\x87 : with a colon");
    EXPECT_STREQ(config_get_string(config, "int", ""), "-5");
    EXPECT_STREQ(config_get_string(config, "uint", ""), "18446744073709551615");
    EXPECT_STREQ(config_get_string(config, "half", ""), "0.500000");
    EXPECT_STREQ(config_get_string(config, "huge", ""), "100000000000000000000.000000");
    EXPECT_EQ(config_get_double(config, "huge", 0), 1e20);
    EXPECT_EQ(config_get_double(config, "tiny_negative", 0), -1234567890123456789.0);
    EXPECT_STREQ(config_get_string(config, "yes", ""), "1");
    EXPECT_STREQ(config_get_string(config, "no", ""), "0");
    EXPECT_EQ(config_save(config), 0);
    config_close(config);

    // Reopening checks that the extreme values and the UTF-8 text survive the round trip through
    // the file.
    config = Open();
    EXPECT_EQ(config_get_uint(config, "uint", 0), UINT64_MAX);
    EXPECT_EQ(config_get_double(config, "huge", 0), 1e20);
    EXPECT_TRUE(config_get_bool(config, "yes", false));
    EXPECT_STREQ(config_get_string(config, "text", ""), "\xE4\xB8\xAD\xE6\x96\x87 : with a colon");
    config_close(config);
}

TEST_F(ConfigTest, UnchangedSetLeavesASavedConfigurationClean) {
    Config* config = Open();
    // A freshly opened configuration already counts as dirty, so saving it writes a file even when
    // nothing changed.
    EXPECT_TRUE(config->IsDirty());  // new configurations are dirty
    config_set_string(config, "name", "value");
    EXPECT_EQ(config_save(config), 0);
    EXPECT_FALSE(config->IsDirty());
    // With the file deleted, any later write would recreate it; that is how the test sees whether
    // the next save wrote anything.
    unlink(path_.c_str());

    // Setting the value it already holds leaves the configuration clean.
    config_set_string(config, "name", "value");
    EXPECT_FALSE(config->IsDirty());
    EXPECT_EQ(config_save(config), 0);
    EXPECT_FALSE(Exists(path_));  // nothing was written

    config_set_string(config, "name", "other");
    EXPECT_TRUE(config->IsDirty());
    // Closing a dirty configuration saves it, as the file contents show.
    config_close(config);
    EXPECT_EQ(ReadFile(path_), "#KXCapture Config\nname : other\n");
}

TEST_F(ConfigTest, KeysOfTheLimitAreIgnoredWhenRead) {
    // 512 characters reach the limit and are skipped; 511 is the longest key that is read.
    const std::string long_key(512, 'k');
    const std::string longest_key(511, 'j');
    // The key length runs from the first non-blank character to the colon.
    WriteFile(path_, long_key + ":skipped\n" + longest_key + ": read\n");
    Config* config = Open();
    EXPECT_STREQ(config_get_string(config, long_key.c_str(), "none"), "none");
    EXPECT_STREQ(config_get_string(config, longest_key.c_str(), "none"), "read");
    bool warned = false;
    // The expected message ends in two newlines: the quoted line keeps its own newline, and the
    // message adds another.
    for (const auto& line : log_.lines)
        if (line.first == FK_LOG_WARNING &&
            line.second ==
                "Read config from file, key is too long, limit=512, key=512, line=" + long_key + ":skipped\n\n")
            warned = true;
    EXPECT_TRUE(warned);
    config_close(config);
}

TEST_F(ConfigTest, OverlongOrUnstorableNamesAreRefusedAndTheHostLives) {
    Config* config = Open();
    const std::string long_name(512, 'n');
    config_set_string(config, long_name.c_str(), "value");
    // The last log line is checked after config_set_int, yet it names Config::SetString.
    config_set_int(config, long_name.c_str(), 5);
    EXPECT_STREQ(config_get_string(config, long_name.c_str(), "absent"), "absent");
    ASSERT_FALSE(log_.lines.empty());
    EXPECT_EQ(log_.lines.back().first, FK_LOG_WARNING);
    EXPECT_EQ(log_.lines.back().second,
              "Config::SetString: name is too long, limit=511, name=512, " + long_name + "\n");

    const std::string longest_name(511, 'm');
    config_set_string(config, longest_name.c_str(), "kept");
    EXPECT_STREQ(config_get_string(config, longest_name.c_str(), "absent"), "kept");

    // Names and values that would not read back the same are refused as well.
    config_set_string(config, "two\nlines", "x");
    config_set_string(config, "a:b", "x");
    config_set_string(config, "injected", "x\nadmin : 1");
    // A newline or colon in a name, or a newline in a value, would change how the line parses on
    // the next read, so all three are refused.
    EXPECT_STREQ(config_get_string(config, "two\nlines", "absent"), "absent");
    EXPECT_STREQ(config_get_string(config, "a:b", "absent"), "absent");
    EXPECT_STREQ(config_get_string(config, "injected", "absent"), "absent");
    config_close(config);
    // Only the 511-character name reaches the file; the refused names leave no trace.
    EXPECT_EQ(ReadFile(path_), "#KXCapture Config\n" + longest_name + " : kept\n");
}

TEST_F(ConfigTest, MissingFolderGivesEmptyConfigurationThatCannotBeSaved) {
    Config* config = nullptr;
    const std::string path = folder_ + "/missing/capture.ini";
    // The parent folder does not exist: opening still succeeds with an empty configuration, but
    // saving returns -1 and leaves it dirty.
    EXPECT_EQ(config_open(&config, path.c_str()), 0);
    ASSERT_NE(config, nullptr);
    EXPECT_STREQ(config_get_string(config, "anything", "none"), "none");
    config_set_int(config, "a", 1);
    EXPECT_EQ(config_save(config), -1);
    EXPECT_TRUE(config->IsDirty());
    EXPECT_FALSE(Exists(path));
    config_close(config);
    // Closing a null configuration is accepted and does nothing.
    config_close(nullptr);
}

// Save steps that fail on demand.
size_t FailingWrite(const void*, size_t size, FILE*) {
    // Reports half the bytes as written, a short write that the save must treat as a failure.
    return size / 2;
}
int FailingClose(FILE* file) {
    // The stream is really closed, so no descriptor stays open, and then a full disk is reported.
    fclose(file);
    errno = ENOSPC;
    return EOF;
}
int FailingRename(const char*, const char*) {
    // A cross-device error is reported without touching either file.
    errno = EXDEV;
    return -1;
}
size_t RealWrite(const void* data, size_t size, FILE* file) {
    // Has the same shape as the failing write, with every byte handed to fwrite.
    return fwrite(data, 1, size, file);
}

TEST_F(ConfigTest, FailedSaveKeepsTheOldFileAndStaysDirty) {
    const std::string old_text = "#KXCapture Config\nkeep : me\n";
    WriteFile(path_, old_text);
    // An unusual mode lets the last part of the test see that the replacement file keeps it.
    chmod(path_.c_str(), 0640);

    struct Case {
        const char* name;
        ConfigSaveOps ops;
    };
    // Each case breaks exactly one step of the save: write, close or rename.
    const Case cases[] = {
        {"write", {FailingWrite, fclose, rename}},
        {"close", {RealWrite, FailingClose, rename}},
        {"rename", {RealWrite, fclose, FailingRename}},
    };
    for (const Case& c : cases) {
        Config* config = Open();
        config_set_string(config, "keep", "changed");
        config->SetSaveOps(c.ops);
        EXPECT_EQ(config_save(config), -1) << c.name;
        EXPECT_TRUE(config->IsDirty()) << c.name;
        EXPECT_EQ(ReadFile(path_), old_text) << c.name;
        // Only capture.ini remains, so the temporary file of the failed save was removed.
        EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"capture.ini"}) << c.name;
        // A later save that works writes the change.
        config->SetSaveOps({RealWrite, fclose, rename});
        EXPECT_EQ(config_save(config), 0) << c.name;
        EXPECT_FALSE(config->IsDirty());
        EXPECT_EQ(ReadFile(path_), "#KXCapture Config\nkeep : changed\n") << c.name;
        WriteFile(path_, old_text);
        config_close(config);
        // Each case starts again from the same old text.
        WriteFile(path_, old_text);
    }

    // The replacement keeps the old file's permission bits.
    Config* config = Open();
    config_set_string(config, "keep", "mode");
    EXPECT_EQ(config_save(config), 0);
    config_close(config);
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // The mask 07777 keeps the permission, set-id and sticky bits and drops the file-type bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Runs body in a child process as a user that cannot read the configuration file (which it
// owns, with no permission bits set); the child's exit status is body's result.
int AsUserWhoCannotRead(const std::string& folder, const std::string& path, int (*body)(const std::string&)) {
    // A root process could read the file anyway, so it gives the file to another uid and the child
    // switches to it; otherwise the current user already owns the file.
    const uid_t user = geteuid() == 0 ? 65534 : geteuid();
    // The folder is opened to everyone so that the child, running as the other user, can create
    // the replacement and backup files in it.
    chmod(folder.c_str(), 0777);
    if (geteuid() == 0 && chown(path.c_str(), user, user) != 0)
        return -1;
    // Mode 0 removes every permission, the owner's included.
    chmod(path.c_str(), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The group is switched first, because setegid is refused once the effective uid is no
        // longer root; exit status 100 marks a failed switch.
        if (geteuid() == 0 && (setegid(user) != 0 || seteuid(user) != 0))
            _exit(100);
        // _exit skips the atexit handlers and stdio buffers that the child shares with the parent
        // as a forked copy.
        _exit(body(path));
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The file gets a readable mode again so that the parent can compare its contents.
    chmod(path.c_str(), 0600);
    // A child that did not exit normally gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ConfigTest, AnUnreadableFileIsNeverWipedAndKeptAsABackupWhenTheHostSetsAValue) {
    const std::string old_text = "#KXCapture Config\nfirst : 1\nsecond : 2\n";
    WriteFile(path_, old_text);
    // Opened and closed without a change: nothing is written; a warning says why.
    const int untouched = AsUserWhoCannotRead(folder_, path_, [](const std::string& path) {
        LogLines log;
        fk_set_log_handle(CollectLog, &log);
        Config* config = nullptr;
        config_open(&config, path.c_str());
        const bool clean = !config->IsDirty();
        config_close(config);
        bool warned = false;
        for (const auto& line : log.lines)
            warned =
                warned || (line.first == FK_LOG_WARNING && line.second.find("cannot be read") != std::string::npos);
        // Bit 1 set means the configuration came out dirty, and bit 2 that no "cannot be read"
        // warning was logged; 0 means both held.
        return (clean ? 0 : 1) | (warned ? 0 : 2);
    });
    EXPECT_EQ(untouched, 0);
    EXPECT_EQ(ReadFile(path_), old_text);
    // No backup or temporary file was created, since nothing was saved.
    EXPECT_EQ(FolderEntries(folder_), std::vector<std::string>{"capture.ini"});

    // A value the host sets is saved, after the old file is kept under a backup name.
    const int saved = AsUserWhoCannotRead(folder_, path_, [](const std::string& path) {
        Config* config = nullptr;
        config_open(&config, path.c_str());
        config_set_string(config, "third", "3");
        const int result = config_save(config);
        config_close(config);
        return result == 0 ? 0 : 1;
    });
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(ReadFile(path_), "#KXCapture Config\nthird : 3\n");
    // The backup is made readable before it is compared.
    chmod((path_ + ".unreadable.bak").c_str(), 0600);
    EXPECT_EQ(ReadFile(path_ + ".unreadable.bak"), old_text);
}

TEST_F(ConfigTest, SaveThroughASymbolicLinkReplacesTheLinkedFile) {
    const std::string real = folder_ + "/real.ini";
    const std::string link = folder_ + "/link.ini";
    WriteFile(real, "#KXCapture Config\n");
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    Config* config = nullptr;
    config_open(&config, link.c_str());
    config_set_string(config, "via", "link");
    EXPECT_EQ(config_save(config), 0);
    config_close(config);
    struct stat st;
    // lstat reports the link itself rather than its target, so this shows that the link was not
    // replaced by a regular file.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(real), "#KXCapture Config\nvia : link\n");
}

}  // namespace
