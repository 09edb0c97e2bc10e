// Anchors of the benchmarks are whole programs (dd, cp, curl) timed as processes, so that the
// figures compare with what a user's own copy or upload costs.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

namespace bench {

// Spawns a program found on PATH with an argument vector (no shell) and the given file
// actions, and waits for it; true on exit status 0.
inline bool spawnAndWait(const std::vector<std::string> &args, posix_spawn_file_actions_t *actions)
{
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs a program and waits for it; true on exit status 0. `silencedFd` (1 or 2) goes to
// /dev/null: the anchor's own report is not ours to print.
inline bool runProgram(const std::vector<std::string> &args, int silencedFd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, silencedFd, "/dev/null", O_WRONLY, 0);
    const bool ok = spawnAndWait(args, &actions);
    posix_spawn_file_actions_destroy(&actions);
    return ok;
}

// Runs a program with its stdout and stderr both into `outputFile`; true on exit status 0.
inline bool runCapturing(const std::vector<std::string> &args, const std::string &outputFile)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const bool ok = spawnAndWait(args, &actions);
    posix_spawn_file_actions_destroy(&actions);
    return ok;
}

} // namespace bench
