#pragma once
// The lifetime of a job manager's items around its batches, for every job manager (the
// ordinary-course job and the sliced-course one). A batch runs on a pool thread over a copy of
// the item list while the windows go on adding, removing and clearing on the GUI thread: an
// item removed meanwhile is retired, and freed only when the batch lets go of its items; the
// items that a new target took off the list stay alive (their rows may still show them) until
// the list is cleared. The running flag of the batch and the wait for its end live here too.
//
// Thread rules: every member may be called from any thread. A manager that guards its own
// fields with a mutex of its own takes that one first and this one's inside it, never the other
// way round.

#include <QList>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace kx2 {
class VideoData;
}

class BatchItems {
public:
    BatchItems() = default;
    // Frees the detached and the retired items; a batch that still runs keeps its items, which
    // are then leaked rather than freed under it.
    ~BatchItems();
    BatchItems(const BatchItems &) = delete;
    BatchItems &operator=(const BatchItems &) = delete;

    // Marks a batch as running: false, and nothing changes, when one runs already.
    bool begin();
    // Marks the batch as ended and wakes the waiters of waitIdle.
    void end();
    bool running() const { return running_; }
    // Waits at most timeoutMs for the running batch to end; true when no batch runs.
    bool waitIdle(int timeoutMs) const;

    // Keeps items that were taken off the list until takeDetached hands them back.
    void detach(const QList<kx2::VideoData *> &items);
    QList<kx2::VideoData *> takeDetached();

    // Deletes the item now, or when the running batch lets go of its items.
    void retire(kx2::VideoData *item);
    bool isRetired(kx2::VideoData *item) const;
    // The batch lets go of its items: those retired meanwhile are freed on their own thread.
    void releaseRetired();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable idle_;
    std::atomic<bool> running_{false};
    QList<kx2::VideoData *> retired_;
    QList<kx2::VideoData *> detached_;
};
