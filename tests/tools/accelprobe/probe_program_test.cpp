// The real accelprobe program, started the way the main program starts it: no arguments, the
// result read from standard output, progress from standard error. The machine the tests run
// on has no hardware encoder and no decoding device.

#include "accelprobe/accelprobe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

extern char **environ;

namespace {

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the program with its two output streams in files of a private folder, so that neither
// pipe can fill while the other is read.
ProgramRun runProgram(const std::string &program)
{
    ProgramRun run;
    const char *tmp = getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/accelprobe-run-XXXXXX";
    if (!mkdtemp(&folder[0])) {
        ADD_FAILURE() << "no temporary folder";
        return run;
    }
    const std::string outPath = folder + "/out";
    const std::string errPath = folder + "/err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << program;
    } else {
        while (waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {}
        run.out = readFile(outPath);
        run.err = readFile(errPath);
    }
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    rmdir(folder.c_str());
    return run;
}

} // namespace

TEST(ProbeProgram, MachineWithoutHardwarePrintsNullNull)
{
    const ProgramRun run = runProgram(ACCELPROBE_PROGRAM);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_EQ(run.out, "null|null"); // exactly: no line end

    // Every candidate is tried, in order, and reported as unsupported.
    size_t at = 0;
    auto expectNext = [&](const std::string &kind, const std::string &name) {
        const std::string header = "probe " + kind + " " + name + " ... \n";
        const size_t found = run.err.find(header, at);
        ASSERT_NE(found, std::string::npos) << header << "\n" << run.err;
        const size_t verdict = run.err.find("is unsupported\n", found + header.size());
        ASSERT_NE(verdict, std::string::npos) << name;
        at = verdict;
    };
    for (const std::string &name : accelprobe::encoderCandidates())
        expectNext("encoder", name);
    for (const std::string &type : accelprobe::deviceTypeCandidates())
        expectNext("decoder", type);
    EXPECT_EQ(run.err.find("is supported"), std::string::npos) << run.err;
    // FFmpeg's own messages come through the log callback too.
    EXPECT_NE(run.err.find("Failed to open codec for h264_nvenc"), std::string::npos) << run.err;
}

TEST(ProbeProgram, CandidatesAreTheDesignedOnes)
{
    EXPECT_EQ(accelprobe::encoderCandidates(), (std::vector<std::string>{"h264_nvenc", "h264_amf", "h264_qsv"}));
    EXPECT_EQ(accelprobe::deviceTypeCandidates(), (std::vector<std::string>{"cuda", "dxva2", "d3d11va", "drm", "opencl",
                                                                            "qsv", "vaapi", "vdpau", "vulkan"}));
}
