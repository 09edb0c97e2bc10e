#include "audio/audio-thread.h"

#include <exception>
#include <thread>

#include "framekit.h"

namespace fkaudio {
namespace {
thread_local const void* t_owner = nullptr;
}

void MarkThreadOwner(const void* owner) {
    t_owner = owner;
}

bool OnThreadOf(const void* owner) {
    return owner && t_owner == owner;
}

void ReleaseElsewhere(void (*release)(void*), void* object) {
    try {
        std::thread(release, object).detach();
    } catch (const std::exception& e) {
        // Releasing here would wait for this very thread; keeping the object alive is the
        // lesser harm.
        fk_log(FK_LOG_ERROR, "audio: no clean-up thread, object kept: %s\n", e.what());
    }
}

}  // namespace fkaudio
