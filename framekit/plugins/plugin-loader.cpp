// Plug-in libraries: loaded by the exact path the host gives and bound through the two entries
// of the plug-in contract, which plug-ins export unmangled (extern "C").
#include <cstring>
#include <string>

#include "runtime/runtime.h"

struct fk_plugin {
    void* module;
    bool (*load)(void);
    void (*unload)(void);
};

namespace {

template <typename Function>
Function Entry(void* module, const char* name) {
    return reinterpret_cast<Function>(fk_library_proc(module, name));
}

}  // namespace

extern "C" {

bool fk_open_plugin(fk_plugin** out, const char* path) {
    if (!out)
        return false;
    *out = nullptr;
    // The host names the file: an empty name would give the program itself, and a bare file
    // name would make the loader search the library folders for it.
    if (!path || !*path)
        return false;
    const std::string file = strchr(path, '/') ? std::string(path) : "./" + std::string(path);
    void* module = fk_load_library(file.c_str());
    if (!module)
        return false;
    auto load = Entry<bool (*)(void)>(module, "fk_load_plugin");
    auto unload = Entry<void (*)(void)>(module, "fk_unload_plugin");
    // A library without a load entry is a plug-in with nothing to set up.
    if (load && !load()) {
        fk_free_library(module);
        return false;
    }
    auto* plugin = static_cast<fk_plugin*>(fk_malloc(sizeof(fk_plugin)));
    plugin->module = module;
    plugin->load = load;
    plugin->unload = unload;
    *out = plugin;
    return true;
}

void fk_close_plugin(fk_plugin** plugin) {
    if (!plugin)
        return;
    if (fk_plugin* p = *plugin) {
        if (p->unload)
            p->unload();
        if (p->module)
            fk_free_library(p->module);
        fk_free(p);
    }
    *plugin = nullptr;
}

}  // extern "C"
