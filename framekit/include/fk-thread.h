// FKThread: the engine's thread class, exported so that hosts derive their own threads from it
// the way the engine's render loop and audio mixer do.
#ifndef FRAMEKIT_FK_THREAD_H
#define FRAMEKIT_FK_THREAD_H

#include "framekit.h"

// Hosts compiled with the same compiler see the same virtual table: the destructor, then Join,
// then Run. Keep the declaration order, since the slots follow it.
class FK_API FKThread {
public:
    FKThread();
    // Neither joins nor signals: a derived class joins before it is destroyed.
    virtual ~FKThread();

    FKThread(const FKThread&) = delete;
    FKThread& operator=(const FKThread&) = delete;

    // Starts Run on a new thread; does nothing while a thread is held.
    void Start();
    // Waits for Run to end and returns the object to "not started"; does nothing when no thread
    // is held. Overrides signal their own stop event first and then call this version.
    virtual void Join();

protected:
    // Runs on the new thread. The base version is fatal: a derived class supplies its own.
    virtual void Run();

private:
    static void Trampoline(void* self);

    fk_thread_t* thread_;
};

#endif  // FRAMEKIT_FK_THREAD_H
