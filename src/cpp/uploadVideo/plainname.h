// File names that arrive from outside (a playlist's lines, the service's replies) are only
// ever used as names inside the folder they are meant for: a plain name, no folder part.
#pragma once

#include <string>

namespace kx {

inline bool isPlainFileName(const std::string &name)
{
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    for (char c : name) {
        // "\\" too: a name made on Windows with a folder part must not pass as one name.
        if (c == '/' || c == '\\' || c == '\0')
            return false;
    }
    return true;
}

} // namespace kx
