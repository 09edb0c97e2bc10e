/*
 * Keeps the running flag and both holding lists under one mutex. retire tests the flag and appends
 * under the same lock, so an item retired while a batch ends is either deleted at once or kept for
 * a later releaseRetired or the destructor.
 */
#include "uploadVideo/batchitems.h"

#include "data/videodata.h"

#include <chrono>

BatchItems::~BatchItems()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_)
        return; // the worker still holds the items: leaking them beats freeing them under it
    qDeleteAll(detached_);
    qDeleteAll(retired_);
}

bool BatchItems::begin()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_)
        return false;
    running_ = true;
    return true;
}

void BatchItems::end()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    idle_.notify_all();
}

bool BatchItems::waitIdle(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !running_; });
}

void BatchItems::detach(const QList<kx2::VideoData *> &items)
{
    std::lock_guard<std::mutex> lock(mutex_);
    detached_ += items;
}

QList<kx2::VideoData *> BatchItems::takeDetached()
{
    std::lock_guard<std::mutex> lock(mutex_);
    QList<kx2::VideoData *> taken;
    taken.swap(detached_);
    return taken;
}

void BatchItems::retire(kx2::VideoData *item)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_) {
        // The contains check keeps an item retired twice from being freed twice.
        if (!retired_.contains(item))
            retired_.append(item);
    } else {
        delete item;
    }
}

bool BatchItems::isRetired(kx2::VideoData *item) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return retired_.contains(item);
}

void BatchItems::releaseRetired()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (kx2::VideoData *item : retired_)
        item->deleteLater();
    retired_.clear();
}
