// Plug-in libraries: loaded by the exact path the host gives and bound through the entries of
// the plug-in contract (framekit.h), which plug-ins export unmangled.
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>

#include "runtime/runtime.h"

struct fk_plugin {
    void* module;
    fk_load_plugin_fn load;
    fk_unload_plugin_fn unload;
};

// The record's fields in their designed order: the module, then the two entries.
static_assert(offsetof(fk_plugin, module) == 0, "fk_plugin.module");
static_assert(offsetof(fk_plugin, load) == sizeof(void*), "fk_plugin.load");
static_assert(offsetof(fk_plugin, unload) == 2 * sizeof(void*), "fk_plugin.unload");
static_assert(sizeof(fk_plugin) == 3 * sizeof(void*), "fk_plugin size");
// The contract's declarations and its typedefs are one: a changed entry changes both.
static_assert(std::is_same<decltype(&fk_load_plugin), fk_load_plugin_fn>::value, "load entry");
static_assert(std::is_same<decltype(&fk_unload_plugin), fk_unload_plugin_fn>::value, "unload entry");
static_assert(std::is_same<decltype(&fk_plugin_contract_version), fk_plugin_contract_version_fn>::value,
              "contract version entry");

namespace {

template <typename Function>
Function Entry(void* module, const char* name) {
    return reinterpret_cast<Function>(fk_library_proc(module, name));
}

// A library without the version entry predates the number and keeps to the first contract.
uint32_t ContractVersion(void* module) {
    auto version = Entry<fk_plugin_contract_version_fn>(module, FK_PLUGIN_CONTRACT_VERSION_ENTRY);
    return version ? version() : 1u;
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
    // Checked before any other code of the plug-in runs: a plug-in of another contract would
    // read the engine's records and call its entries by a layout it does not share.
    const uint32_t version = ContractVersion(module);
    if (version != FK_PLUGIN_CONTRACT_VERSION) {
        fk_log(FK_LOG_ERROR, "plug-in %s refused: it keeps plug-in contract version %u, the engine keeps %u", path,
               version, FK_PLUGIN_CONTRACT_VERSION);
        fk_free_library(module);
        return false;
    }
    auto load = Entry<fk_load_plugin_fn>(module, FK_PLUGIN_LOAD_ENTRY);
    auto unload = Entry<fk_unload_plugin_fn>(module, FK_PLUGIN_UNLOAD_ENTRY);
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
