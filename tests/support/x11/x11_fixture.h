// The X server fixture of the display layer's tests: a connection of the test's own on which it
// makes and paints windows, as another program would; XSync on it makes sure the server has done
// the drawing before the layer is asked.
#ifndef TESTS_DISPLAY_X11_FIXTURE_H
#define TESTS_DISPLAY_X11_FIXTURE_H

// GoogleTest and the layer come before Xlib, whose macros (None, Status) would clash with them.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "display/display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xrender.h>
#undef Status

namespace x11test {

using fkdisplay::Image;
using fkdisplay::Rect;
using fkdisplay::Status;

// A safety net only: frames normally arrive within milliseconds.
inline constexpr auto kFrameWait = std::chrono::seconds(60);

inline constexpr unsigned long kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF,
                               kYellow = 0xFFFF00;

class X11DisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr);
        root_ = DefaultRootWindow(dpy_);
        // A black background, so that leftovers of other cases do not matter.
        XSetWindowBackground(dpy_, root_, 0);
        XClearWindow(dpy_, root_);
        XSync(dpy_, False);
    }
    void TearDown() override
    {
        for (Window w : windows_)
            XDestroyWindow(dpy_, w);
        XCloseDisplay(dpy_);
    }

    // A mapped window without a window manager in the way, painted with `fill`.
    Window MakeWindow(int x, int y, int w, int h, unsigned long fill)
    {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = fill;
        Window window = XCreateWindow(dpy_, root_, x, y, unsigned(w), unsigned(h), 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(dpy_, window);
        XSync(dpy_, False);
        windows_.push_back(window);
        return window;
    }

    void Paint(Window window, int x, int y, int w, int h, unsigned long colour)
    {
        GC gc = XCreateGC(dpy_, window, 0, nullptr);
        XSetForeground(dpy_, gc, colour);
        XFillRectangle(dpy_, window, gc, x, y, unsigned(w), unsigned(h));
        XFreeGC(dpy_, gc);
        XSync(dpy_, False);
    }

    fkdisplay::Monitor First()
    {
        std::vector<fkdisplay::Monitor> monitors = fkdisplay::display().Monitors();
        EXPECT_FALSE(monitors.empty());
        return monitors.empty() ? fkdisplay::Monitor() : monitors[0];
    }

    ::Display *dpy_ = nullptr;
    Window root_ = 0;
    std::vector<Window> windows_;
};

inline uint32_t Pixel(unsigned long rgb)
{
    return 0xFF000000u | uint32_t(rgb);
}

} // namespace x11test

#endif // TESTS_DISPLAY_X11_FIXTURE_H
