#include "avlib.h"

#include <dlfcn.h>

namespace tmpfix {

namespace {

struct Loaded {
    AvLib lib;
    bool ok = false;
    std::string error;
};

Loaded load()
{
    Loaded l;
    // The versions the tool was built against: another major version has another interface.
    const char *names[] = {"libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
                           "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
                           "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR)};
    void *handles[3] = {};
    for (int i = 0; i < 3; ++i) {
        handles[i] = dlopen(names[i], RTLD_LAZY | RTLD_LOCAL);
        if (!handles[i]) {
            const char *why = dlerror();
            l.error = std::string("cannot load ") + names[i] + (why ? std::string(": ") + why : std::string());
            return l;
        }
    }
    void *avutil = handles[0], *avcodec = handles[1], *avformat = handles[2];
#define TMPFIX_AV_RESOLVE(from, name)                                                  \
    l.lib.name = reinterpret_cast<decltype(l.lib.name)>(dlsym(from, #name));           \
    if (!l.lib.name) {                                                                 \
        l.error = "no " #name " in lib" #from;                                         \
        return l;                                                                      \
    }
    TMPFIX_AV_FUNCTIONS(TMPFIX_AV_RESOLVE)
#undef TMPFIX_AV_RESOLVE
    // The AAC decoder complains about every non-audio byte it is shown while frames are being
    // delimited; those complaints are expected and not the user's concern.
    l.lib.av_log_set_level(AV_LOG_QUIET);
    l.ok = true;
    return l;
}

} // namespace

const AvLib *loadAvLib(std::string *error)
{
    // Loaded once; the handles stay open until the tool ends.
    static const Loaded loaded = load();
    if (!loaded.ok && error)
        *error = loaded.error;
    return loaded.ok ? &loaded.lib : nullptr;
}

} // namespace tmpfix
