// Which audio object the calling thread belongs to, and the release that copes with a host
// dropping an object from one of that object's own callbacks.
#ifndef FRAMEKIT_AUDIO_AUDIO_THREAD_H
#define FRAMEKIT_AUDIO_AUDIO_THREAD_H

#include <cstdint>

#include "core/graphics-count-object.h"

namespace fkaudio {

// Called first on every thread an audio object runs (the mixer thread, a source's capture and
// reconnect threads).
void MarkThreadOwner(const void* owner);
bool OnThreadOf(const void* owner);

// Runs release(object) on a detached thread of its own.
void ReleaseElsewhere(void (*release)(void*), void* object);

// The release convention, except that a release on one of the object's own threads is handed to
// a clean-up thread: the destructor joins or waits for those very threads, which would never
// end while they wait for it.
template <typename T>
void ReleaseAudioObject(T** p) {
    if (!p)
        return;
    T* object = *p;
    *p = nullptr;
    if (!object)
        return;
    if (OnThreadOf(object)) {
        ReleaseElsewhere(
            [](void* o) {
                T* target = static_cast<T*>(o);
                GraphicsCountObject::Release(&target);
            },
            object);
        return;
    }
    GraphicsCountObject::Release(&object);
}

// Frames to nanoseconds and back at 48000 Hz, split so that 64-bit products never overflow.
constexpr uint64_t FramesToNs(uint64_t frames) {
    return frames / 48000 * 1000000000ull + frames % 48000 * 1000000000ull / 48000;
}
constexpr uint64_t NsToFrames(uint64_t ns) {
    return ns / 1000000000ull * 48000 + ns % 1000000000ull * 48000 / 1000000000ull;
}

}  // namespace fkaudio

#endif  // FRAMEKIT_AUDIO_AUDIO_THREAD_H
