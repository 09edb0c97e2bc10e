// Picks the process's backend from FK_AUDIO once; the engine and the tests share it because this
// library is shared.
#include <cstdlib>
#include <cstring>

#include <time.h>

#include "audioep/audioep.h"

namespace audioep {

uint64_t MonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

Backend& CurrentBackend() {
    static Backend* backend = [] {
        const char* choice = std::getenv("FK_AUDIO");
        std::unique_ptr<Backend> made;
        if (choice && std::strcmp(choice, "pulse") == 0)
            made = MakePulseBackend();
        else
            made = MakeSyntheticBackend();
        // Kept for the life of the process: capture threads may outlive static destruction.
        return made.release();
    }();
    return *backend;
}

}  // namespace audioep
