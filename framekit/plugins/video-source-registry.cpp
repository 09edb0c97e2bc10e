#include "plugins/video-source-registry.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "runtime/runtime.h"

namespace {

class Registry {
public:
    // Process exit: the copies go back to the engine's allocator.
    ~Registry() {
        for (auto& entry : kinds_)
            fk_free(entry.second);
    }

    void Register(const fk_video_source_info& info) {
        // The copy is made first, as the kind's own record need not outlive the call.
        auto* copy = static_cast<fk_video_source_info*>(fkrt::MallocZero(sizeof(fk_video_source_info)));
        memcpy(copy, &info, sizeof(info));
        std::lock_guard<std::mutex> guard(lock_);
        // The first registration stays in force: sources of the kind already made run on its
        // callbacks, and a second plug-in must not take the name over.
        if (!kinds_.emplace(copy->id, copy).second)
            fk_free(copy);
    }

    void Unregister(const char* id) {
        fk_video_source_info* copy = nullptr;
        {
            std::lock_guard<std::mutex> guard(lock_);
            auto it = kinds_.find(id);
            if (it == kinds_.end())
                return;
            copy = it->second;
            kinds_.erase(it);
        }
        fk_free(copy);
    }

    bool Find(const char* id, fk_video_source_info* out) {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = kinds_.find(id);
        if (it == kinds_.end())
            return false;
        *out = *it->second;
        return true;
    }

private:
    // Plug-ins register from their load entries on the host's thread, but hosts also create
    // sources from their own threads: a lock keeps a late registration from racing a look-up.
    std::mutex lock_;
    // std::string orders as unsigned bytes: identifiers sort byte-wise.
    std::map<std::string, fk_video_source_info*> kinds_;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

namespace fkreg {

bool Find(const char* id, fk_video_source_info* out) {
    if (!id || !out)
        return false;
    return TheRegistry().Find(id, out);
}

}  // namespace fkreg

extern "C" {

bool fk_register_video_source(const fk_video_source_info* info) {
    // A record without an identifier could never be found or removed again.
    if (info && info->id)
        TheRegistry().Register(*info);
    return true;
}

void fk_unregister_video_source(const char* id) {
    if (id)
        TheRegistry().Unregister(id);
}

int fk_video_source_enum_capability(const char* id) {
    fk_video_source_info info;
    if (!fkreg::Find(id, &info) || !info.enum_capability)
        return 0;
    return info.enum_capability();
}

}  // extern "C"
