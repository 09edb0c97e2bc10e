// The recursive engine mutex that every lock of the graphics layer is, and its scope guard.
#ifndef FRAMEKIT_GRAPHICS_GRAPHICS_MUTEX_H
#define FRAMEKIT_GRAPHICS_GRAPHICS_MUTEX_H

#include "framekit.h"

class GraphicsMutex {
public:
    GraphicsMutex() {
        if (fk_mutex_init_recursive(&mutex_) != 0)
            fk_crash("Create recursive mutex failed!");
    }
    ~GraphicsMutex() { fk_mutex_destroy(&mutex_); }
    GraphicsMutex(const GraphicsMutex&) = delete;
    GraphicsMutex& operator=(const GraphicsMutex&) = delete;

    void lock() { fk_mutex_lock(&mutex_); }
    void unlock() { fk_mutex_unlock(&mutex_); }

private:
    fk_mutex mutex_;
};

// Holds any object with lock() and unlock() (a mutex, the graphics device) for one scope.
template <typename Lockable>
class ScopedLock {
public:
    explicit ScopedLock(Lockable& l) : l_(l) { l_.lock(); }
    ~ScopedLock() { l_.unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Lockable& l_;
};

#endif  // FRAMEKIT_GRAPHICS_GRAPHICS_MUTEX_H
