// Events with the semantics of Win32 event objects, over a mutex and a condition variable each.
// A manual-reset event stays signalled until it is reset; an auto-reset event lets exactly one
// waiter (or one try) through and clears itself.
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <new>
#include <vector>

#include "runtime/runtime.h"

namespace {

// A thread in WaitForAnyEvent registers one of these with every event it waits on, so that a
// signal on any of them wakes it.
struct MultiWaiter {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond;
    bool woken = false;
};

void InitMonotonicCond(pthread_cond_t* cond) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Deadlines follow the engine clock, which wall-clock changes do not move.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
}

timespec DeadlineAfter(uint32_t ms) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000;
    if (ts.tv_nsec >= 1000000000) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000;
    }
    return ts;
}

}  // namespace

struct fk_event_object {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool manual_reset;
    bool signalled;
    std::vector<MultiWaiter*> waiters;
};

namespace {

// Takes the signal if the event holds one; the caller holds the event's mutex.
bool TakeSignalLocked(fk_event_object* event) {
    if (!event->signalled)
        return false;
    if (!event->manual_reset)
        event->signalled = false;
    return true;
}

// Waits for the signal; timeout_ms of kWaitForever waits without limit.
int WaitEvent(fk_event_t event, uint32_t timeout_ms) {
    if (!event)
        return FK_EVENT_EINVAL;
    const bool forever = timeout_ms == fkrt::kWaitForever;
    const timespec deadline = forever ? timespec{} : DeadlineAfter(timeout_ms);
    pthread_mutex_lock(&event->mutex);
    int result = 0;
    while (!TakeSignalLocked(event)) {
        int rc = forever ? pthread_cond_wait(&event->cond, &event->mutex)
                         : pthread_cond_timedwait(&event->cond, &event->mutex, &deadline);
        if (rc == ETIMEDOUT) {
            result = FK_EVENT_ETIMEDOUT;
            break;
        }
        if (rc != 0) {
            result = FK_EVENT_EINVAL;
            break;
        }
    }
    pthread_mutex_unlock(&event->mutex);
    return result;
}

}  // namespace

extern "C" {

int fk_event_init(fk_event_t* event, int type) {
    if (!event)
        return -1;
    auto* object = new (std::nothrow) fk_event_object;
    if (!object)
        return -1;
    if (pthread_mutex_init(&object->mutex, nullptr) != 0) {
        delete object;
        return -1;
    }
    InitMonotonicCond(&object->cond);
    object->manual_reset = type == FK_EVENT_MANUAL_RESET;
    object->signalled = false;
    *event = object;
    return 0;
}

void fk_event_destroy(fk_event_t event) {
    if (!event)
        return;
    pthread_cond_destroy(&event->cond);
    pthread_mutex_destroy(&event->mutex);
    delete event;
}

void fk_event_reset(fk_event_t event) {
    if (!event)
        return;
    pthread_mutex_lock(&event->mutex);
    event->signalled = false;
    pthread_mutex_unlock(&event->mutex);
}

int fk_event_signal(fk_event_t event) {
    if (!event)
        return FK_EVENT_EINVAL;
    pthread_mutex_lock(&event->mutex);
    event->signalled = true;
    // A manual-reset event releases every waiter; an auto-reset one is taken by the first waiter
    // that gets the mutex, and the others go back to waiting.
    pthread_cond_broadcast(&event->cond);
    for (MultiWaiter* waiter : event->waiters) {
        pthread_mutex_lock(&waiter->mutex);
        waiter->woken = true;
        pthread_cond_signal(&waiter->cond);
        pthread_mutex_unlock(&waiter->mutex);
    }
    pthread_mutex_unlock(&event->mutex);
    return 0;
}

int fk_event_wait(fk_event_t event) {
    return WaitEvent(event, fkrt::kWaitForever);
}

int fk_event_timedwait(fk_event_t event, uint32_t milliseconds) {
    // 0xFFFFFFFF waits without limit, as a Win32 wait given INFINITE does.
    return WaitEvent(event, milliseconds);
}

int fk_event_try(fk_event_t event) {
    if (!event)
        return FK_EVENT_EINVAL;
    pthread_mutex_lock(&event->mutex);
    bool taken = TakeSignalLocked(event);
    pthread_mutex_unlock(&event->mutex);
    return taken ? FK_EVENT_OK : FK_EVENT_EAGAIN;
}

}  // extern "C"

namespace fkrt {

int WaitForAnyEvent(const fk_event_t* events, size_t count, uint32_t timeout_ms) {
    if (!events || count == 0)
        return kWaitInvalid;
    for (size_t i = 0; i < count; ++i)
        if (!events[i])
            return kWaitInvalid;

    MultiWaiter waiter;
    InitMonotonicCond(&waiter.cond);
    for (size_t i = 0; i < count; ++i) {
        pthread_mutex_lock(&events[i]->mutex);
        events[i]->waiters.push_back(&waiter);
        pthread_mutex_unlock(&events[i]->mutex);
    }

    const bool forever = timeout_ms == kWaitForever;
    const timespec deadline = forever ? timespec{} : DeadlineAfter(timeout_ms);
    int result = kWaitTimeout;
    for (;;) {
        // Clear the wake flag before looking, so that a signal arriving during the look is not
        // lost: it sets the flag again and the wait below returns at once.
        pthread_mutex_lock(&waiter.mutex);
        waiter.woken = false;
        pthread_mutex_unlock(&waiter.mutex);

        int found = -1;
        for (size_t i = 0; i < count && found < 0; ++i) {
            pthread_mutex_lock(&events[i]->mutex);
            if (TakeSignalLocked(events[i]))
                found = static_cast<int>(i);
            pthread_mutex_unlock(&events[i]->mutex);
        }
        if (found >= 0) {
            result = found;
            break;
        }

        bool woken = false;
        pthread_mutex_lock(&waiter.mutex);
        for (;;) {
            woken = waiter.woken;
            if (woken)
                break;
            int rc = forever ? pthread_cond_wait(&waiter.cond, &waiter.mutex)
                             : pthread_cond_timedwait(&waiter.cond, &waiter.mutex, &deadline);
            if (rc == ETIMEDOUT) {
                woken = waiter.woken;
                break;
            }
        }
        pthread_mutex_unlock(&waiter.mutex);
        if (!woken)
            break;
    }

    for (size_t i = 0; i < count; ++i) {
        pthread_mutex_lock(&events[i]->mutex);
        auto& list = events[i]->waiters;
        list.erase(std::find(list.begin(), list.end(), &waiter));
        pthread_mutex_unlock(&events[i]->mutex);
    }
    pthread_cond_destroy(&waiter.cond);
    pthread_mutex_destroy(&waiter.mutex);
    return result;
}

}  // namespace fkrt
