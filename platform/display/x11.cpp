// The X11 display: RandR monitors, MIT-SHM grabs of the root window, DAMAGE for "no change",
// Composite pixmaps for whole windows (one connection and one frame thread per capture), XFIXES
// for the cursor and XQueryPointer for the buttons.
//
// X errors are protocol answers, not faults of the host: every call on one of this layer's
// connections runs inside a trap that records the error for that connection and ends with XSync,
// so the error handler never reaches Xlib's default one (which would end the process). A lost
// server is not the host's end either: for the layer's connections the I/O error handlers return,
// Xlib marks the connection dead, and the layer answers as a desktop with nothing on it.
// The layer's own headers come first: Xlib defines Status as a macro, undone below.
#include "backends.h"
#include "display/x11-errors.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#undef Status

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace fkdisplay {

namespace {

// ---- connections and the error trap ------------------------------------------------------------

// One X connection of this layer; its calls are made under `lock`. Its protocol errors are
// recorded by the platform layers' one X error handler (x11-errors.h).
struct Connection {
    ::Display* dpy = nullptr;
    std::recursive_mutex lock;
    std::atomic<bool> lost{false};  // the server went away
};

std::mutex g_registry_lock;
std::vector<Connection*> g_connections;

bool Ours(::Display* dpy, bool mark_lost) {
    std::lock_guard<std::mutex> guard(g_registry_lock);
    for (Connection* c : g_connections) {
        if (c->dpy == dpy) {
            if (mark_lost)
                c->lost = true;
            return true;
        }
    }
    return false;
}

XIOErrorHandler g_previous_io_handler = nullptr;

// Process-wide, like the error handler: other connections go to the handler that was there before.
int IoErrorHandler(::Display* dpy) {
    if (Ours(dpy, true))
        return 0;  // the connection's exit handler below then returns too
    if (g_previous_io_handler)
        return g_previous_io_handler(dpy);
    std::fprintf(stderr, "X connection to %s broken\n", DisplayString(dpy));
    std::exit(1);
}

void OnConnectionLost(::Display* dpy, void*) {
    Ours(dpy, true);
}

bool OpenConnection(Connection* c, const char* name) {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        g_previous_io_handler = XSetIOErrorHandler(IoErrorHandler);
    });
    c->dpy = XOpenDisplay(name);
    if (!c->dpy)
        return false;
    // From the first request on: a call made outside a trap must not reach Xlib's default handler.
    x11::WatchErrors(c->dpy);
    XSetIOErrorExitHandler(c->dpy, OnConnectionLost, nullptr);
    std::lock_guard<std::mutex> guard(g_registry_lock);
    g_connections.push_back(c);
    return true;
}

void CloseConnection(Connection* c) {
    if (!c->dpy)
        return;
    // Xlib can leave a dead connection's lock taken, and closing it would then wait for ever: a
    // lost connection is left as it is, a small leak once per lost server.
    if (!c->lost)
        XCloseDisplay(c->dpy);
    x11::UnwatchErrors(c->dpy);
    std::lock_guard<std::mutex> guard(g_registry_lock);
    g_connections.erase(std::remove(g_connections.begin(), g_connections.end(), c), g_connections.end());
    c->dpy = nullptr;
}

// Calls on the connection between construction and Ok() are checked together.
class Trap {
public:
    explicit Trap(Connection& c) : c_(c), guard_(c.lock) {
        // Someone may have put a handler of their own in since: ours first, chaining to theirs.
        x11::InstallErrorHandler();
        x11::TakeError(c_.dpy);
    }
    // Waits for the server to answer everything sent so far; true when nothing failed.
    bool Ok() {
        if (c_.lost)
            return false;
        XSync(c_.dpy, False);
        return x11::RecordedError(c_.dpy) == 0 && !c_.lost;
    }

private:
    Connection& c_;
    std::lock_guard<std::recursive_mutex> guard_;
};

// ---- pixels ----------------------------------------------------------------------------------

int ShiftOf(unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

int BitsOf(unsigned long mask) {
    int bits = 0;
    for (; mask; mask >>= 1)
        bits += mask & 1;
    return bits;
}

// The image's pixels as BGRX rows of `to`, from (to_x, to_y) on.
void CopyImage(XImage* image, const Visual* visual, Image* to, int to_x, int to_y) {
    const unsigned long rm = visual ? visual->red_mask : image->red_mask;
    const unsigned long gm = visual ? visual->green_mask : image->green_mask;
    const unsigned long bm = visual ? visual->blue_mask : image->blue_mask;
    const bool direct =
        image->bits_per_pixel == 32 && image->byte_order == LSBFirst && rm == 0xFF0000 && gm == 0xFF00 && bm == 0xFF;
    const int rs = ShiftOf(rm), gs = ShiftOf(gm), bs = ShiftOf(bm);
    const int rb = BitsOf(rm), gb = BitsOf(gm), bb = BitsOf(bm);
    auto scale = [](unsigned long v, int bits) -> uint8_t {
        if (bits >= 8)
            return uint8_t(v >> (bits - 8));
        const unsigned long max = (1ul << bits) - 1;
        return max ? uint8_t(v * 255 / max) : 0;
    };
    for (int y = 0; y < image->height; ++y) {
        uint8_t* out = to->pixels.data() + size_t(to_y + y) * to->stride + size_t(to_x) * 4;
        if (direct) {
            const uint8_t* in = reinterpret_cast<const uint8_t*>(image->data) + size_t(y) * image->bytes_per_line;
            for (int x = 0; x < image->width; ++x, in += 4, out += 4) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
                out[3] = 255;
            }
            continue;
        }
        for (int x = 0; x < image->width; ++x, out += 4) {
            const unsigned long p = XGetPixel(image, x, y);
            out[0] = scale((p & bm) >> bs, bb);
            out[1] = scale((p & gm) >> gs, gb);
            out[2] = scale((p & rm) >> rs, rb);
            out[3] = 255;
        }
    }
}

// Premultiplied ARGB, as XFIXES gives it, to straight alpha.
uint32_t Unpremultiply(unsigned long p) {
    const uint32_t a = (p >> 24) & 0xFF;
    if (a == 0)
        return 0;
    auto channel = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
    return (a << 24) | (channel((p >> 16) & 0xFF) << 16) | (channel((p >> 8) & 0xFF) << 8) | channel(p & 0xFF);
}

// ---- the display ---------------------------------------------------------------------------------

class X11Display;

class X11Duplication : public Duplication {
public:
    X11Duplication(X11Display* owner, MonitorHandle monitor, Rect rect, Damage damage, XserverRegion region)
        : owner_(owner), monitor_(monitor), rect_(rect), damage_(damage), region_(region) {}
    ~X11Duplication() override;
    MonitorHandle monitor() const override { return monitor_; }
    Rect rect() const override { return rect_; }
    Status Acquire(Image* picture) override;

private:
    X11Display* owner_;
    MonitorHandle monitor_;
    Rect rect_;
    Damage damage_;
    XserverRegion region_;
    bool first_ = true;
    bool lost_ = false;
};

class X11Capture;

class X11Display : public Display {
public:
    X11Display() = default;
    ~X11Display() override {
        ReleaseShm();
        CloseConnection(&conn_);
    }

    bool Open() {
        if (!OpenConnection(&conn_, nullptr))
            return false;
        Trap trap(conn_);
        root_ = DefaultRootWindow(conn_.dpy);
        int event_base, error_base, major, minor;
        randr_ = XRRQueryExtension(conn_.dpy, &event_base, &error_base) && XRRQueryVersion(conn_.dpy, &major, &minor) &&
                 (major > 1 || (major == 1 && minor >= 5));
        damage_ = XDamageQueryExtension(conn_.dpy, &damage_event_base_, &error_base);
        if (damage_) {
            major = 1, minor = 1;
            XDamageQueryVersion(conn_.dpy, &major, &minor);
        }
        fixes_ = XFixesQueryExtension(conn_.dpy, &event_base, &error_base);
        if (fixes_) {
            major = 4, minor = 0;
            XFixesQueryVersion(conn_.dpy, &major, &minor);
            fixes_ = major >= 2;  // regions need version 2
        }
        composite_ = XCompositeQueryExtension(conn_.dpy, &event_base, &error_base);
        if (composite_) {
            major = 0, minor = 4;
            XCompositeQueryVersion(conn_.dpy, &major, &minor);
            composite_ = major > 0 || minor >= 2;  // window pixmaps came with 0.2
        }
        // FK_DISPLAY_NO_SHM=1 takes the plain path that remote displays get.
        const char* no_shm = std::getenv("FK_DISPLAY_NO_SHM");
        shm_ = XShmQueryExtension(conn_.dpy) && !(no_shm && std::strcmp(no_shm, "1") == 0);
        trap.Ok();
        return true;
    }

    bool connected() const { return conn_.dpy != nullptr && !conn_.lost; }
    Connection& connection() { return conn_; }
    int damage_event_base() const { return damage_event_base_; }

    const char* Name() const override { return "x11"; }
    bool HasDesktop() override { return connected(); }

    std::vector<Monitor> Monitors() override {
        std::vector<Monitor> list;
        if (!connected())
            return list;
        Trap trap(conn_);
        int count = 0;
        XRRMonitorInfo* info = randr_ ? XRRGetMonitors(conn_.dpy, root_, True, &count) : nullptr;
        for (int i = 0; info && i < count; ++i) {
            Monitor m;
            m.handle = info[i].noutput > 0 ? MonitorHandle(info[i].outputs[0]) : MonitorHandle(info[i].name);
            if (char* name = XGetAtomName(conn_.dpy, info[i].name)) {
                m.interface_name = name;
                XFree(name);
            }
            m.rect = Rect{info[i].x, info[i].y, info[i].width, info[i].height};
            m.mode_width = info[i].width;
            m.mode_height = info[i].height;
            // The primary monitor comes first, as the platform enumerates it.
            if (info[i].primary)
                list.insert(list.begin(), m);
            else
                list.push_back(m);
        }
        if (info)
            XRRFreeMonitors(info);
        if (conn_.lost)
            return {};
        if (list.empty()) {
            // Without RandR monitors the root window is the one monitor.
            Monitor m;
            m.handle = MonitorHandle(root_);
            m.interface_name = "screen";
            m.rect = Rect{0, 0, DisplayWidth(conn_.dpy, DefaultScreen(conn_.dpy)),
                          DisplayHeight(conn_.dpy, DefaultScreen(conn_.dpy))};
            m.mode_width = m.rect.width;
            m.mode_height = m.rect.height;
            list.push_back(m);
        }
        for (size_t i = 0; i < list.size(); ++i)
            list[i].device_name = "\\\\.\\DISPLAY" + std::to_string(i + 1);
        trap.Ok();
        if (conn_.lost)
            return {};
        return list;
    }

    Status GrabRect(const Rect& rect, Image* picture) override {
        if (Empty(rect))
            return Status::kFailed;
        if (!connected())
            return Status::kFailed;
        Image out = Image::Filled(rect.width, rect.height, 0xFF000000u);
        const Status status = GrabInto(rect, &out);
        if (status == Status::kOk)
            *picture = std::move(out);
        return status;
    }

    Status OpenDuplication(MonitorHandle handle, std::unique_ptr<Duplication>* duplication) override {
        Monitor m;
        if (!connected() || !FindMonitorHere(handle, &m))
            return Status::kNotFound;
        if (!damage_ || !fixes_)
            return Status::kUnsupported;
        Trap trap(conn_);
        const Damage damage = XDamageCreate(conn_.dpy, root_, XDamageReportNonEmpty);
        const XserverRegion region = XFixesCreateRegion(conn_.dpy, nullptr, 0);
        if (!trap.Ok()) {
            if (damage)
                XDamageDestroy(conn_.dpy, damage);
            if (region)
                XFixesDestroyRegion(conn_.dpy, region);
            trap.Ok();
            return Status::kFailed;
        }
        duplication->reset(new X11Duplication(this, handle, m.rect, damage, region));
        return Status::kOk;
    }

    Status Acquire(MonitorHandle handle, const Rect& rect, Damage damage, XserverRegion region, bool first,
                   Image* picture) {
        Monitor m;
        // A monitor that went away or moved is a loss, as a mode change is on the platform.
        if (!FindMonitorHere(handle, &m) || m.rect != rect)
            return Status::kAccessLost;
        Trap trap(conn_);
        bool changed = first;
        XDamageSubtract(conn_.dpy, damage, None, first ? None : region);
        if (!first) {
            int count = 0;
            XRectangle bounds;
            XRectangle* parts = XFixesFetchRegionAndBounds(conn_.dpy, region, &count, &bounds);
            for (int i = 0; parts && i < count && !changed; ++i)
                changed = !Empty(Intersect(rect, Rect{parts[i].x, parts[i].y, parts[i].width, parts[i].height}));
            if (parts)
                XFree(parts);
        }
        DrainEvents();
        if (!trap.Ok())
            return Status::kAccessLost;
        if (!changed)
            return Status::kNoChange;
        Image out = Image::Filled(rect.width, rect.height, 0xFF000000u);
        const Status status = GrabInto(rect, &out);
        if (status != Status::kOk)
            return status;
        *picture = std::move(out);
        return Status::kOk;
    }

    void DestroyDuplication(Damage damage, XserverRegion region) {
        if (!connected())
            return;
        Trap trap(conn_);
        XDamageDestroy(conn_.dpy, damage);
        XFixesDestroyRegion(conn_.dpy, region);
        trap.Ok();
    }

    bool WindowExists(WindowHandle window) override {
        XWindowAttributes attributes;
        return Attributes(window, &attributes);
    }

    bool WindowVisible(WindowHandle window) override {
        XWindowAttributes attributes;
        return Attributes(window, &attributes) && attributes.map_state == IsViewable;
    }

    bool GetClientRect(WindowHandle window, Rect* client) override {
        XWindowAttributes attributes;
        if (!Attributes(window, &attributes))
            return false;
        Trap trap(conn_);
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(conn_.dpy, Window(window), root_, 0, 0, &x, &y, &child);
        if (!trap.Ok())
            return false;
        *client = Rect{x, y, attributes.width, attributes.height};
        return true;
    }

    bool GetWindowRect(WindowHandle window, Rect* rect) override {
        if (!connected() || !window)
            return false;
        Trap trap(conn_);
        // The whole window is its top-level ancestor (a window manager's frame, when there is
        // one), border included.
        Window top = Window(window);
        for (;;) {
            Window root_return = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(conn_.dpy, top, &root_return, &parent, &children, &count))
                return false;
            if (children)
                XFree(children);
            if (!parent || parent == root_return)
                break;
            top = parent;
        }
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(conn_.dpy, top, &attributes) || !trap.Ok())
            return false;
        int x = 0, y = 0;
        Window child;
        XTranslateCoordinates(conn_.dpy, top, root_, 0, 0, &x, &y, &child);
        if (!trap.Ok())
            return false;
        const int border = attributes.border_width;
        *rect = Rect{x - border, y - border, attributes.width + 2 * border, attributes.height + 2 * border};
        return true;
    }

    Status GrabClient(WindowHandle window, Image* picture) override {
        Rect client;
        if (!GetClientRect(window, &client))
            return Status::kNotFound;
        // What the screen shows there, as a copy from the window's device context does.
        return GrabRect(client, picture);
    }

    bool WholeWindowCaptureSupported() override { return connected() && composite_ && damage_; }

    Status OpenWindowCapture(WindowHandle window, FrameCallback on_frame, ClosedCallback on_closed,
                             std::unique_ptr<WindowCapture>* capture) override;

    bool GetCursorInfo(CursorInfo* info) override {
        if (!connected() || !fixes_)
            return false;
        Trap trap(conn_);
        XFixesCursorImage* image = XFixesGetCursorImage(conn_.dpy);
        if (!trap.Ok() || !image) {
            if (image)
                XFree(image);
            return false;
        }
        info->handle = CursorHandle(image->cursor_serial);
        info->x = image->x;
        info->y = image->y;
        Keep(image);
        // X has no hidden state to ask for: programs hide the pointer with a cursor that has
        // no visible pixel, and that is what "not showing" means here.
        info->showing = cursor_visible_;
        if (!info->showing)
            info->handle = 0;
        return true;
    }

    bool GetCursorImage(CursorHandle cursor, CursorImage* image) override {
        if (!connected() || !fixes_)
            return false;
        std::lock_guard<std::recursive_mutex> guard(conn_.lock);
        if (!cursor || cursor_serial_ != cursor) {
            CursorInfo info;
            if (!cursor || !GetCursorInfo(&info) || info.handle != cursor)
                return false;
        }
        *image = cursor_image_;
        return true;
    }

    Buttons GetButtons() override {
        Buttons buttons;
        if (!connected())
            return buttons;
        Trap trap(conn_);
        Window root_return, child;
        int rx, ry, wx, wy;
        unsigned int mask = 0;
        if (XQueryPointer(conn_.dpy, root_, &root_return, &child, &rx, &ry, &wx, &wy, &mask) && trap.Ok()) {
            buttons.left = mask & Button1Mask;
            buttons.right = mask & Button3Mask;
        }
        return buttons;
    }

private:
    bool FindMonitorHere(MonitorHandle handle, Monitor* monitor) {
        for (const Monitor& m : Monitors()) {
            if (m.handle == handle) {
                *monitor = m;
                return true;
            }
        }
        return false;
    }

    bool Attributes(WindowHandle window, XWindowAttributes* attributes) {
        if (!connected() || !window)
            return false;
        Trap trap(conn_);
        const bool answered = XGetWindowAttributes(conn_.dpy, Window(window), attributes) != 0;
        return trap.Ok() && answered;
    }

    // The part of `rect` on the root window into `out` (which covers `rect`).
    Status GrabInto(const Rect& rect, Image* out) {
        Trap trap(conn_);
        const int screen = DefaultScreen(conn_.dpy);
        const Rect area =
            Intersect(rect, Rect{0, 0, DisplayWidth(conn_.dpy, screen), DisplayHeight(conn_.dpy, screen)});
        if (Empty(area))
            return Status::kOk;
        Visual* visual = DefaultVisual(conn_.dpy, screen);
        if (XImage* image = ShmImage(area.width, area.height)) {
            if (XShmGetImage(conn_.dpy, root_, image, area.x, area.y, AllPlanes) && trap.Ok()) {
                // The shared image may be larger than the area: copy only the area's rows.
                XImage view = *image;
                view.width = area.width;
                view.height = area.height;
                CopyImage(&view, visual, out, area.x - rect.x, area.y - rect.y);
                return Status::kOk;
            }
            // The server refused shared memory (a remote display): plain requests from now on.
            ReleaseShm();
            shm_ = false;
        }
        XImage* image = XGetImage(conn_.dpy, root_, area.x, area.y, unsigned(area.width), unsigned(area.height),
                                  AllPlanes, ZPixmap);
        if (!trap.Ok() || !image) {
            if (image)
                XDestroyImage(image);
            return Status::kFailed;
        }
        CopyImage(image, visual, out, area.x - rect.x, area.y - rect.y);
        XDestroyImage(image);
        return Status::kOk;
    }

    // A shared-memory image of at least w x h, kept between grabs.
    XImage* ShmImage(int w, int h) {
        if (!shm_)
            return nullptr;
        if (shm_image_ && shm_image_->width >= w && shm_image_->height >= h)
            return shm_image_;
        ReleaseShm();
        const int screen = DefaultScreen(conn_.dpy);
        const int width = std::max(w, shm_image_width_), height = std::max(h, shm_image_height_);
        XImage* image = XShmCreateImage(conn_.dpy, DefaultVisual(conn_.dpy, screen), DefaultDepth(conn_.dpy, screen),
                                        ZPixmap, nullptr, &shm_info_, unsigned(width), unsigned(height));
        if (!image)
            return nullptr;
        shm_info_.shmid = shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
        if (shm_info_.shmid < 0) {
            XDestroyImage(image);
            return nullptr;
        }
        shm_info_.shmaddr = image->data = static_cast<char*>(shmat(shm_info_.shmid, nullptr, 0));
        shm_info_.readOnly = False;
        Trap trap(conn_);
        const bool attached =
            image->data != reinterpret_cast<char*>(-1) && XShmAttach(conn_.dpy, &shm_info_) && trap.Ok();
        // Marked for removal at once: the segment goes with the last detach, even after a crash.
        shmctl(shm_info_.shmid, IPC_RMID, nullptr);
        if (!attached) {
            if (image->data != reinterpret_cast<char*>(-1))
                shmdt(image->data);
            image->data = nullptr;
            XDestroyImage(image);
            shm_ = false;
            return nullptr;
        }
        shm_image_ = image;
        shm_image_width_ = width;
        shm_image_height_ = height;
        return shm_image_;
    }

    void ReleaseShm() {
        if (!shm_image_ || !conn_.dpy)
            return;
        if (connected()) {
            Trap trap(conn_);
            XShmDetach(conn_.dpy, &shm_info_);
            trap.Ok();
        }
        shmdt(shm_info_.shmaddr);
        shm_image_->data = nullptr;
        XDestroyImage(shm_image_);
        shm_image_ = nullptr;
    }

    // DAMAGE reports arrive as events on this connection; the duplications ask the damage object
    // itself, so the events are only drained.
    void DrainEvents() {
        while (XPending(conn_.dpy)) {
            XEvent event;
            XNextEvent(conn_.dpy, &event);
        }
    }

    void Keep(XFixesCursorImage* image) {
        if (image->cursor_serial != cursor_serial_) {
            cursor_serial_ = image->cursor_serial;
            cursor_image_ = CursorImage();
            cursor_image_.kind = CursorKind::kArgb;
            cursor_image_.width = image->width;
            cursor_image_.height = image->height;
            cursor_image_.hotspot_x = image->xhot;
            cursor_image_.hotspot_y = image->yhot;
            cursor_image_.color.resize(size_t(image->width) * image->height);
            for (size_t i = 0; i < cursor_image_.color.size(); ++i)
                cursor_image_.color[i] = Unpremultiply(image->pixels[i]);
            cursor_visible_ = std::any_of(cursor_image_.color.begin(), cursor_image_.color.end(),
                                          [](uint32_t p) { return (p >> 24) != 0; });
        }
        XFree(image);
    }

    Connection conn_;
    Window root_ = 0;
    bool randr_ = false;
    bool damage_ = false;
    bool fixes_ = false;
    bool composite_ = false;
    bool shm_ = false;
    int damage_event_base_ = 0;

    XShmSegmentInfo shm_info_{};
    XImage* shm_image_ = nullptr;
    int shm_image_width_ = 0;
    int shm_image_height_ = 0;

    unsigned long cursor_serial_ = 0;
    CursorImage cursor_image_;
    bool cursor_visible_ = false;
};

X11Duplication::~X11Duplication() {
    owner_->DestroyDuplication(damage_, region_);
}

Status X11Duplication::Acquire(Image* picture) {
    if (lost_)
        return Status::kAccessLost;
    std::lock_guard<std::recursive_mutex> guard(owner_->connection().lock);
    const Status status = owner_->Acquire(monitor_, rect_, damage_, region_, first_, picture);
    if (status == Status::kAccessLost || status == Status::kFailed)
        lost_ = true;
    else if (status == Status::kOk)
        first_ = false;
    return lost_ ? Status::kAccessLost : status;
}

// ---- whole-window capture ------------------------------------------------------------------------

// One captured window on a connection of its own, watched by a frame thread that waits on the
// connection and on a pipe that wakes it for the end.
class X11Capture : public WindowCapture {
public:
    X11Capture(WindowHandle window, FrameCallback on_frame, ClosedCallback on_closed)
        : window_(Window(window)), on_frame_(std::move(on_frame)), on_closed_(std::move(on_closed)) {}

    ~X11Capture() override {
        if (thread_.joinable()) {
            const char byte = 1;
            ssize_t written;
            do
                written = write(wake_[1], &byte, 1);
            while (written < 0 && errno == EINTR);
            if (std::this_thread::get_id() == thread_.get_id())
                thread_.detach();  // forbidden by the contract; at least do not hang
            else
                thread_.join();
        }
        if (conn_.dpy && !conn_.lost) {
            Trap trap(conn_);
            if (pixmap_)
                XFreePixmap(conn_.dpy, pixmap_);
            // The damage object went with the window if it was destroyed: the trap takes the error.
            if (damage_)
                XDamageDestroy(conn_.dpy, damage_);
            if (!closed_)
                XCompositeUnredirectWindow(conn_.dpy, window_, CompositeRedirectAutomatic);
            trap.Ok();
        }
        CloseConnection(&conn_);
        for (int fd : wake_)
            if (fd >= 0)
                close(fd);
    }

    WindowHandle window() const override { return WindowHandle(window_); }

    Status Open(const char* display_name) {
        if (!OpenConnection(&conn_, display_name))
            return Status::kFailed;
        int error_base;
        if (!XDamageQueryExtension(conn_.dpy, &damage_event_base_, &error_base))
            return Status::kUnsupported;
        int major = 1, minor = 1;
        XDamageQueryVersion(conn_.dpy, &major, &minor);
        major = 0, minor = 4;
        XCompositeQueryVersion(conn_.dpy, &major, &minor);
        Trap trap(conn_);
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(conn_.dpy, window_, &attributes) || !trap.Ok())
            return Status::kNotFound;
        if (attributes.c_class != InputOutput)
            return Status::kUnsupported;
        visual_ = attributes.visual;
        viewable_ = attributes.map_state == IsViewable;
        XSelectInput(conn_.dpy, window_, StructureNotifyMask);
        XCompositeRedirectWindow(conn_.dpy, window_, CompositeRedirectAutomatic);
        damage_ = XDamageCreate(conn_.dpy, window_, XDamageReportNonEmpty);
        if (!trap.Ok())
            return Status::kNotFound;  // destroyed meanwhile
        if (pipe(wake_) != 0)
            return Status::kFailed;
        thread_ = std::thread([this] { Run(); });
        return Status::kOk;
    }

private:
    void Run() {
        bool dirty = true;  // the first picture comes at once
        for (;;) {
            if (dirty && viewable_) {
                dirty = false;
                Deliver();
            }
            std::vector<XEvent> events;
            {
                std::lock_guard<std::recursive_mutex> guard(conn_.lock);
                XFlush(conn_.dpy);
                while (XPending(conn_.dpy)) {
                    XEvent event;
                    XNextEvent(conn_.dpy, &event);
                    events.push_back(event);
                }
            }
            for (const XEvent& event : events) {
                if (event.type == damage_event_base_ + XDamageNotify) {
                    dirty = true;
                } else if (event.type == ConfigureNotify && event.xconfigure.window == window_) {
                    dirty = true;
                    DropPixmap();  // a new size needs a new pixmap
                } else if (event.type == MapNotify && event.xmap.window == window_) {
                    viewable_ = true;
                    dirty = true;
                    DropPixmap();
                } else if (event.type == UnmapNotify && event.xunmap.window == window_) {
                    viewable_ = false;
                    DropPixmap();
                } else if (event.type == DestroyNotify && event.xdestroywindow.window == window_) {
                    closed_ = true;
                    pixmap_ = 0;  // went with the window
                }
            }
            // A window on a server that went away is as closed as a destroyed one.
            if (closed_ || conn_.lost) {
                closed_ = true;
                if (on_closed_)
                    on_closed_();
                WaitForEnd();
                return;
            }
            if (dirty && viewable_)
                continue;
            if (!events.empty())
                continue;  // the events may have brought more behind them
            pollfd fds[2] = {{ConnectionNumber(conn_.dpy), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents)
                return;
        }
    }

    void WaitForEnd() {
        pollfd fd = {wake_[0], POLLIN, 0};
        while (poll(&fd, 1, -1) < 0 && errno == EINTR) {
        }
    }

    void DropPixmap() {
        if (!pixmap_)
            return;
        Trap trap(conn_);
        XFreePixmap(conn_.dpy, pixmap_);
        pixmap_ = 0;
        trap.Ok();
    }

    void Deliver() {
        Image picture;
        {
            Trap trap(conn_);
            XDamageSubtract(conn_.dpy, damage_, None, None);
            if (!pixmap_) {
                pixmap_ = XCompositeNameWindowPixmap(conn_.dpy, window_);
                if (!trap.Ok()) {
                    pixmap_ = 0;  // unmapped meanwhile: the next map brings a picture
                    return;
                }
            }
            Window root;
            int x, y;
            unsigned int width = 0, height = 0, border, depth;
            if (!XGetGeometry(conn_.dpy, pixmap_, &root, &x, &y, &width, &height, &border, &depth) || !trap.Ok() ||
                !width || !height)
                return;
            XImage* image = XGetImage(conn_.dpy, pixmap_, 0, 0, width, height, AllPlanes, ZPixmap);
            if (!trap.Ok() || !image) {
                if (image)
                    XDestroyImage(image);
                return;
            }
            picture = Image::Filled(int32_t(width), int32_t(height), 0xFF000000u);
            CopyImage(image, visual_, &picture, 0, 0);
            XDestroyImage(image);
        }
        if (on_frame_)
            on_frame_(picture);
    }

    Connection conn_;
    Window window_;
    FrameCallback on_frame_;
    ClosedCallback on_closed_;
    Visual* visual_ = nullptr;
    Damage damage_ = 0;
    Pixmap pixmap_ = 0;
    int damage_event_base_ = 0;
    bool viewable_ = false;
    bool closed_ = false;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

Status X11Display::OpenWindowCapture(WindowHandle window, FrameCallback on_frame, ClosedCallback on_closed,
                                     std::unique_ptr<WindowCapture>* capture) {
    if (!WholeWindowCaptureSupported())
        return Status::kUnsupported;
    if (!WindowExists(window))
        return Status::kNotFound;
    auto made = std::make_unique<X11Capture>(window, std::move(on_frame), std::move(on_closed));
    const Status status = made->Open(DisplayString(conn_.dpy));
    if (status != Status::kOk)
        return status;
    *capture = std::move(made);
    return Status::kOk;
}

}  // namespace

std::unique_ptr<Display> MakeX11Backend(bool even_without_display) {
    auto backend = std::make_unique<X11Display>();
    if (!backend->Open() && !even_without_display)
        return nullptr;
    return backend;
}

}  // namespace fkdisplay
