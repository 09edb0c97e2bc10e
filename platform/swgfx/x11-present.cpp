// The swap chain's window side on Linux: the front buffer is put into an X11 window over the
// device's own X connection (Xlib thread support on). The handle a host passes is the window id.
#include "swgfx/x11-present.h"

#include "display/x11-errors.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace swgfx {

namespace {

// X errors on a presenter's connection are answers about the host's window (an id that names
// nothing, a window destroyed while its view still draws), not faults of the process: the
// display layer's handler records them for the connection (x11-errors.h).
thread_local std::string t_last_reason;

// Waits for the server's answers to everything sent so far and takes the first error since the
// last call (0 when none).
int TakeError(::Display* display) {
    XSync(display, False);
    return fkdisplay::x11::TakeError(display);
}

std::string ErrorText(::Display* display, int code) {
    char text[128] = {};
    XGetErrorText(display, code, text, sizeof text - 1);
    return text;
}

int ShiftOf(unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

}  // namespace

struct WindowPresenter::Impl {
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    Visual* visual = nullptr;
    int depth = 0;
    std::mutex lock;
    bool gone = false;  // the window went away: nothing more is put
};

const char* WindowPresenter::LastReason() {
    return t_last_reason.c_str();
}

WindowPresenter* WindowPresenter::Open(void* window, HRESULT* result) {
    static std::once_flag threads_once;
    std::call_once(threads_once, [] { XInitThreads(); });
    auto fail = [&](HRESULT hr, std::string reason) -> WindowPresenter* {
        t_last_reason = std::move(reason);
        if (result)
            *result = hr;
        return nullptr;
    };
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return fail(kNotFound, "no X display to show the window on");
    fkdisplay::x11::WatchErrors(display);
    XWindowAttributes attributes;
    const Window id = static_cast<Window>(reinterpret_cast<uintptr_t>(window));
    char id_text[32];
    std::snprintf(id_text, sizeof id_text, "0x%lx", static_cast<unsigned long>(id));
    auto close = [&] {
        fkdisplay::x11::UnwatchErrors(display);
        XCloseDisplay(display);
    };
    const bool found = XGetWindowAttributes(display, id, &attributes) != 0;
    int error = TakeError(display);
    if (!found || error) {
        std::string reason = std::string("X window ") + id_text + " cannot be drawn in: " +
                             (error ? ErrorText(display, error) : std::string("no such window"));
        close();
        return fail(kInvalidArg, reason);
    }
    if (attributes.visual->c_class != TrueColor || (attributes.depth != 24 && attributes.depth != 32)) {
        close();
        return fail(kUnsupported, std::string("X window ") + id_text + " is not a 24- or 32-bit true-colour window");
    }
    GC gc = XCreateGC(display, id, 0, nullptr);
    error = TakeError(display);
    if (error) {
        std::string reason = std::string("X window ") + id_text + " cannot be drawn in: " + ErrorText(display, error);
        if (gc)
            XFreeGC(display, gc);
        close();
        return fail(kInvalidArg, reason);
    }
    auto* presenter = new WindowPresenter;
    presenter->impl_->display = display;
    presenter->impl_->window = id;
    presenter->impl_->gc = gc;
    presenter->impl_->visual = attributes.visual;
    presenter->impl_->depth = attributes.depth;
    if (result)
        *result = kOk;
    return presenter;
}

WindowPresenter::WindowPresenter() : impl_(new Impl) {}

WindowPresenter::~WindowPresenter() {
    if (impl_->display) {
        XFreeGC(impl_->display, impl_->gc);
        TakeError(impl_->display);
        fkdisplay::x11::UnwatchErrors(impl_->display);
        XCloseDisplay(impl_->display);
    }
    delete impl_;
}

bool WindowPresenter::Put(const uint8_t* rgba, uint32_t pitch, uint32_t width, uint32_t height) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    if (impl_->gone)
        return false;
    Visual* v = impl_->visual;
    const int rs = ShiftOf(v->red_mask), gs = ShiftOf(v->green_mask), bs = ShiftOf(v->blue_mask);
    // XDestroyImage frees the pixels with free().
    auto* pixels = static_cast<uint32_t*>(malloc(size_t(width) * height * 4));
    if (!pixels)
        return true;  // this frame only
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = rgba + size_t(y) * pitch;
        uint32_t* out = pixels + size_t(y) * width;
        for (uint32_t x = 0; x < width; ++x, in += 4)
            out[x] = (uint32_t(in[0]) << rs) | (uint32_t(in[1]) << gs) | (uint32_t(in[2]) << bs);
    }
    XImage* image = XCreateImage(impl_->display, v, impl_->depth, ZPixmap, 0, reinterpret_cast<char*>(pixels), width,
                                 height, 32, int(width * 4));
    if (!image) {
        free(pixels);
        return true;
    }
    XPutImage(impl_->display, impl_->window, impl_->gc, image, 0, 0, 0, 0, width, height);
    XDestroyImage(image);
    if (const int error = TakeError(impl_->display)) {
        impl_->gone = true;
        char id_text[32];
        std::snprintf(id_text, sizeof id_text, "0x%lx", static_cast<unsigned long>(impl_->window));
        t_last_reason =
            std::string("X window ") + id_text + " can no longer be drawn in: " + ErrorText(impl_->display, error);
        return false;
    }
    // The render loop pumps no window messages: the connection's own events are drained here.
    while (XPending(impl_->display)) {
        XEvent event;
        XNextEvent(impl_->display, &event);
    }
    return true;
}

}  // namespace swgfx
