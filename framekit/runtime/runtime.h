// Runtime services the engine uses internally and does not export.
#ifndef FRAMEKIT_RUNTIME_RUNTIME_H
#define FRAMEKIT_RUNTIME_RUNTIME_H

#include <cstddef>
#include <cstdint>

#include "framekit.h"

namespace fkrt {

// The log handler at load: level 10 to standard error as "error: ...", 20, 30 and 40 to standard
// output as "warning: ", "info: " and "debug: ", any other level nowhere.
void DefaultLogSink(int level, const char* format, va_list args, void* param);

// fk_malloc followed by clearing the block.
void* MallocZero(size_t size);

// Sleeps in whole milliseconds until the fk_os_gettime_ns clock reaches target_ns, re-reading the
// clock after every sleep so that a loop wakes at or after its deadline, never before it.
// Returns false at once, without sleeping, when the target has already passed.
bool SleepToNs(uint64_t target_ns);

// Names the calling thread for its role ("Capture", "Audio", ...), as debuggers and ps show it.
void SetCurrentThreadName(const char* name);

// Waits until one of the events is signalled, or the time-out (in milliseconds; kWaitForever
// for none) passes. Returns the index of the signalled event, the lowest when several are;
// only that event is consumed when it resets itself. Returns kWaitTimeout on time-out and
// kWaitInvalid for an empty list or a null event.
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
constexpr int kWaitTimeout = -1;
constexpr int kWaitInvalid = -2;
int WaitForAnyEvent(const fk_event_t* events, size_t count, uint32_t timeout_ms);

// Holds an fk_mutex for one scope.
class MutexLocker {
public:
    explicit MutexLocker(fk_mutex* mutex) : mutex_(mutex) { fk_mutex_lock(mutex_); }
    ~MutexLocker() { fk_mutex_unlock(mutex_); }
    MutexLocker(const MutexLocker&) = delete;
    MutexLocker& operator=(const MutexLocker&) = delete;

private:
    fk_mutex* mutex_;
};

}  // namespace fkrt

#endif  // FRAMEKIT_RUNTIME_RUNTIME_H
