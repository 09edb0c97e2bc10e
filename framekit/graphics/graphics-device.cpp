/*
 * Drives the render thread and the device's lists of views and capturers. Run paces frames on
 * absolute deadlines from a base time, calling tick and then render_views for each frame. When a
 * render job is pending, tick runs it to the end instead, and Run then resets its pacing. Views
 * and capturers sit in reference-counted lists, each under its own lock. copy_views and
 * copy_capturers hand out referenced snapshots, so views tick and render outside the list lock.
 * Capturers that a host releases are only queued, and are unlisted after the views of a frame have
 * rendered.
 */
#include "graphics/graphics-device.h"

#include <exception>

#include "graphics/graphics-item.h"
#include "graphics/graphics-scene.h"
#include "graphics/graphics-view.h"
#include "runtime/runtime.h"

namespace {

// The default clock: it reads the OS time in nanoseconds and sleeps to an absolute deadline.
// set_clock falls back to it when given null.
class EngineClock : public RenderClock {
public:
    uint64_t now_ns() override { return fk_os_gettime_ns(); }
    void sleep_until_ns(uint64_t deadline) override { fkrt::SleepToNs(deadline); }
};

EngineClock g_engine_clock;

// fk_graphics_draw's frame numbers: one counter for the process, starting at 1.
std::atomic<uint64_t> g_draw_frame{0};

constexpr uint64_t kNsPerSecond = 1000000000ull;

// A rate of 0 becomes 1, so the step kNsPerSecond / rate in Run can never divide by zero.
uint64_t RateOf(uint64_t fps) {
    return fps ? fps : 1;
}

}  // namespace

GraphicsDevice::GraphicsDevice() : clock_(&g_engine_clock) {
    // The event is manual-reset, so once Join signals it, every later fk_event_try in Run keeps
    // seeing it set.
    if (fk_event_init(&stop_event_, FK_EVENT_MANUAL_RESET) != 0)
        fk_crash("Create graphics stop event failed!");
}

GraphicsDevice::~GraphicsDevice() {
    GraphicsDevice::shutdown();
    fk_event_destroy(stop_event_);
}

void GraphicsDevice::shutdown() {
    // The implementation has dropped the views; what a host failed to release stays its own.
    {
        ScopedLock<GraphicsMutex> guard(job_lock_);
        GraphicsCountObject::Release(&job_scene_);
    }
    {
        ScopedLock<GraphicsMutex> guard(capturer_lock_);
        for (GraphicsWinrtCapturer* capturer : capturers_)
            GraphicsCountObject::Release(&capturer);
        capturers_.clear();
        capturer_release_queue_.clear();
    }
}

void GraphicsDevice::Join() {
    fk_event_signal(stop_event_);
    FKThread::Join();
}

void GraphicsDevice::set_clock(RenderClock* clock) {
    clock_ = clock ? clock : &g_engine_clock;
}

void GraphicsDevice::Run() {
    fkrt::SetCurrentThreadName("Graphics");
    uint64_t rate = RateOf(fps_.load());
    // Deadlines are base plus n whole steps, so a slow frame does not push later ones back. At 25
    // fps the step is 40000000 ns, and the third frame waits until base + 120 ms however long the
    // first two took.
    uint64_t base = clock_->now_ns();
    uint64_t n = 0;
    uint64_t frame = 0;
    // Checked before the first frame, so a Join that came before the thread ran renders nothing.
    if (fk_event_try(stop_event_) == FK_EVENT_OK)
        return;
    do {
        ++frame;
        if (tick(frame)) {
            render_views(frame, false);
            const uint64_t fps = fps_.load();
            if (fps == rate) {
                ++n;
                // The step uses integer division, so at 30 fps it is 33333333 ns and deadlines run
                // 1 ns per frame ahead of exact.
                clock_->sleep_until_ns(base + kNsPerSecond / rate * n);
            } else {
                // A new rate starts from now: the frame after the change does not wait.
                rate = RateOf(fps);
                n = 0;
                base = clock_->now_ns();
            }
        } else {
            // A job ran for as long as it took; frames start again from 1 on a new base.
            rate = RateOf(fps_.load());
            n = 0;
            base = clock_->now_ns();
            // Reset to 0 so that the next ++frame starts the views again at frame 1.
            frame = 0;
        }
    } while (fk_event_try(stop_event_) != FK_EVENT_OK);
}

bool GraphicsDevice::tick(uint64_t frame) {
    {
        ScopedLock<GraphicsMutex> guard(job_lock_);
        if (job_scene_) {
            int32_t pair[2] = {-1, -1};
            uint64_t job_frame = 0;
            const fk_render_scene_info info = job_info_;
            try {
                // next_frame fills pair with the two values passed to read_back. The job ends when
                // it returns false or is null, and job_frame counts from 1 for each job.
                while (info.next_frame && info.next_frame(pair, info.user)) {
                    ++job_frame;
                    job_scene_->tick(job_frame);
                    job_scene_->render(job_frame);
                    read_back(pair[0], pair[1]);
                    if (info.present_views)
                        render_views(job_frame, true);
                }
                flush_output();
            } catch (const std::exception& e) {
                // A failing frame ends the job, not the render thread.
                fk_log(FK_LOG_ERROR, "%s\n", e.what());
            }
            // Reached after success and after a caught exception alike, so a failed job is still
            // stopped and dropped, and the next tick renders views again.
            job_scene_->stop_output();
            GraphicsCountObject::Release(&job_scene_);
            // False makes Run skip render_views for this frame and restart its pacing from now.
            return false;
        }
    }
    for (GraphicsView* view : copy_views()) {
        view->tick(frame);
        GraphicsCountObject::Release(&view);
    }
    return true;
}

std::list<GraphicsView*> GraphicsDevice::copy_views() {
    ScopedLock<GraphicsMutex> guard(views_lock_);
    // The references are taken under the lock, so a view unlisted meanwhile stays alive until its
    // caller releases it.
    for (GraphicsView* view : views_)
        view->AddRef();
    return views_;
}

std::list<GraphicsWinrtCapturer*> GraphicsDevice::copy_capturers() {
    ScopedLock<GraphicsMutex> guard(capturer_lock_);
    for (GraphicsWinrtCapturer* capturer : capturers_)
        capturer->AddRef();
    return capturers_;
}

void GraphicsDevice::render_views(uint64_t frame, bool job_flag) {
    for (GraphicsView* view : copy_views()) {
        // One view that fails (a swap chain that cannot resize, say) must not stop the others
        // or end the render thread: its error is logged and the next frame tries again.
        try {
            view->render(frame, job_flag);
        } catch (const std::exception& e) {
            fk_log(FK_LOG_ERROR, "%s\n", e.what());
        } catch (...) {
            fk_log(FK_LOG_ERROR, "%s\n", "unknown exception while rendering a view");
        }
        GraphicsCountObject::Release(&view);
    }
    // Runs only after every view has rendered. For each queued pointer, only the first matching
    // list entry is erased and released. A queued capturer that is not listed is simply dropped
    // from the queue.
    ScopedLock<GraphicsMutex> guard(capturer_lock_);
    for (GraphicsWinrtCapturer* released : capturer_release_queue_) {
        for (auto it = capturers_.begin(); it != capturers_.end(); ++it) {
            if (*it == released) {
                GraphicsWinrtCapturer* capturer = *it;
                capturers_.erase(it);
                GraphicsCountObject::Release(&capturer);
                break;
            }
        }
    }
    capturer_release_queue_.clear();
}

void GraphicsDevice::start_render_scene(GraphicsScene* scene, const fk_render_scene_info& info) {
    if (!scene)
        return;
    ScopedLock<GraphicsMutex> guard(job_lock_);
    // The new scene gets its reference before the old one is released, so passing the running
    // scene again cannot drop it to zero.
    scene->AddRef();
    GraphicsCountObject::Release(&job_scene_);
    job_scene_ = scene;
    job_info_ = info;
}

void GraphicsDevice::add_winrt_capturer(GraphicsWinrtCapturer* capturer) {
    if (!capturer)
        return;
    ScopedLock<GraphicsMutex> guard(capturer_lock_);
    capturer->AddRef();
    capturers_.push_back(capturer);
}

void GraphicsDevice::queue_capturer_release(GraphicsWinrtCapturer* capturer) {
    ScopedLock<GraphicsMutex> guard(capturer_lock_);
    // No reference is taken here: the queued pointer is only compared against the list.
    capturer_release_queue_.push_back(capturer);
}

void GraphicsDevice::draw_frame() {
    // The counter is shared by the whole process, so two devices drawing this way share one
    // numbering; the first frame is 1.
    const uint64_t frame = ++g_draw_frame;
    if (tick(frame))
        render_views(frame, false);
}

void GraphicsDevice::list_view(GraphicsView* view) {
    ScopedLock<GraphicsMutex> guard(views_lock_);
    view->AddRef();
    views_.push_back(view);
}

bool GraphicsDevice::unlist_view(GraphicsView* view) {
    ScopedLock<GraphicsMutex> guard(views_lock_);
    for (auto it = views_.begin(); it != views_.end(); ++it) {
        if (*it == view) {
            // The list's reference is not released here; a true result hands it to the caller.
            views_.erase(it);
            return true;
        }
    }
    return false;
}

void GraphicsDevice::clear_views() {
    std::list<GraphicsView*> views;
    {
        ScopedLock<GraphicsMutex> guard(views_lock_);
        // The swap empties the list under the lock, and the releases below happen after the lock
        // is let go.
        views.swap(views_);
    }
    for (GraphicsView* view : views)
        GraphicsCountObject::Release(&view);
}
