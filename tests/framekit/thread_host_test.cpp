// FKThread as a host uses it: a class of the host's own, derived from the exported class and
// linked against the shared library, so that its virtual table and type information come from
// the library's exports.
#include <gtest/gtest.h>

#include <atomic>

#include "fk-thread.h"

namespace {

// Run blocks on an event, so a second Start happens while the first thread is alive.
class GatedThread : public FKThread {
public:
    GatedThread() { fk_event_init(&gate_, FK_EVENT_MANUAL_RESET); }
    ~GatedThread() override { fk_event_destroy(gate_); }
    void Join() override {
        fk_event_signal(gate_);
        joins_++;
        FKThread::Join();
    }
    std::atomic<int> runs_{0};
    int joins_ = 0;

protected:
    void Run() override {
        runs_++;
        fk_event_wait(gate_);
    }

private:
    fk_event_t gate_;
};

TEST(Threads, StartTwiceRunsOneThreadAndJoinTwiceWaitsOnce) {
    GatedThread thread;
    thread.Join();  // never started: nothing to wait for
    EXPECT_EQ(thread.runs_.load(), 0);
    thread.Start();
    thread.Start();
    thread.Join();
    EXPECT_EQ(thread.runs_.load(), 1);
    thread.Join();
    EXPECT_EQ(thread.runs_.load(), 1);
    // Started again after a join, it runs again.
    thread.Start();
    thread.Join();
    EXPECT_EQ(thread.runs_.load(), 2);
}

TEST(Threads, JoinThroughTheBaseClassReachesTheOverride) {
    auto* thread = new GatedThread;
    FKThread* base = thread;
    EXPECT_EQ(dynamic_cast<GatedThread*>(base), thread);  // type information crosses the library
    base->Start();
    base->Join();  // the override signals the gate; without it this would never return
    EXPECT_EQ(thread->runs_.load(), 1);
    EXPECT_EQ(thread->joins_, 1);
    delete base;  // the virtual destructor runs the derived one
}

}  // namespace
