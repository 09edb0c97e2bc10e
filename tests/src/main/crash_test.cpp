// The crash handler in a child program: each kind of crash ends the child by its signal and
// leaves exactly one private report naming the signal and the program.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

// The environment is copied from here because `posix_spawn` below receives an explicit environment
// array instead of inheriting this process's own.
extern char **environ;

namespace {

// One parameterised crash: the word passed to the child as its first argument, the signal number
// that must end it, and the name that the report prints beside that number.
struct CrashCase {
    const char *kind;
    int signal;
    const char *signalName;
};

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test gets a fresh private temporary folder, `root_`, which the child takes as its
// configuration home, so any crash folder it creates ends up under `root_`.
class CrashTest : public ::testing::TestWithParam<CrashCase> {
protected:
    void SetUp() override
    {
        // `TMPDIR` is used only when it is set and non-empty.
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kx-crash-test-XXXXXX";
        // `mkdtemp` replaces the trailing `XXXXXX` inside `pattern`'s own buffer, so afterwards
        // `pattern` names the folder it created with mode 0700.
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    // Runs the child with its settings under root_; returns its wait status.
    int runChild(const std::string &kind, bool callback)
    {
        // Every entry except an existing `XDG_CONFIG_HOME` is kept, so the child sees exactly one,
        // pointing at `root_`; 16 is the length of `"XDG_CONFIG_HOME="`.
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e)
            if (std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0)
                env.emplace_back(*e);
        env.push_back("XDG_CONFIG_HOME=" + root_.string());
        // These pointers point into the strings in `env`, which must stay alive and unchanged
        // until `posix_spawn` has returned.
        std::vector<char *> envp;
        for (auto &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        std::string program = KX_CRASH_CHILD, mode = callback ? "callback" : "plain";
        char *argv[] = {program.data(), const_cast<char *>(kind.c_str()), mode.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string errPath = (root_ / "stderr.txt").string();
        // The child's standard error goes to a file, truncated on each run, so the test can check
        // afterwards whether the handler printed its message.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // A failed spawn is only recorded here, because this function has to return a status
        // either way.
        EXPECT_EQ(rc, 0);
        int status = 0;
        // `waitpid` is retried only after an interruption by a signal; any other error leaves
        // `status` at 0, which the caller's `WIFSIGNALED` check then rejects.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        return status;
    }

    // Looks exactly one level below `root_` for a folder named `crash` and counts every entry
    // inside it.
    std::vector<fs::path> reports() const
    {
        std::vector<fs::path> found;
        for (const auto &dir : fs::directory_iterator(root_)) {
            const fs::path crash = dir.path() / "crash";
            if (fs::is_directory(crash))
                for (const auto &f : fs::directory_iterator(crash))
                    found.push_back(f.path());
        }
        return found;
    }

    fs::path root_;
};

TEST_P(CrashTest, ChildEndsBySignalWithOneReport)
{
    const CrashCase &c = GetParam();
    for (bool callback : {false, true}) {
        SCOPED_TRACE(callback ? "with callback" : "without callback");
        // The contents of `root_` are emptied but `root_` itself is kept, so the second run counts
        // only its own report.
        for (const auto &dir : fs::directory_iterator(root_))
            fs::remove_all(dir.path());

        const int status = runChild(c.kind, callback);
        // The handler must end the child with the original signal, not call exit, or `WIFSIGNALED`
        // is false.
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), c.signal);

        const std::vector<fs::path> found = reports();
        ASSERT_EQ(found.size(), 1u);
        const fs::path &report = found[0];
        // The name must be the program name, then 8 digits, then 6 digits, with the `.dmp` suffix.
        EXPECT_TRUE(std::regex_match(report.filename().string(), std::regex(R"(KXEncrypt2_\d{8}_\d{6}\.dmp)")))
            << report;
        struct stat st;
        ASSERT_EQ(stat(report.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(stat(report.parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        const std::string text = readFile(report);
        EXPECT_NE(text.find("program: KXEncrypt2\n"), std::string::npos) << text;
        EXPECT_NE(text.find("version: 4.5.6\n"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("signal: ") + std::to_string(c.signal) + " " + c.signalName + "\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("address: 0x"), std::string::npos);
        EXPECT_NE(text.find("backtrace:\n"), std::string::npos);
        // The heading `"backtrace:\n"` is 11 characters long, so requiring a size above its
        // position + 12 demands at least two more characters after it.
        EXPECT_GT(text.size(), text.find("backtrace:\n") + 12) << "no frames";

        // Without a callback the handler prints a message naming the report's path; with a
        // callback nothing may be printed.
        const std::string err = readFile(root_ / "stderr.txt");
        if (callback)
            EXPECT_EQ(err.find("I'm so sorry"), std::string::npos) << err;
        else
            EXPECT_NE(err.find("I'm so sorry, but the program crashed.\ndump file : " + report.string()),
                      std::string::npos)
                << err;
    }
}

// The report folder replaced by a link after start-up: the report goes into the folder that
// was opened at start-up, wherever it now is, and nothing reaches the link's target.
TEST_F(CrashTest, ReportIgnoresALinkSwappedInForItsFolder)
{
    // The child moves its crash folder to `crash.moved` and puts a link to `crash.elsewhere` under
    // the old name before aborting.
    const int status = runChild("swap-folder", true);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
    std::vector<fs::path> moved, elsewhere;
    for (const auto &dir : fs::directory_iterator(root_)) {
        if (fs::is_directory(dir.path() / "crash.moved"))
            for (const auto &f : fs::directory_iterator(dir.path() / "crash.moved"))
                moved.push_back(f.path());
        if (fs::is_directory(dir.path() / "crash.elsewhere"))
            for (const auto &f : fs::directory_iterator(dir.path() / "crash.elsewhere"))
                elsewhere.push_back(f.path());
    }
    // gtest streams the message only when the check fails, so `front()` is reached only when
    // `elsewhere` is non-empty.
    EXPECT_TRUE(elsewhere.empty()) << elsewhere.front();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_NE(readFile(moved[0]).find("signal: 6 SIGABRT\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CrashTest,
                         ::testing::Values(CrashCase{"null-write", SIGSEGV, "SIGSEGV"},
                                           CrashCase{"abort", SIGABRT, "SIGABRT"},
                                           CrashCase{"divide", SIGFPE, "SIGFPE"}, CrashCase{"sigbus", SIGBUS, "SIGBUS"},
                                           CrashCase{"sigill", SIGILL, "SIGILL"},
                                           CrashCase{"thread", SIGSEGV, "SIGSEGV"}),
                         [](const auto &info) {
                             // Test names may hold only letters, digits and underscores, so each
                             // `-` becomes `_`.
                             std::string n = info.param.kind;
                             for (char &ch : n)
                                 if (ch == '-')
                                     ch = '_';
                             return n;
                         });

} // namespace
