// Files and libraries by UTF-8 path, and the engine clock.
#include <cerrno>
#include <ctime>
#include <dlfcn.h>

#include "runtime/runtime.h"

extern "C" {

// Paths are UTF-8 throughout the engine and Linux takes them as bytes, so no conversion happens.
FILE* fk_os_fopen(const char* path, const char* mode) {
    if (!path || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    return fopen(path, mode);
}

FILE* fk_os_wfopen(const wchar_t* path, const wchar_t* mode) {
    if (!path || !mode)
        return nullptr;
    char* path8 = fk_os_wcs_to_utf8(path);
    char* mode8 = fk_os_wcs_to_utf8(mode);
    FILE* file = nullptr;
    // An empty result means the wide text could not be converted; a file named "" cannot exist.
    if (path8[0] && mode8[0])
        file = fopen(path8, mode8);
    fk_free(path8);
    fk_free(mode8);
    return file;
}

void* fk_load_library(const char* path) {
    if (!path)
        return nullptr;
    // Symbols of one plug-in stay out of the global namespace so plug-ins cannot clash.
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* fk_library_proc(void* module, const char* name) {
    if (!module || !name)
        return nullptr;
    return dlsym(module, name);
}

void fk_free_library(void* module) {
    if (module)
        dlclose(module);
}

uint64_t fk_os_gettime_ns(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // extern "C"

namespace fkrt {

bool SleepToNs(uint64_t target_ns) {
    uint64_t now = fk_os_gettime_ns();
    if (target_ns < now)
        return false;
    // Whole milliseconds, at least one per round, as the system timer of the design sleeps; the
    // clock is read again after each sleep, so the loop never returns early.
    do {
        uint64_t ms = (target_ns - now) / 1000000;
        if (ms == 0)
            ms = 1;
        timespec ts;
        ts.tv_sec = static_cast<time_t>(ms / 1000);
        ts.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
        now = fk_os_gettime_ns();
    } while (now < target_ns);
    return true;
}

}  // namespace fkrt
