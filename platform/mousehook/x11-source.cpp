#include "x11-source.h"

#include "mousehook/mousehook.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace mousehook {

namespace {

// Xlib's default reaction to a broken connection prints a line and ends the process, and its
// handler is process-wide. A hook must never take its host down with the X server: the handler
// installed here passes every other connection to the handler that was there before, and for the
// hook's own connection it returns, after which the per-connection exit handler below returns
// too and Xlib only marks the connection dead.
std::atomic<Display*> hook_display{nullptr};
XIOErrorHandler previous_io_handler = nullptr;

int on_io_error(Display* display) {
    if (display == hook_display.load())
        return 0;
    if (previous_io_handler)
        return previous_io_handler(display);
    std::fprintf(stderr, "X connection broken\n");
    std::exit(1);
}

// The same for protocol errors: one on the hook's connection (a request the server refused) is
// the hook's to note, never the end of its host; others go where they went before.
XErrorHandler previous_error_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
    if (display == hook_display.load()) {
        std::fprintf(stderr, "mouse hook: X request %d refused (error %d)\n", int(event->request_code),
                     int(event->error_code));
        return 0;
    }
    if (previous_error_handler)
        return previous_error_handler(display, event);
    return 0;
}

void on_connection_lost(Display*, void* lost) {
    *static_cast<bool*>(lost) = true;
}

}  // namespace

X11Source::X11Source(Display* display, int opcode) : display_(display), opcode_(opcode) {
    XSetIOErrorExitHandler(display_, on_connection_lost, &lost_);
    hook_display = display_;
}

X11Source::~X11Source() {
    // Closing talks to the server, which may have gone without this source noticing yet: the
    // connection stays the hook's until it is closed, so that such a loss is only marked too.
    XCloseDisplay(display_);
    hook_display = nullptr;
}

std::unique_ptr<X11Source> X11Source::open() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return nullptr;
    static std::once_flag install;
    std::call_once(install, [] {
        previous_io_handler = XSetIOErrorHandler(on_io_error);
        previous_error_handler = XSetErrorHandler(on_x_error);
    });
    Display* display = XOpenDisplay(name);
    if (!display)
        return nullptr;
    hook_display = display;  // its errors are the hook's from the first request on
    int opcode = 0, event = 0, error = 0;
    // 2.1 or later: from 2.1 on raw events reach every selecting client even while another one
    // grabs the pointer, as a low-level hook must see them.
    int major = 2, minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
        XCloseDisplay(display);
        return nullptr;
    }
    std::unique_ptr<X11Source> source(new X11Source(display, opcode));

    // Master devices only: each press then arrives once, whichever physical or test device made it.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XIEventMask mask;
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof bits;
    mask.mask = bits;
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    XSync(display, False);
    if (source->lost_)
        return nullptr;
    return source;
}

int X11Source::fd() const {
    return ConnectionNumber(display_);
}

DeviceEvent X11Source::translate(int button, bool press) {
    switch (button) {
    case 1: return {press ? MOUSEHOOK_LBUTTONDOWN : MOUSEHOOK_LBUTTONUP, 0u};
    case 2: return {press ? MOUSEHOOK_MBUTTONDOWN : MOUSEHOOK_MBUTTONUP, 0u};
    case 3: return {press ? MOUSEHOOK_RBUTTONDOWN : MOUSEHOOK_RBUTTONUP, 0u};
    // X reports each wheel step as a press and a release of buttons 4 to 7; the step is the press.
    case 4: return {press ? MOUSEHOOK_MOUSEWHEEL : 0u, press ? 120u : 0u};
    case 5: return {press ? MOUSEHOOK_MOUSEWHEEL : 0u, press ? static_cast<uint32_t>(-120) : 0u};
    case 6: return {press ? MOUSEHOOK_MOUSEHWHEEL : 0u, press ? static_cast<uint32_t>(-120) : 0u};
    case 7: return {press ? MOUSEHOOK_MOUSEHWHEEL : 0u, press ? 120u : 0u};
    case 8:
    case 9: return {press ? MOUSEHOOK_XBUTTONDOWN : MOUSEHOOK_XBUTTONUP, static_cast<uint32_t>(button - 7)};
    default: return {0u, 0u};
    }
}

bool X11Source::read(std::vector<DeviceEvent>& out) {
    if (lost_)
        return false;
    // XPending reads what the socket holds without blocking; after it reports 0 the queue is empty
    // and waiting on the descriptor is safe.
    while (!lost_ && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != opcode_ || !XGetEventData(display_, cookie))
            continue;
        if (cookie->evtype == XI_RawButtonPress || cookie->evtype == XI_RawButtonRelease) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
            DeviceEvent e = translate(raw->detail, cookie->evtype == XI_RawButtonPress);
            if (e.message)
                out.push_back(e);
        }
        XFreeEventData(display_, cookie);
    }
    return !lost_;
}

}  // namespace mousehook
