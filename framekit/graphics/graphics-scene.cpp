/*
 * Keeps a scene's items, each with a reference, under one lock, ticks and draws them at most once
 * per frame number, and runs an output thread that hands queued frames to host callbacks. When
 * render gets the frame number last ticked, it skips the items whose tick threw. append_frame
 * feeds a bounded queue under a lock of its own; output_loop drains it every 10 ms until the stop
 * event is signalled. stop_output signals, joins the thread and only then clears the callbacks, so
 * the thread never sees them change.
 */
#include "graphics/graphics-scene.h"

#include <algorithm>
#include <exception>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "graphics/graphics-item.h"
#include "runtime/runtime.h"

GraphicsScene::GraphicsScene(uint32_t width, uint32_t height) : width(width), height(height) {
    // A manual-reset event stays signalled once set, so the wait loop sees the stop at every check
    // until start_output resets it.
    if (fk_event_init(&stop_event_, FK_EVENT_MANUAL_RESET) != 0)
        fk_crash("Create scene output event failed!");
}

GraphicsScene::~GraphicsScene() {
    // The output thread is ended first, so it no longer touches the queue or the callbacks while
    // the scene is torn down; it delivers the frames still queued before it exits.
    stop_output();
    {
        ScopedLock<GraphicsMutex> guard(item_lock_);
        for (GraphicsItem* item : items_)
            GraphicsCountObject::Release(&item);
        items_.clear();
    }
    free_queued();
    fk_event_destroy(stop_event_);
}

void GraphicsScene::tick(uint64_t frame) {
    // The initial value ~0 lets the first frame, even frame 0, tick. A second call with the same
    // number, for example from another view showing this scene, does nothing.
    if (frame == last_ticked_)
        return;
    last_ticked_ = frame;
    ScopedLock<GraphicsMutex> guard(item_lock_);
    // Failures count for one frame only, so every item is tried again at the next tick.
    failed_ticks_.clear();
    for (GraphicsItem* item : items_) {
        if (!item->visible)
            continue;
        // One item's tick that fails (a transition between items that cannot be drawn, a host
        // callback) must not end the render thread nor stop the other items: the item is left
        // out of this frame, and the next frame tries it again.
        try {
            item->tick();
        } catch (const std::exception& e) {
            fk_log(FK_LOG_ERROR, "item tick failed, the item is skipped this frame: %s\n", e.what());
            failed_ticks_.push_back(item);
        } catch (...) {
            fk_log(FK_LOG_ERROR, "item tick failed, the item is skipped this frame: unknown exception\n");
            failed_ticks_.push_back(item);
        }
    }
}

void GraphicsScene::render(uint64_t frame) {
    if (frame == last_rendered_)
        return;
    last_rendered_ = frame;
    ScopedLock<GraphicsMutex> guard(item_lock_);
    // list::sort is a stable merge sort: items of equal z keep their order of addition.
    items_.sort([](const GraphicsItem* a, const GraphicsItem* b) { return a->z_value < b->z_value; });
    // Failures apply only to the frame they happened in; rendering a frame number that was never
    // ticked draws every visible item.
    const bool same_frame = frame == last_ticked_;
    for (GraphicsItem* item : items_) {
        if (!item->visible)
            continue;
        if (same_frame && std::find(failed_ticks_.begin(), failed_ticks_.end(), item) != failed_ticks_.end())
            continue;
        item->draw();
    }
}

void GraphicsScene::draw_in_view(float border_width, float anchor_size, float scale, const float* border_color) {
    ScopedLock<GraphicsMutex> guard(item_lock_);
    for (GraphicsItem* item : items_)
        if (item->visible)
            item->draw_in_view(border_width, anchor_size, scale, border_color);
}

void GraphicsScene::add_item(GraphicsItem* item) {
    if (!item)
        return;
    ScopedLock<GraphicsMutex> guard(item_lock_);
    item->AddRef();
    items_.push_back(item);
}

void GraphicsScene::remove_item(GraphicsItem* item) {
    ScopedLock<GraphicsMutex> guard(item_lock_);
    auto it = std::find(items_.begin(), items_.end(), item);
    if (it == items_.end())
        return;
    GraphicsItem* held = *it;
    items_.erase(it);
    // The pointer also leaves the failure list, so it is not compared against once its reference
    // is released.
    failed_ticks_.erase(std::remove(failed_ticks_.begin(), failed_ticks_.end(), item), failed_ticks_.end());
    GraphicsCountObject::Release(&held);
}

std::list<GraphicsItem*> GraphicsScene::items() {
    ScopedLock<GraphicsMutex> guard(item_lock_);
    for (GraphicsItem* item : items_)
        item->AddRef();
    // Returns a copy of the list; the caller must release every entry.
    return items_;
}

void GraphicsScene::enum_items(const std::function<void(GraphicsItem*)>& callback) {
    // Copying with references lets the callback run outside the lock while each item stays alive,
    // even if another thread removes it meanwhile.
    std::vector<GraphicsItem*> copied;
    {
        ScopedLock<GraphicsMutex> guard(item_lock_);
        for (GraphicsItem* item : items_) {
            if (item->visible && item->selectable) {
                item->AddRef();
                copied.push_back(item);
            }
        }
    }
    for (GraphicsItem* item : copied) {
        if (callback)
            callback(item);
        GraphicsCountObject::Release(&item);
    }
}

void GraphicsScene::start_output_rgba(RgbaCallback callback) {
    start_output(std::move(callback), nullptr);
}

void GraphicsScene::start_output_nv12(Nv12Callback callback) {
    start_output(nullptr, std::move(callback));
}

void GraphicsScene::start_output(RgbaCallback rgba, Nv12Callback nv12) {
    ScopedLock<GraphicsMutex> guard(output_lock_);
    // A second start keeps the first output's callbacks and thread.
    if (output_running_)
        return;
    output_running_ = true;
    rgba_callback_ = std::move(rgba);
    nv12_callback_ = std::move(nv12);
    // Frames left over from an earlier output are freed, so a new output does not begin with
    // another recording's pictures.
    free_queued();
    // The event is still signalled from the last stop; without the reset the loop would end at
    // once.
    fk_event_reset(stop_event_);
    output_thread_ = std::thread(&GraphicsScene::output_loop, this);
}

void GraphicsScene::stop_output() {
    ScopedLock<GraphicsMutex> guard(output_lock_);
    if (!output_running_)
        return;
    output_running_ = false;
    // The output thread takes only the queue lock, so joining while holding the output lock cannot
    // deadlock.
    fk_event_signal(stop_event_);
    if (output_thread_.joinable())
        output_thread_.join();
    rgba_callback_ = nullptr;
    nv12_callback_ = nullptr;
}

bool GraphicsScene::output_running() {
    ScopedLock<GraphicsMutex> guard(output_lock_);
    return output_running_;
}

void GraphicsScene::append_frame(AVFrame* frame) {
    ScopedLock<GraphicsMutex> guard(queue_lock_);
    // With 11 frames queued, the 12th append drops the oldest one first. Only dropped RGBA frames
    // are logged.
    while (queue_.size() >= kMaxQueuedFrames) {
        AVFrame* oldest = queue_.front();
        queue_.pop_front();
        if (oldest->format == AV_PIX_FMT_RGBA)
            fk_log(FK_LOG_INFO, "discard %lld", static_cast<long long>(oldest->pts));
        av_frame_free(&oldest);
    }
    queue_.push_back(frame);
}

void GraphicsScene::free_queued() {
    ScopedLock<GraphicsMutex> guard(queue_lock_);
    for (AVFrame* frame : queue_)
        av_frame_free(&frame);
    queue_.clear();
}

void GraphicsScene::deliver_queued() {
    std::deque<AVFrame*> due;
    {
        ScopedLock<GraphicsMutex> guard(queue_lock_);
        // The swap takes every queued frame at once and leaves queue_ empty for the next append.
        due.swap(queue_);
    }
    // The callbacks run outside the queue lock, so a slow host never holds up the next append.
    // They are set before the thread starts and cleared only after it ends.
    for (AVFrame* frame : due) {
        const uint32_t w = static_cast<uint32_t>(frame->width), h = static_cast<uint32_t>(frame->height);
        if (rgba_callback_ && frame->format == AV_PIX_FMT_RGBA) {
            rgba_callback_(frame->data[0], static_cast<uint32_t>(frame->linesize[0]), w, h, frame->pts);
        } else if (nv12_callback_ && frame->format == AV_PIX_FMT_NV12) {
            // The NV12 callback takes unsigned line sizes, so AVFrame's int array is copied over
            // entry by entry.
            uint32_t linesize[AV_NUM_DATA_POINTERS];
            for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i)
                linesize[i] = static_cast<uint32_t>(frame->linesize[i]);
            nv12_callback_(frame->data, linesize, w, h, frame->pts);
        }
        // Every frame is freed here, including frames whose format has no callback set.
        av_frame_free(&frame);
    }
}

void GraphicsScene::output_loop() {
    // The multimedia scheduler of the design has no counterpart here; the thread keeps its name.
    fkrt::SetCurrentThreadName("Capture");
    // A timeout means no stop yet, so the queue is delivered and the wait starts again; any other
    // result, signalled or failed, ends the loop.
    while (fk_event_timedwait(stop_event_, 10) == FK_EVENT_ETIMEDOUT)
        deliver_queued();
    // A stop ends a recording: what is queued is its last frames and is delivered, not dropped.
    deliver_queued();
}
