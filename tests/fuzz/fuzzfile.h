// The readers under test take file paths: each input is written to a private file first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <unistd.h>

namespace kxfuzz {

// A file of this process's own in the temporary folder, one per suffix, removed at exit.
inline const std::string &inputPath(const std::string &suffix)
{
    static std::map<std::string, std::string> paths;
    static const bool cleaned = std::atexit([] {
                                    for (const auto &entry : paths)
                                        unlink(entry.second.c_str());
                                })
                                == 0;
    (void)cleaned;
    std::string &path = paths[suffix];
    if (path.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kxfuzz-" + std::to_string(getpid()) + suffix;
    }
    return path;
}

inline bool writeInput(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

} // namespace kxfuzz
