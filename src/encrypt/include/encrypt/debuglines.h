#pragma once
// Progress and trace lines printed straight to the terminal help whoever chases a fault; an
// ordinary run keeps the terminal quiet. They are printed only when the environment variable
// KX_DEBUG holds a number other than 0 (read once per process). Error lines and the log file
// do not depend on it.

#include <cstdlib>

namespace kx {

inline bool debugLinesWanted()
{
    static const bool wanted = [] {
        const char *value = std::getenv("KX_DEBUG");
        return value && std::atoi(value) != 0;
    }();
    return wanted;
}

} // namespace kx
