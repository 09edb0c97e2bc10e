// Media files made per run for the engine's tests: a private folder, and the real ffmpeg and
// ffprobe started from an argument vector to make pictures and to decode them for comparison.
#ifndef TESTS_FRAMEKIT_MEDIA_FILES_H
#define TESTS_FRAMEKIT_MEDIA_FILES_H

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace mediatest {

// Runs the program with its standard output into out_path (standard error is discarded);
// returns its exit status, or -1 when it could not start or did not exit normally.
inline int Run(const std::vector<std::string>& args, const std::string& out_path = "/dev/null") {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A folder of its own for one test program, removed with its files at the end.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/fk-media-XXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made ? made : "";
    }
    ~TempDir() {
        if (!path_.empty())
            Run({"rm", "-rf", path_});
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// ffmpeg's own decode of the file's first picture as packed RGBA rows. The conversion uses
// point sampling, as the engine's loader does, so that only the decoders' rounding differs.
inline std::vector<uint8_t> FfmpegRgba(const std::string& file, const std::string& out) {
    if (Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file, "-frames:v", "1", "-sws_flags", "neighbor",
             "-pix_fmt", "rgba", "-f", "rawvideo", out}) != 0)
        return {};
    return ReadFile(out);
}

}  // namespace mediatest

#endif  // TESTS_FRAMEKIT_MEDIA_FILES_H
