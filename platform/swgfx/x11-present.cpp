// The swap chain's window side on Linux: the front buffer is put into an X11 window over the
// device's own X connection (Xlib thread support on). The handle a host passes is the window id.
#include "x11-present.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace swgfx {

namespace {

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
};

WindowPresenter* WindowPresenter::Open(void* window) {
    static std::once_flag threads_once;
    std::call_once(threads_once, [] { XInitThreads(); });
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    XWindowAttributes attributes;
    const Window id = static_cast<Window>(reinterpret_cast<uintptr_t>(window));
    if (!XGetWindowAttributes(display, id, &attributes) || attributes.visual->c_class != TrueColor ||
        (attributes.depth != 24 && attributes.depth != 32)) {
        XCloseDisplay(display);
        return nullptr;
    }
    auto* presenter = new WindowPresenter;
    presenter->impl_->display = display;
    presenter->impl_->window = id;
    presenter->impl_->gc = XCreateGC(display, id, 0, nullptr);
    presenter->impl_->visual = attributes.visual;
    presenter->impl_->depth = attributes.depth;
    return presenter;
}

WindowPresenter::WindowPresenter() : impl_(new Impl) {}

WindowPresenter::~WindowPresenter() {
    if (impl_->display) {
        XFreeGC(impl_->display, impl_->gc);
        XCloseDisplay(impl_->display);
    }
    delete impl_;
}

void WindowPresenter::Put(const uint8_t* rgba, uint32_t pitch, uint32_t width, uint32_t height) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    Visual* v = impl_->visual;
    const int rs = ShiftOf(v->red_mask), gs = ShiftOf(v->green_mask), bs = ShiftOf(v->blue_mask);
    // XDestroyImage frees the pixels with free().
    auto* pixels = static_cast<uint32_t*>(malloc(size_t(width) * height * 4));
    if (!pixels)
        return;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* in = rgba + size_t(y) * pitch;
        uint32_t* out = pixels + size_t(y) * width;
        for (uint32_t x = 0; x < width; ++x, in += 4)
            out[x] = (uint32_t(in[0]) << rs) | (uint32_t(in[1]) << gs) | (uint32_t(in[2]) << bs);
    }
    XImage* image = XCreateImage(impl_->display, v, impl_->depth, ZPixmap, 0, reinterpret_cast<char*>(pixels),
                                 width, height, 32, int(width * 4));
    if (!image) {
        free(pixels);
        return;
    }
    XPutImage(impl_->display, impl_->window, impl_->gc, image, 0, 0, 0, 0, width, height);
    XDestroyImage(image);
    XSync(impl_->display, False);
    // The render loop pumps no window messages: the connection's own events are drained here.
    while (XPending(impl_->display)) {
        XEvent event;
        XNextEvent(impl_->display, &event);
    }
}

}  // namespace swgfx
