#include "avlib.h"

#include <cstring>
#include <dlfcn.h>

namespace tmpfix {

namespace {

struct Loaded {
    AvLib lib;
    bool codec = false;  // libavutil and libavcodec
    bool format = false; // libavformat as well
    std::string error;
};

// Resolves the functions of one library (the X list names each function's library).
bool resolve(AvLib *lib, void *handle, const char *which, std::string *error)
{
#define TMPFIX_AV_RESOLVE(from, name)                                            \
    if (strcmp(which, #from) == 0) {                                             \
        lib->name = reinterpret_cast<decltype(lib->name)>(dlsym(handle, #name)); \
        if (!lib->name) {                                                        \
            *error = "no " #name " in lib" #from;                                \
            return false;                                                        \
        }                                                                        \
    }
    TMPFIX_AV_FUNCTIONS(TMPFIX_AV_RESOLVE)
#undef TMPFIX_AV_RESOLVE
    return true;
}

bool open(AvLib *lib, const char *which, const char *file, std::string *error)
{
    void *handle = dlopen(file, RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        *error = std::string("cannot load ") + file + (why ? std::string(": ") + why : std::string());
        return false;
    }
    return resolve(lib, handle, which, error);
}

Loaded &loaded()
{
    static Loaded l;
    return l;
}

} // namespace

const AvLib *loadAvLib(std::string *error, bool withFormat)
{
    // Loaded once; the handles stay open until the tool ends. The versions the tool was built
    // against: another major version has another interface.
    Loaded &l = loaded();
    if (!l.codec && l.error.empty()) {
        l.codec = open(&l.lib, "avutil", "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), &l.error)
                  && open(&l.lib, "avcodec", "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), &l.error);
        // The AAC decoder complains about every non-audio byte it is shown while frames are
        // being delimited; those complaints are expected and not the user's concern.
        if (l.codec)
            l.lib.av_log_set_level(AV_LOG_QUIET);
    }
    // libavformat (and the network and disc libraries it pulls in) only for a run that reads a
    // container: loading it costs about as much again as libavcodec.
    if (withFormat && l.codec && !l.format && l.error.empty())
        l.format = open(&l.lib, "avformat", "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), &l.error);
    const bool ok = l.codec && (!withFormat || l.format);
    if (!ok && error)
        *error = l.error;
    return ok ? &l.lib : nullptr;
}

} // namespace tmpfix
