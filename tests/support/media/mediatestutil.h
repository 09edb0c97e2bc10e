// Helpers of the media tests: a private temporary folder, small clips made with ffmpeg's
// lavfi sources, fake ffmpeg scripts and a look at whether a process still lives.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace mediatest {

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kxmedia-XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()))
            path_ = buf.data();
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline void writeScript(const std::string &path, const std::string &body)
{
    writeFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

inline std::vector<std::string> listDir(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// True while the process runs; a zombie counts as gone.
inline bool processAlive(pid_t pid)
{
    if (pid <= 0)
        return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return false;
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size())
        return false;
    const char state = line[close + 2];
    return state != 'Z' && state != 'X';
}

// Waits for a killed orphan to be gone (init reaps it in its own time). The bound is only a
// safety net: a loaded machine may take seconds to schedule the reaper.
inline bool processGone(pid_t pid)
{
    for (int i = 0; i < 3000; ++i) {
        if (!processAlive(pid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Waits for a script to write its pid. The script starts after the code under test has done
// its earlier steps (a service request, a probe), which under load may take many seconds: the
// bound is only a safety net.
inline pid_t readPid(const std::string &path)
{
    for (int i = 0; i < 6000; ++i) {
        std::ifstream in(path);
        long pid = 0;
        if (in >> pid && pid > 0)
            return pid_t(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

inline bool makeMedia(const std::string &args, const std::string &out)
{
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y " + args + " '" + out + "'";
    return std::system(cmd.c_str()) == 0;
}

// 11 s of picture and tone, a key frame each second: sliced into three segments.
inline bool makeAvClip(const std::string &out, int seconds = 11, int fps = 25)
{
    const std::string d = std::to_string(seconds);
    const std::string r = std::to_string(fps);
    return makeMedia("-f lavfi -i testsrc=size=96x64:rate=" + r + ":duration=" + d
                         + " -f lavfi -i sine=frequency=440:sample_rate=22050:duration=" + d
                         + " -c:v libx264 -preset ultrafast -g " + r + " -pix_fmt yuv420p -c:a aac -b:a 32k -shortest",
                     out);
}

inline bool makeAudioClip(const std::string &out, int seconds = 3)
{
    return makeMedia("-f lavfi -i sine=frequency=660:sample_rate=22050:duration=" + std::to_string(seconds)
                         + " -c:a libmp3lame -b:a 32k",
                     out);
}

} // namespace mediatest
