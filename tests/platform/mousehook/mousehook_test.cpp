// The hook's contract through its exports, with injected messages: delivery on the library's
// thread, registration rules, the removal guarantee under racing deliveries, and the thread's life.
#include "mousehook/mousehook.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Safety net only: every wait below ends as soon as its condition holds.
constexpr auto kPatience = std::chrono::seconds(60);

struct Call {
    int code;
    unsigned int message;
    std::thread::id thread;
    uint32_t mouse_data;
};

std::mutex calls_mutex;
std::condition_variable calls_changed;
std::vector<Call> calls_a;
std::vector<Call> calls_b;

void record(std::vector<Call>& into, int code, unsigned int message, long lparam) {
    const auto* event = reinterpret_cast<const mousehook_event*>(lparam);
    std::lock_guard<std::mutex> lock(calls_mutex);
    into.push_back({code, message, std::this_thread::get_id(), event ? event->mouse_data : 0xFFFFFFFFu});
    calls_changed.notify_all();
}

long proc_a(int code, unsigned int message, long lparam) {
    record(calls_a, code, message, lparam);
    return 0;
}

long proc_b(int code, unsigned int message, long lparam) {
    record(calls_b, code, message, lparam);
    return 0;
}

class MouseHook : public ::testing::Test {
protected:
    void SetUp() override {
        std::lock_guard<std::mutex> lock(calls_mutex);
        calls_a.clear();
        calls_b.clear();
    }
    void TearDown() override {
        remove_mouse_hook_proc(proc_a);
        remove_mouse_hook_proc(proc_b);
    }
};

int thread_count() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ++n;
        closedir(dir);
    }
    return n;
}

TEST_F(MouseHook, InjectedButtonPressesReachEveryCallbackOnTheLibraryThread) {
    ASSERT_TRUE(add_mouse_hook_proc(proc_a));
    ASSERT_TRUE(add_mouse_hook_proc(proc_b));
    const unsigned int messages[] = {0x201u, 0x204u, 0x202u, 0x205u};
    for (unsigned int message : messages)
        EXPECT_TRUE(mousehook_inject(message)) << std::hex << message;

    // inject returns after delivery, so everything is there already.
    std::lock_guard<std::mutex> lock(calls_mutex);
    for (const auto* calls : {&calls_a, &calls_b}) {
        ASSERT_EQ(calls->size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ((*calls)[i].code, MOUSEHOOK_ACTION);
            EXPECT_EQ((*calls)[i].message, messages[i]);
            EXPECT_NE((*calls)[i].thread, std::this_thread::get_id());
            EXPECT_EQ((*calls)[i].thread, calls_a[0].thread);
            EXPECT_EQ((*calls)[i].mouse_data, 0u);
        }
    }
}

TEST_F(MouseHook, RegistrationRules) {
    EXPECT_FALSE(mousehook_inject(0x201u)) << "no callback, nothing delivered";
    EXPECT_FALSE(add_mouse_hook_proc(nullptr));
    EXPECT_FALSE(remove_mouse_hook_proc(nullptr));
    EXPECT_FALSE(remove_mouse_hook_proc(proc_a));

    ASSERT_TRUE(add_mouse_hook_proc(proc_a));
    ASSERT_TRUE(add_mouse_hook_proc(proc_a));
    EXPECT_TRUE(mousehook_inject(0x201u));
    {
        std::lock_guard<std::mutex> lock(calls_mutex);
        EXPECT_EQ(calls_a.size(), 1u) << "a second add keeps one registration";
    }
    EXPECT_TRUE(remove_mouse_hook_proc(proc_a));
    EXPECT_FALSE(remove_mouse_hook_proc(proc_a));
    EXPECT_FALSE(mousehook_inject(0x201u));
    std::lock_guard<std::mutex> lock(calls_mutex);
    EXPECT_EQ(calls_a.size(), 1u);
}

TEST_F(MouseHook, TheLibraryThreadRunsOnlyWhileACallbackIsRegistered) {
    const int before = thread_count();
    ASSERT_TRUE(add_mouse_hook_proc(proc_a));
    EXPECT_EQ(thread_count(), before + 1);
    ASSERT_TRUE(add_mouse_hook_proc(proc_b));
    EXPECT_EQ(thread_count(), before + 1);
    ASSERT_TRUE(remove_mouse_hook_proc(proc_a));
    EXPECT_EQ(thread_count(), before + 1);
    ASSERT_TRUE(remove_mouse_hook_proc(proc_b));
    EXPECT_EQ(thread_count(), before) << "removing the last callback ends the thread";

    // And it comes back for the next one.
    ASSERT_TRUE(add_mouse_hook_proc(proc_a));
    EXPECT_TRUE(mousehook_inject(0x204u));
    std::lock_guard<std::mutex> lock(calls_mutex);
    ASSERT_EQ(calls_a.size(), 1u);
    EXPECT_EQ(calls_a[0].message, 0x204u);
}

// ---- Removal while messages are being delivered ----

std::atomic<bool> racer_removed{false};
std::atomic<bool> racer_called_after_removal{false};
std::atomic<int> racer_calls{0};

long racing_proc(int, unsigned int, long) {
    // Stay inside the call a little, so that removals often land while it runs.
    for (int i = 0; i < 2000; ++i)
        std::atomic_signal_fence(std::memory_order_seq_cst);
    if (racer_removed.load())
        racer_called_after_removal = true;
    racer_calls.fetch_add(1);
    std::lock_guard<std::mutex> lock(calls_mutex);
    calls_changed.notify_all();
    return 0;
}

TEST_F(MouseHook, NoCallArrivesOnceRemoveReturnsWhileOtherThreadsInject) {
    std::atomic<bool> done{false};
    std::vector<std::thread> injectors;
    for (int i = 0; i < 3; ++i)
        injectors.emplace_back([&done, i] {
            while (!done)
                mousehook_inject(i % 2 ? 0x201u : 0x204u);
        });

    // Odd rounds keep a second callback registered, so the removal waits for a running call;
    // even rounds remove the last one, so the removal also stops the thread.
    for (int round = 0; round < 200 && !racer_called_after_removal; ++round) {
        const bool keep_thread = round % 2;
        if (keep_thread) {
            ASSERT_TRUE(add_mouse_hook_proc(proc_b));
        }
        racer_removed = false;
        const int seen = racer_calls.load();
        ASSERT_TRUE(add_mouse_hook_proc(racing_proc));
        {
            std::unique_lock<std::mutex> lock(calls_mutex);
            ASSERT_TRUE(calls_changed.wait_for(lock, kPatience, [&] { return racer_calls.load() > seen; }));
        }
        ASSERT_TRUE(remove_mouse_hook_proc(racing_proc));
        racer_removed = true;
        if (keep_thread) {
            // Deliveries go on after the removal; none of them may reach the removed callback.
            const size_t b_seen = [] {
                std::lock_guard<std::mutex> l(calls_mutex);
                return calls_b.size();
            }();
            std::unique_lock<std::mutex> lock(calls_mutex);
            ASSERT_TRUE(calls_changed.wait_for(lock, kPatience, [&] { return calls_b.size() > b_seen + 2; }));
            lock.unlock();
            ASSERT_TRUE(remove_mouse_hook_proc(proc_b));
        }
    }
    done = true;
    for (auto& t : injectors)
        t.join();
    EXPECT_FALSE(racer_called_after_removal);
}

// ---- Callbacks that use the interface themselves ----

std::atomic<int> self_removing_calls{0};

long self_removing_proc(int, unsigned int, long) {
    ++self_removing_calls;
    EXPECT_TRUE(remove_mouse_hook_proc(self_removing_proc));
    // Queued, not waited for: waiting here would wait for this very call.
    EXPECT_TRUE(mousehook_inject(0x202u));
    return 0;
}

TEST_F(MouseHook, ACallbackMayRemoveItselfAndInject) {
    self_removing_calls = 0;
    ASSERT_TRUE(add_mouse_hook_proc(self_removing_proc));
    ASSERT_TRUE(add_mouse_hook_proc(proc_a));
    EXPECT_TRUE(mousehook_inject(0x201u));
    {
        // The message queued by the callback arrives after the one that made it.
        std::unique_lock<std::mutex> lock(calls_mutex);
        ASSERT_TRUE(calls_changed.wait_for(lock, kPatience, [] { return calls_a.size() >= 2; }));
        EXPECT_EQ(calls_a[0].message, 0x201u);
        EXPECT_EQ(calls_a[1].message, 0x202u);
    }
    EXPECT_TRUE(mousehook_inject(0x204u));
    EXPECT_EQ(self_removing_calls.load(), 1);
    EXPECT_FALSE(remove_mouse_hook_proc(self_removing_proc));
}

}  // namespace
