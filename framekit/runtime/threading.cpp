// Mutexes and threads over POSIX threads, and the exported thread class.
#include <cerrno>
#include <cstring>

#include "fk-thread.h"
#include "runtime/runtime.h"

namespace {

struct ThreadStart {
    fk_thread_proc_t proc;
    void* arg;
};

// Runs on the new thread, which owns the record. It copies proc and arg out and frees the block
// before calling proc, so a proc that never returns still leaves no record behind. It returns
// null, which fk_thread_join discards.
void* ThreadTrampoline(void* record) {
    ThreadStart start = *static_cast<ThreadStart*>(record);
    fk_free(record);
    start.proc(start.arg);
    return nullptr;
}

}  // namespace

extern "C" {

int fk_mutex_init(fk_mutex* mutex) {
    return pthread_mutex_init(mutex, nullptr);
}

// Once the attribute object has been made, it is destroyed on every path. A failing mutex init is
// returned to the caller, but a failing attribute destroy ends the process.
int fk_mutex_init_recursive(fk_mutex* mutex) {
    pthread_mutexattr_t attr;
    int result = pthread_mutexattr_init(&attr);
    if (result != 0)
        return result;
    result = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (result != 0) {
        pthread_mutexattr_destroy(&attr);
        return result;
    }
    result = pthread_mutex_init(mutex, &attr);
    if (pthread_mutexattr_destroy(&attr) != 0)
        fk_crash("pthread_mutexattr_destroy failed");
    return result;
}

// Destroy, lock and unlock never report an error: any nonzero pthread result crashes, so the 0
// they return carries no information.
int fk_mutex_destroy(fk_mutex* mutex) {
    if (pthread_mutex_destroy(mutex) != 0)
        fk_crash("pthread_mutex_destroy failed");
    return 0;
}

int fk_mutex_lock(fk_mutex* mutex) {
    if (pthread_mutex_lock(mutex) != 0)
        fk_crash("pthread_mutex_lock failed");
    return 0;
}

int fk_mutex_unlock(fk_mutex* mutex) {
    if (pthread_mutex_unlock(mutex) != 0)
        fk_crash("pthread_mutex_unlock failed");
    return 0;
}

// Returns 0 when the lock was taken and EBUSY or EAGAIN when it is held elsewhere. Any other error
// crashes, so callers need only test for 0.
int fk_mutex_trylock(fk_mutex* mutex) {
    int result = pthread_mutex_trylock(mutex);
    if (result != 0 && result != EBUSY && result != EAGAIN)
        fk_crash("pthread_mutex_trylock failed");
    return result;
}

// On success the new thread frees the record. Only when pthread_create fails does it stay here to
// be freed.
int fk_thread_create(fk_thread_t* thread, fk_thread_proc_t proc, void* arg) {
    auto* start = static_cast<ThreadStart*>(fk_malloc(sizeof(ThreadStart)));
    start->proc = proc;
    start->arg = arg;
    int result = pthread_create(thread, nullptr, ThreadTrampoline, start);
    if (result != 0) {
        fk_free(start);
        return result;
    }
    return 0;
}

int fk_thread_join(fk_thread_t* thread) {
    return pthread_join(*thread, nullptr);
}

}  // extern "C"

namespace fkrt {

void SetCurrentThreadName(const char* name) {
    // The kernel keeps 15 bytes and a terminating zero; longer names are cut, not refused.
    char shortened[16];
    strncpy(shortened, name, sizeof(shortened) - 1);
    shortened[sizeof(shortened) - 1] = 0;
    pthread_setname_np(pthread_self(), shortened);
}

}  // namespace fkrt

FKThread::FKThread() : thread_(nullptr) {}

FKThread::~FKThread() = default;

// Does nothing while a handle exists, that is, until Join. The thread calls Run on this object, so
// the object must stay alive until Join returns.
void FKThread::Start() {
    if (thread_)
        return;
    thread_ = static_cast<fk_thread_t*>(fkrt::MallocZero(sizeof(fk_thread_t)));
    if (fk_thread_create(thread_, &FKThread::Trampoline, this) != 0)
        fk_crash("Create thread failed!");
}

// Waits for Run to end, then frees the handle, which lets Start be called again.
void FKThread::Join() {
    if (!thread_)
        return;
    fk_thread_join(thread_);
    fk_free(thread_);
    thread_ = nullptr;
}

// Subclasses replace Run. Starting an FKThread that keeps this version crashes on the new thread.
void FKThread::Run() {
    fk_crash("Plz Implement FKThread::Run!");
}

void FKThread::Trampoline(void* self) {
    static_cast<FKThread*>(self)->Run();
}
