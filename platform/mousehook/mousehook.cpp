// The hook's registry and its thread. The thread owns the event sources (the X connection and the
// queue of injected messages) and calls the callbacks; it runs while any callback is registered,
// so that a library unloaded after its last callback went away leaves no thread behind.

#include "mousehook/mousehook.h"

#include "x11-source.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace mousehook {
namespace {

thread_local bool on_hook_thread = false;

uint32_t monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

// An injected message and the answer its sender waits for.
struct Pending {
    unsigned int message = 0;
    bool done = false;
    bool delivered = false;
};

class Hub {
public:
    // The wake descriptor lives as long as the hub, so that a sender never writes to a
    // descriptor closed (and perhaps reused) under it.
    Hub() : wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

    ~Hub() {
        // The process is ending from inside a callback: the thread cannot wait for itself, and
        // another thread may hold life_mutex_ while it waits for this one.
        if (on_hook_thread) {
            thread_.detach();
            return;
        }
        {
            std::lock_guard<std::mutex> life(life_mutex_);
            stop_thread();
        }
        if (wake_fd_ >= 0)
            close(wake_fd_);
    }

    bool add(mousehook_proc proc) {
        if (!proc)
            return false;
        if (on_hook_thread) {
            // The caller is a callback: the thread runs.
            std::lock_guard<std::mutex> list(list_mutex_);
            if (std::find(procs_.begin(), procs_.end(), proc) == procs_.end())
                procs_.push_back(proc);
            return true;
        }
        std::lock_guard<std::mutex> life(life_mutex_);
        {
            std::lock_guard<std::mutex> list(list_mutex_);
            if (std::find(procs_.begin(), procs_.end(), proc) != procs_.end())
                return true;
            procs_.push_back(proc);
        }
        if (thread_.joinable() || start_thread())
            return true;
        std::lock_guard<std::mutex> list(list_mutex_);
        procs_.erase(std::remove(procs_.begin(), procs_.end(), proc), procs_.end());
        return false;
    }

    bool remove(mousehook_proc proc) {
        if (!proc)
            return false;
        if (on_hook_thread) {
            // Called from a callback: the dispatch in progress is the caller's own, and it checks
            // each callback just before calling it, so nothing waits here. The thread cannot
            // stop itself; with no callback left it idles until the next removal from another
            // thread or the library's unloading.
            std::lock_guard<std::mutex> list(list_mutex_);
            auto it = std::find(procs_.begin(), procs_.end(), proc);
            if (it == procs_.end())
                return false;
            procs_.erase(it);
            return true;
        }
        std::lock_guard<std::mutex> life(life_mutex_);
        bool last = false;
        {
            std::lock_guard<std::mutex> list(list_mutex_);
            auto it = std::find(procs_.begin(), procs_.end(), proc);
            if (it == procs_.end())
                return false;
            procs_.erase(it);
            last = procs_.empty();
        }
        if (last) {
            stop_thread();
        } else {
            // A dispatch that began before the removal may be calling it right now: wait until
            // that dispatch is over. Later dispatches no longer find it.
            std::lock_guard<std::mutex> wait(dispatch_mutex_);
        }
        return true;
    }

    bool inject(unsigned int message) {
        auto pending = std::make_shared<Pending>();
        pending->message = message;
        {
            std::lock_guard<std::mutex> queue(queue_mutex_);
            if (!accepting_)
                return false;
            queue_.push_back(pending);
        }
        wake();
        if (on_hook_thread)
            return true;
        std::unique_lock<std::mutex> queue(queue_mutex_);
        queue_done_.wait(queue, [&] { return pending->done; });
        return pending->delivered;
    }

private:
    // Called with life_mutex_ held.
    bool start_thread() {
        if (wake_fd_ < 0)
            return false;
        stop_ = false;
        {
            std::lock_guard<std::mutex> queue(queue_mutex_);
            ready_ = false;
        }
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return false;
        }
        // The sources listen before add returns, so an event made right after it is not missed.
        std::unique_lock<std::mutex> queue(queue_mutex_);
        queue_done_.wait(queue, [&] { return ready_; });
        return true;
    }

    // Called with life_mutex_ held.
    void stop_thread() {
        if (!thread_.joinable())
            return;
        stop_ = true;
        wake();
        thread_.join();
    }

    void wake() {
        uint64_t one = 1;
        // A full counter already wakes the thread; nothing else can fail here.
        if (write(wake_fd_, &one, sizeof one) < 0) {
        }
    }

    void run() {
        on_hook_thread = true;
        std::unique_ptr<X11Source> x11 = X11Source::open();
        {
            std::lock_guard<std::mutex> queue(queue_mutex_);
            accepting_ = true;
            ready_ = true;
        }
        queue_done_.notify_all();

        std::vector<DeviceEvent> events;
        while (!stop_) {
            pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {x11 ? x11->fd() : -1, POLLIN, 0}};
            if (poll(fds, x11 ? 2 : 1, -1) < 0)
                continue;  // EINTR: look again
            uint64_t count;
            if (read(wake_fd_, &count, sizeof count) < 0) {
                // Nothing to clear: the wake came from the X connection.
            }
            if (x11) {
                events.clear();
                bool alive = x11->read(events);
                for (const DeviceEvent& e : events)
                    dispatch(e.message, e.mouse_data);
                if (!alive)
                    x11.reset();
            }
            for (;;) {
                std::shared_ptr<Pending> next;
                {
                    std::lock_guard<std::mutex> queue(queue_mutex_);
                    if (queue_.empty() || stop_)
                        break;
                    next = queue_.front();
                    queue_.pop_front();
                }
                bool delivered = dispatch(next->message, 0) > 0;
                {
                    std::lock_guard<std::mutex> queue(queue_mutex_);
                    next->done = true;
                    next->delivered = delivered;
                }
                queue_done_.notify_all();
            }
        }
        x11.reset();
        {
            // Messages still queued have no one to go to: release their senders.
            std::lock_guard<std::mutex> queue(queue_mutex_);
            accepting_ = false;
            for (auto& p : queue_)
                p->done = true;
            queue_.clear();
        }
        queue_done_.notify_all();
        on_hook_thread = false;
    }

    // Calls every registered callback once; returns how many were called.
    int dispatch(unsigned int message, uint32_t mouse_data) {
        std::lock_guard<std::mutex> dispatching(dispatch_mutex_);
        std::vector<mousehook_proc> snapshot;
        {
            std::lock_guard<std::mutex> list(list_mutex_);
            snapshot = procs_;
        }
        mousehook_event event{0, 0, mouse_data, 0u, monotonic_ms()};
        int calls = 0;
        for (mousehook_proc proc : snapshot) {
            {
                // A callback removed since the snapshot (by an earlier callback of this dispatch)
                // is skipped; one removed by another thread from here on is waited for by that
                // thread, which needs dispatch_mutex_.
                std::lock_guard<std::mutex> list(list_mutex_);
                if (std::find(procs_.begin(), procs_.end(), proc) == procs_.end())
                    continue;
            }
            proc(MOUSEHOOK_ACTION, message, reinterpret_cast<long>(&event));
            ++calls;
        }
        return calls;
    }

    std::mutex life_mutex_;      // one start or stop of the thread at a time
    std::mutex list_mutex_;      // procs_
    std::mutex dispatch_mutex_;  // held by the hook thread while it calls callbacks
    std::vector<mousehook_proc> procs_;

    std::mutex queue_mutex_;
    std::condition_variable queue_done_;
    std::deque<std::shared_ptr<Pending>> queue_;
    bool accepting_ = false;
    bool ready_ = false;

    std::thread thread_;
    std::atomic<bool> stop_{false};
    const int wake_fd_;
};

Hub& hub() {
    static Hub instance;
    return instance;
}

}  // namespace
}  // namespace mousehook

extern "C" {

MOUSEHOOK_API bool add_mouse_hook_proc(mousehook_proc proc) {
    return mousehook::hub().add(proc);
}

MOUSEHOOK_API bool remove_mouse_hook_proc(mousehook_proc proc) {
    return mousehook::hub().remove(proc);
}

MOUSEHOOK_API bool mousehook_inject(unsigned int message) {
    return mousehook::hub().inject(message);
}

}  // extern "C"
