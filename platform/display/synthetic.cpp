// The synthetic display: a desktop that exists only in the process, scripted by tests through
// display-synthetic.h. One lock guards the whole desktop; window captures are fed by one frame thread of
// the backend's own, as the platform raises its frames on a thread of its own.
#include "display/display-synthetic.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "backends.h"

namespace fkdisplay {

namespace {

constexpr MonitorHandle kDefaultMonitor = 0x10001;

// Whether a scripted picture can stand for that rectangle.
bool Fits(const Image& picture, const Rect& rect) {
    // Needs an exact size match and enough bytes for every row. For a 1920 by 1080 rectangle with
    // stride 7680, the picture needs at least 7680 * 1080 = 8,294,400 bytes.
    return picture.width == rect.width && picture.height == rect.height && picture.stride >= picture.width * 4 &&
           picture.pixels.size() >= size_t(picture.stride) * size_t(picture.height);
}

// One monitor of the scripted desktop. Duplications compare its epoch to see whether they were
// lost, and its generation to see whether anything changed since their last picture.
struct MonitorState {
    synthetic::MonitorSpec spec;
    Image picture;
    uint64_t generation = 1;  // bumped by every change that shows on this monitor
    uint64_t epoch = 1;       // bumped by a loss of access: older duplications are lost
    // Scripted refusals: OpenDuplication answers kUnsupported or kAccessLost while these are set,
    // checked in that order.
    bool unsupported = false;
    bool denied = false;
    // Counts successful OpenDuplication calls only, for DuplicationsOpened.
    int opened = 0;
    // Counts Acquire calls that returned a picture, for PicturesDelivered.
    int delivered = 0;
};

struct WindowState {
    synthetic::WindowSpec spec;
    Image picture;  // the whole window
};

// A window capture that is still open: FrameThread looks up its callbacks by id for each delivery.
struct CaptureEntry {
    uint64_t id = 0;
    WindowHandle window = 0;
    FrameCallback on_frame;
    ClosedCallback on_closed;
};

// One queued callback for FrameThread. When closed is true, on_closed runs and picture stays null;
// otherwise on_frame gets the picture.
struct Delivery {
    uint64_t capture = 0;
    bool closed = false;
    std::shared_ptr<const Image> picture;
};

class SyntheticDisplay;

// Remembers the monitor's epoch at open time, so any later change of that epoch makes this
// duplication lost for good.
class SyntheticDuplication : public Duplication {
public:
    SyntheticDuplication(SyntheticDisplay* owner, MonitorHandle monitor, Rect rect, uint64_t epoch)
        : owner_(owner), monitor_(monitor), rect_(rect), epoch_(epoch) {}
    MonitorHandle monitor() const override { return monitor_; }
    Rect rect() const override { return rect_; }
    Status Acquire(Image* picture) override;

private:
    friend class SyntheticDisplay;
    SyntheticDisplay* owner_;
    MonitorHandle monitor_;
    Rect rect_;
    uint64_t epoch_;
    // Starts at 0 while a monitor's generation is never below 1, so the first Acquire always
    // yields a picture unless access was lost.
    uint64_t seen_ = 0;
    // Once set it stays set, so restoring access to the monitor does not revive this duplication.
    bool lost_ = false;
};

// Holds only the id it was given: destroying it is what closes the capture, through CloseCapture.
class SyntheticCapture : public WindowCapture {
public:
    SyntheticCapture(SyntheticDisplay* owner, WindowHandle window, uint64_t id)
        : owner_(owner), window_(window), id_(id) {}
    ~SyntheticCapture() override;
    WindowHandle window() const override { return window_; }

private:
    SyntheticDisplay* owner_;
    WindowHandle window_;
    uint64_t id_;
};

// Every public method takes lock_. Methods named Locked, and Changed, expect the caller to hold it
// already, as the WithMonitor and WithWindow callbacks do.
class SyntheticDisplay : public Display {
public:
    // Starts from the same desktop a Reset gives: one 1920 by 1080 black monitor, no windows and
    // no cursor.
    SyntheticDisplay() { ResetLocked(); }

    const char* Name() const override { return "synthetic"; }

    std::vector<Monitor> Monitors() override {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<Monitor> list;
        for (const MonitorState& m : monitors_) {
            Monitor out;
            out.handle = m.spec.handle;
            out.device_name = m.spec.device_name;
            out.interface_name = m.spec.interface_name;
            out.rect = m.spec.rect;
            // A mode size of 0 falls back to the rectangle, so a spec with rect width 2560 and
            // mode_width 0 reports 2560.
            out.mode_width = m.spec.mode_width ? m.spec.mode_width : m.spec.rect.width;
            out.mode_height = m.spec.mode_height ? m.spec.mode_height : m.spec.rect.height;
            out.hdr = m.spec.hdr;
            list.push_back(out);
        }
        return list;
    }

    // An empty rectangle fails before the lock. Otherwise parts of the rectangle outside every
    // monitor and window stay opaque black.
    Status GrabRect(const Rect& rect, Image* picture) override {
        if (Empty(rect))
            return Status::kFailed;
        std::lock_guard<std::mutex> guard(lock_);
        *picture = ComposeLocked(rect);
        return Status::kOk;
    }

    Status OpenDuplication(MonitorHandle handle, std::unique_ptr<Duplication>* duplication) override {
        std::lock_guard<std::mutex> guard(lock_);
        MonitorState* m = FindMonitorLocked(handle);
        if (!m)
            return Status::kNotFound;
        if (m->unsupported)
            return Status::kUnsupported;
        if (m->denied)
            return Status::kAccessLost;
        // Counted only after every refusal check has passed.
        ++m->opened;
        duplication->reset(new SyntheticDuplication(this, handle, m->spec.rect, m->epoch));
        return Status::kOk;
    }

    Status Acquire(SyntheticDuplication* d, Image* picture) {
        std::lock_guard<std::mutex> guard(lock_);
        MonitorState* m = FindMonitorLocked(d->monitor_);
        // A missing monitor, a replaced or reset monitor (new epoch), or a denial all end the
        // duplication, and lost_ keeps it ended.
        if (d->lost_ || !m || m->epoch != d->epoch_ || m->denied) {
            d->lost_ = true;
            return Status::kAccessLost;
        }
        // Nothing that bumps the generation happened since the last picture.
        if (d->seen_ == m->generation)
            return Status::kNoChange;
        *picture = ComposeLocked(m->spec.rect);
        d->seen_ = m->generation;
        ++m->delivered;
        return Status::kOk;
    }

    bool WindowExists(WindowHandle window) override {
        std::lock_guard<std::mutex> guard(lock_);
        return FindWindowLocked(window) != nullptr;
    }

    bool WindowVisible(WindowHandle window) override {
        std::lock_guard<std::mutex> guard(lock_);
        WindowState* w = FindWindowLocked(window);
        return w && w->spec.visible;
    }

    bool GetClientRect(WindowHandle window, Rect* client) override {
        std::lock_guard<std::mutex> guard(lock_);
        WindowState* w = FindWindowLocked(window);
        if (!w)
            return false;
        *client = w->spec.client;
        return true;
    }

    bool GetWindowRect(WindowHandle window, Rect* rect) override {
        std::lock_guard<std::mutex> guard(lock_);
        WindowState* w = FindWindowLocked(window);
        if (!w)
            return false;
        *rect = w->spec.window;
        return true;
    }

    // Visibility is not checked: a hidden window still gives its own picture.
    Status GrabClient(WindowHandle window, Image* picture) override {
        std::lock_guard<std::mutex> guard(lock_);
        WindowState* w = FindWindowLocked(window);
        if (!w)
            return Status::kNotFound;
        if (Empty(w->spec.client))
            return Status::kFailed;
        // The window's picture is blitted from its window rectangle into the client rectangle, so
        // client parts outside the window rectangle stay black.
        Image out = Image::Filled(w->spec.client.width, w->spec.client.height, 0xFF000000u);
        Blit(w->picture, w->spec.window, &out, w->spec.client);
        *picture = std::move(out);
        return Status::kOk;
    }

    bool WholeWindowCaptureSupported() override {
        std::lock_guard<std::mutex> guard(lock_);
        return whole_window_;
    }

    // Ids start at 1 and grow, so 0 is free to mean no delivery in delivering_.
    Status OpenWindowCapture(WindowHandle window, FrameCallback on_frame, ClosedCallback on_closed,
                             std::unique_ptr<WindowCapture>* capture) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (!whole_window_)
            return Status::kUnsupported;
        WindowState* w = FindWindowLocked(window);
        if (!w)
            return Status::kNotFound;
        CaptureEntry entry;
        entry.id = ++last_capture_id_;
        entry.window = window;
        entry.on_frame = std::move(on_frame);
        entry.on_closed = std::move(on_closed);
        captures_.push_back(std::move(entry));
        // The frame thread starts with the first capture and is never joined; Instance is never
        // destroyed.
        if (!thread_.joinable())
            thread_ = std::thread([this] { FrameThread(); });
        // The platform's first frame comes soon after the capture starts.
        Queue(Delivery{last_capture_id_, false, WholePicture(*w)});
        capture->reset(new SyntheticCapture(this, window, last_capture_id_));
        return Status::kOk;
    }

    // Removes the entry and its pending deliveries, then waits out a delivery of this id already
    // running.
    void CloseCapture(uint64_t id) {
        std::unique_lock<std::mutex> guard(lock_);
        captures_.erase(
            std::remove_if(captures_.begin(), captures_.end(), [id](const CaptureEntry& e) { return e.id == id; }),
            captures_.end());
        queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [id](const Delivery& d) { return d.capture == id; }),
                     queue_.end());
        // A callback of this capture may be running: wait for its end, unless this is that
        // callback's own thread (the contract forbids it, but it must not hang).
        if (std::this_thread::get_id() != thread_.get_id())
            idle_.wait(guard, [&] { return delivering_ != id; });
        // Wakes WaitDelivered callers too, since the queue may have just become empty.
        idle_.notify_all();
    }

    bool GetCursorInfo(CursorInfo* info) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (cursor_unreadable_)
            return false;
        info->showing = cursor_showing_;
        // A hidden cursor reports handle 0 while keeping its position.
        info->handle = cursor_showing_ ? cursor_handle_ : 0;
        info->x = cursor_x_;
        info->y = cursor_y_;
        return true;
    }

    bool GetCursorImage(CursorHandle cursor, CursorImage* image) override {
        std::lock_guard<std::mutex> guard(lock_);
        // Only the showing cursor's handle has an image; after HideCursor every handle fails.
        if (!cursor_showing_ || cursor != cursor_handle_)
            return false;
        *image = cursor_image_;
        return true;
    }

    Buttons GetButtons() override {
        std::lock_guard<std::mutex> guard(lock_);
        return buttons_;
    }

    // ---- the script ----

    void Reset() {
        std::lock_guard<std::mutex> guard(lock_);
        ResetLocked();
    }

    // Re-adding a known handle keeps its place in the list but resets counters and flags, and
    // bumps epoch and generation past the old ones, so open duplications become lost.
    void AddMonitor(const synthetic::MonitorSpec& spec) {
        std::lock_guard<std::mutex> guard(lock_);
        MonitorState state;
        state.spec = spec;
        state.picture = Image::Filled(spec.rect.width, spec.rect.height, spec.fill);
        if (MonitorState* old = FindMonitorLocked(spec.handle)) {
            state.epoch = old->epoch + 1;
            state.generation = old->generation + 1;
            *old = std::move(state);
        } else {
            monitors_.push_back(std::move(state));
        }
    }

    // Duplications of the monitor then find nothing and report kAccessLost; windows are left as
    // they are.
    void RemoveMonitor(MonitorHandle handle) {
        std::lock_guard<std::mutex> guard(lock_);
        monitors_.erase(std::remove_if(monitors_.begin(), monitors_.end(),
                                       [handle](const MonitorState& m) { return m.spec.handle == handle; }),
                        monitors_.end());
    }

    void RemoveAllMonitors() {
        std::lock_guard<std::mutex> guard(lock_);
        monitors_.clear();
    }

    // f runs with lock_ held, so it must not call a method that takes lock_ again;
    // WindowChangedLocked and Changed are meant for it.
    template <typename F>
    void WithMonitor(MonitorHandle handle, F f) {
        std::lock_guard<std::mutex> guard(lock_);
        if (MonitorState* m = FindMonitorLocked(handle))
            f(*m);
    }

    template <typename F>
    void WithWindow(WindowHandle handle, F f) {
        std::lock_guard<std::mutex> guard(lock_);
        if (WindowState* w = FindWindowLocked(handle))
            f(*w);
    }

    // A new window goes on top of the stack. A replaced one keeps its stacking place, but its
    // captures get no frame.
    void AddWindow(const synthetic::WindowSpec& spec) {
        std::lock_guard<std::mutex> guard(lock_);
        WindowState state;
        state.spec = spec;
        state.picture = Image::Filled(spec.window.width, spec.window.height, spec.fill);
        // The old place changes too, since the window may have moved.
        if (WindowState* old = FindWindowLocked(spec.handle)) {
            Changed(old->spec.window);
            *old = std::move(state);
        } else {
            windows_.push_back(std::move(state));
        }
        Changed(spec.window);
    }

    // After a window's picture, place or visibility changed: duplications see a change and
    // window captures get a frame.
    void WindowChangedLocked(WindowState& w, const Rect& old_place) {
        Changed(old_place);
        Changed(w.spec.window);
        // Built once and shared by the deliveries of every capture of this window.
        auto picture = WholePicture(w);
        for (const CaptureEntry& c : captures_)
            if (c.window == w.spec.handle)
                Queue(Delivery{c.id, false, picture});
    }

    // Captures of the window stay registered (OpenCaptures still counts them) until their owners
    // destroy them; they only get a closed delivery.
    void CloseWindow(WindowHandle handle) {
        std::lock_guard<std::mutex> guard(lock_);
        WindowState* w = FindWindowLocked(handle);
        if (!w)
            return;
        Changed(w->spec.window);
        // Turns the found pointer back into an index for erase.
        windows_.erase(windows_.begin() + (w - windows_.data()));
        for (const CaptureEntry& c : captures_)
            if (c.window == handle)
                Queue(Delivery{c.id, true, nullptr});
    }

    void SetWholeWindow(bool supported) {
        std::lock_guard<std::mutex> guard(lock_);
        whole_window_ = supported;
    }

    // While held, FrameThread takes nothing from the queue; queued deliveries wait in order until
    // release.
    void HoldFrames(bool hold) {
        std::lock_guard<std::mutex> guard(lock_);
        hold_ = hold;
        wake_.notify_all();
    }

    void WaitDelivered() {
        std::unique_lock<std::mutex> guard(lock_);
        // Returns at once while frames are held. Otherwise it waits until the queue is empty and
        // no callback is running.
        idle_.wait(guard, [&] { return hold_ || (queue_.empty() && delivering_ == 0); });
    }

    int OpenCaptures(WindowHandle handle) {
        std::lock_guard<std::mutex> guard(lock_);
        return int(std::count_if(captures_.begin(), captures_.end(),
                                 [handle](const CaptureEntry& c) { return c.window == handle; }));
    }

    void SetCursor(CursorHandle handle, const CursorImage& image) {
        std::lock_guard<std::mutex> guard(lock_);
        cursor_showing_ = true;
        cursor_handle_ = handle;
        cursor_image_ = image;
    }

    void HideCursor() {
        std::lock_guard<std::mutex> guard(lock_);
        cursor_showing_ = false;
    }

    void SetCursorPosition(int32_t x, int32_t y) {
        std::lock_guard<std::mutex> guard(lock_);
        cursor_x_ = x;
        cursor_y_ = y;
    }

    void SetCursorUnreadable(bool unreadable) {
        std::lock_guard<std::mutex> guard(lock_);
        cursor_unreadable_ = unreadable;
    }

    void SetButtons(bool left, bool right) {
        std::lock_guard<std::mutex> guard(lock_);
        buttons_.left = left;
        buttons_.right = right;
    }

    // Bumps the generation of every monitor that shows part of `area`.
    void Changed(const Rect& area) {
        // For example, a monitor at {0, 0, 1920, 1080} sees a change at {1900, 0, 100, 100} but
        // not at {2000, 0, 100, 100}.
        for (MonitorState& m : monitors_)
            if (!Empty(Intersect(m.spec.rect, area)))
                ++m.generation;
    }

private:
    // Expects lock_ held, except in the constructor. Captures survive a reset, so their owners
    // must still destroy them.
    void ResetLocked() {
        monitors_.clear();
        // Closed deliveries are queued before the windows are cleared, while the window list still
        // tells which captures they belong to.
        for (const WindowState& w : windows_)
            for (const CaptureEntry& c : captures_)
                if (c.window == w.spec.handle)
                    Queue(Delivery{c.id, true, nullptr});
        windows_.clear();
        whole_window_ = true;
        hold_ = false;
        wake_.notify_all();
        cursor_showing_ = false;
        cursor_handle_ = 0;
        cursor_image_ = CursorImage();
        cursor_x_ = cursor_y_ = 0;
        cursor_unreadable_ = false;
        buttons_ = Buttons();
        MonitorState first;
        first.spec.handle = kDefaultMonitor;
        first.spec.device_name = "\\\\.\\DISPLAY1";
        first.spec.interface_name = "synthetic-monitor-1";
        // Fixed, whatever monitors the previous script had added.
        first.spec.rect = Rect{0, 0, 1920, 1080};
        first.picture = Image::Filled(1920, 1080, 0xFF000000u);
        // A new epoch and generation, so that duplications from before the reset are lost.
        first.epoch = ++reset_count_ * 1000000;
        // Starting the generation at the epoch also sets it apart from any seen_ kept by an old
        // duplication.
        first.generation = first.epoch;
        monitors_.push_back(std::move(first));
    }

    MonitorState* FindMonitorLocked(MonitorHandle handle) {
        for (MonitorState& m : monitors_)
            if (m.spec.handle == handle)
                return &m;
        return nullptr;
    }

    WindowState* FindWindowLocked(WindowHandle handle) {
        // Handle 0 is never found, even when a spec uses it.
        if (!handle)
            return nullptr;
        for (WindowState& w : windows_)
            if (w.spec.handle == handle)
                return &w;
        return nullptr;
    }

    // Layers the desktop: black, then monitor pictures, then visible windows from bottom to top,
    // so a later window covers an earlier one.
    Image ComposeLocked(const Rect& rect) {
        Image out = Image::Filled(rect.width, rect.height, 0xFF000000u);
        for (const MonitorState& m : monitors_)
            Blit(m.picture, m.spec.rect, &out, rect);
        for (const WindowState& w : windows_)
            if (w.spec.visible)
                Blit(w.picture, w.spec.window, &out, rect);
        return out;
    }

    // Starts from all-zero pixels, then copies the window's own picture at its own rectangle.
    static std::shared_ptr<const Image> WholePicture(const WindowState& w) {
        auto picture = std::make_shared<Image>(Image::Filled(w.spec.window.width, w.spec.window.height, 0));
        Blit(w.picture, w.spec.window, picture.get(), w.spec.window);
        return picture;
    }

    // Expects lock_ held; notify_all wakes the frame thread.
    void Queue(Delivery delivery) {
        queue_.push_back(std::move(delivery));
        wake_.notify_all();
    }

    // Delivers one item at a time in queue order and holds lock_ except while a callback runs.
    void FrameThread() {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            // Sleeps while frames are held or nothing is queued.
            wake_.wait(guard, [&] { return !hold_ && !queue_.empty(); });
            Delivery next = std::move(queue_.front());
            queue_.pop_front();
            auto entry = std::find_if(captures_.begin(), captures_.end(),
                                      [&](const CaptureEntry& c) { return c.id == next.capture; });
            // The capture closed first: nothing runs, but idle_ is still told, since the queue may
            // now be empty.
            if (entry == captures_.end()) {
                idle_.notify_all();
                continue;
            }
            // The callbacks run without the desktop lock, so that they may call the display.
            FrameCallback on_frame = entry->on_frame;
            ClosedCallback on_closed = entry->on_closed;
            // Lets CloseCapture wait for this callback; the callbacks were copied because
            // captures_ may change while the lock is released.
            delivering_ = next.capture;
            guard.unlock();
            if (next.closed) {
                if (on_closed)
                    on_closed();
            } else if (on_frame) {
                on_frame(*next.picture);
            }
            // Retaken before clearing delivering_, so CloseCapture and WaitDelivered see the end
            // under the lock.
            guard.lock();
            delivering_ = 0;
            idle_.notify_all();
        }
    }

    std::mutex lock_;
    std::vector<MonitorState> monitors_;
    std::vector<WindowState> windows_;  // bottom to top
    bool whole_window_ = true;
    uint64_t reset_count_ = 0;

    std::vector<CaptureEntry> captures_;
    // Only grows, even across Reset, so ids of closed captures are never reused.
    uint64_t last_capture_id_ = 0;
    std::deque<Delivery> queue_;
    bool hold_ = false;
    // Id of the capture whose callback runs now, or 0 when none.
    uint64_t delivering_ = 0;
    std::condition_variable wake_;  // the frame thread waits here for work
    std::condition_variable idle_;  // a delivery ended
    std::thread thread_;

    bool cursor_showing_ = false;
    CursorHandle cursor_handle_ = 0;
    CursorImage cursor_image_;
    int32_t cursor_x_ = 0;
    int32_t cursor_y_ = 0;
    bool cursor_unreadable_ = false;
    Buttons buttons_;
};

Status SyntheticDuplication::Acquire(Image* picture) {
    return owner_->Acquire(this, picture);
}

// May block until this capture's running callback returns.
SyntheticCapture::~SyntheticCapture() {
    owner_->CloseCapture(id_);
}

SyntheticDisplay& Instance() {
    // Never destroyed: the frame thread may be waiting on it when the process exits.
    static SyntheticDisplay* instance = new SyntheticDisplay;
    return *instance;
}

}  // namespace

// Every caller shares the one instance that the synthetic functions script.
Display& SyntheticBackend() {
    return Instance();
}

namespace synthetic {

void Reset() {
    Instance().Reset();
}
void AddMonitor(const MonitorSpec& spec) {
    Instance().AddMonitor(spec);
}
void RemoveMonitor(MonitorHandle handle) {
    Instance().RemoveMonitor(handle);
}
void RemoveAllMonitors() {
    Instance().RemoveAllMonitors();
}

void SetMonitorHdr(MonitorHandle handle, bool hdr) {
    Instance().WithMonitor(handle, [&](MonitorState& m) { m.spec.hdr = hdr; });
}

// Returns false for an unknown handle or a picture whose size differs from the monitor's
// rectangle. On success it bumps the generation, so the next Acquire yields a picture.
bool SetMonitorPicture(MonitorHandle handle, const Image& picture) {
    bool taken = false;
    Instance().WithMonitor(handle, [&](MonitorState& m) {
        if (!Fits(picture, m.spec.rect))
            return;
        m.picture = picture;
        ++m.generation;
        taken = true;
    });
    return taken;
}

void FillMonitor(MonitorHandle handle, uint32_t bgrx) {
    Instance().WithMonitor(handle, [&](MonitorState& m) {
        m.picture = Image::Filled(m.spec.rect.width, m.spec.rect.height, bgrx);
        ++m.generation;
    });
}

// Marks a change without new pixels: the next Acquire returns kOk with the same picture.
void Touch(MonitorHandle handle) {
    Instance().WithMonitor(handle, [](MonitorState& m) { ++m.generation; });
}

void SetDuplicationUnsupported(MonitorHandle handle, bool unsupported) {
    Instance().WithMonitor(handle, [&](MonitorState& m) { m.unsupported = unsupported; });
}

// Open duplications of the monitor become lost; a new OpenDuplication still succeeds and takes the
// new epoch.
void LoseAccess(MonitorHandle handle) {
    Instance().WithMonitor(handle, [](MonitorState& m) { ++m.epoch; });
}

void SetAccessDenied(MonitorHandle handle, bool denied) {
    Instance().WithMonitor(handle, [&](MonitorState& m) {
        // Only the step into denial bumps the epoch. Setting it twice loses nothing more, and
        // clearing it does not revive old duplications.
        if (denied && !m.denied)
            ++m.epoch;
        m.denied = denied;
    });
}

// An unknown monitor reads 0, like one never opened.
int DuplicationsOpened(MonitorHandle handle) {
    int count = 0;
    Instance().WithMonitor(handle, [&](MonitorState& m) { count = m.opened; });
    return count;
}

int PicturesDelivered(MonitorHandle handle) {
    int count = 0;
    Instance().WithMonitor(handle, [&](MonitorState& m) { count = m.delivered; });
    return count;
}

void AddWindow(const WindowSpec& spec) {
    Instance().AddWindow(spec);
}

// The picture must match the window rectangle's size; each capture of the window then gets a
// frame.
bool SetWindowPicture(WindowHandle handle, const Image& picture) {
    SyntheticDisplay& d = Instance();
    bool taken = false;
    d.WithWindow(handle, [&](WindowState& w) {
        if (!Fits(picture, w.spec.window))
            return;
        w.picture = picture;
        d.WindowChangedLocked(w, w.spec.window);
        taken = true;
    });
    return taken;
}

void FillWindow(WindowHandle handle, uint32_t bgrx) {
    SyntheticDisplay& d = Instance();
    d.WithWindow(handle, [&](WindowState& w) {
        w.picture = Image::Filled(w.spec.window.width, w.spec.window.height, bgrx);
        d.WindowChangedLocked(w, w.spec.window);
    });
}

// Only the part of the client inside the window rectangle is filled.
void FillClient(WindowHandle handle, uint32_t bgrx) {
    SyntheticDisplay& d = Instance();
    d.WithWindow(handle, [&](WindowState& w) {
        const Rect client = Intersect(w.spec.client, w.spec.window);
        Image fill = Image::Filled(client.width, client.height, bgrx);
        Blit(fill, client, &w.picture, w.spec.window);
        d.WindowChangedLocked(w, w.spec.window);
    });
}

// A visibility change bumps the monitors under the window, but captures get no frame.
void SetWindowVisible(WindowHandle handle, bool visible) {
    SyntheticDisplay& d = Instance();
    d.WithWindow(handle, [&](WindowState& w) {
        if (w.spec.visible == visible)
            return;
        w.spec.visible = visible;
        d.Changed(w.spec.window);
    });
}

void MoveWindow(WindowHandle handle, const Rect& window, const Rect& client) {
    SyntheticDisplay& d = Instance();
    d.WithWindow(handle, [&](WindowState& w) {
        const Rect old = w.spec.window;
        // For example, a window grown from 800 by 600 to 1024 by 768 keeps its old pixels in the
        // top-left 800 by 600, and the rest takes the spec's fill.
        Image picture = Image::Filled(window.width, window.height, w.spec.fill);
        // The top-left pixels stay where they were in the window.
        Blit(w.picture, Rect{0, 0, old.width, old.height}, &picture, Rect{0, 0, window.width, window.height});
        // Both the old and the new place count as changed, through WindowChangedLocked.
        w.picture = std::move(picture);
        w.spec.window = window;
        w.spec.client = client;
        d.WindowChangedLocked(w, old);
    });
}

void CloseWindow(WindowHandle handle) {
    Instance().CloseWindow(handle);
}
void SetWholeWindowCaptureSupported(bool supported) {
    Instance().SetWholeWindow(supported);
}
void HoldFrames(bool hold) {
    Instance().HoldFrames(hold);
}
// With frames held, this returns without waiting.
void WaitFramesDelivered() {
    Instance().WaitDelivered();
}
int OpenWindowCaptures(WindowHandle handle) {
    return Instance().OpenCaptures(handle);
}
void SetCursor(CursorHandle handle, const CursorImage& image) {
    Instance().SetCursor(handle, image);
}
void HideCursor() {
    Instance().HideCursor();
}
void SetCursorPosition(int32_t x, int32_t y) {
    Instance().SetCursorPosition(x, y);
}
void SetCursorUnreadable(bool unreadable) {
    Instance().SetCursorUnreadable(unreadable);
}
void SetButtons(bool left, bool right) {
    Instance().SetButtons(left, right);
}

}  // namespace synthetic

}  // namespace fkdisplay
