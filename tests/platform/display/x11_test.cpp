// The X11 display on a real X server (Xvfb): windows painted with known rectangles read back by
// desktop and client-area grabs, a covered window captured whole through Composite, "no change"
// until something is repainted, the cursor from XFIXES and the buttons through XTEST.
#include "x11_fixture.h"

#include <condition_variable>
#include <functional>
#include <mutex>

namespace {

using namespace x11test;

TEST_F(X11DisplayTest, TheRootScreenIsOneSdrMonitor) {
    // The root screen must come back as one 640x480 SDR monitor whose mode equals its rectangle,
    // and whole-window capture is available here.
    EXPECT_STREQ(fkdisplay::display().Name(), "x11");
    fkdisplay::Monitor m = First();
    EXPECT_NE(m.handle, 0u);
    EXPECT_EQ(m.device_name, "\\\\.\\DISPLAY1");
    EXPECT_FALSE(m.interface_name.empty());
    EXPECT_EQ(m.rect, (Rect{0, 0, 640, 480}));
    EXPECT_EQ(m.mode_width, 640);
    EXPECT_EQ(m.mode_height, 480);
    EXPECT_FALSE(m.hdr);
    // FindMonitor also accepts a null out-pointer when only existence is asked.
    EXPECT_TRUE(fkdisplay::FindMonitor(m.handle, nullptr));
    EXPECT_TRUE(fkdisplay::display().WholeWindowCaptureSupported());
}

TEST_F(X11DisplayTest, KnownRectanglesComeBackFromDesktopAndClientGrabs) {
    Window w = MakeWindow(50, 40, 120, 80, kRed);
    // The blue rectangle covers window x 10..39 and y 10..29, so (39, 29) is its last pixel and
    // (40, 30) is red again. The green one covers 60..99 by 40..69.
    Paint(w, 10, 10, 30, 20, kBlue);
    Paint(w, 60, 40, 40, 30, kGreen);
    struct Case {
        int x, y;  // in the window
        unsigned long rgb;
    } cases[] = {{0, 0, kRed},     {10, 10, kBlue},  {39, 29, kBlue}, {40, 30, kRed},
                 {60, 40, kGreen}, {99, 69, kGreen}, {119, 79, kRed}};

    const fkdisplay::Monitor m = First();
    Image desktop;
    ASSERT_EQ(fkdisplay::display().GrabRect(m.rect, &desktop), Status::kOk);
    ASSERT_EQ(desktop.width, 640);
    ASSERT_EQ(desktop.height, 480);
    for (const Case& c : cases)
        EXPECT_EQ(desktop.At(50 + c.x, 40 + c.y), Pixel(c.rgb)) << c.x << "," << c.y;
    // (49, 39) is just above and left of the window and shows the black root.
    EXPECT_EQ(desktop.At(49, 39), Pixel(0));

    Rect client;
    ASSERT_TRUE(fkdisplay::display().GetClientRect(w, &client));
    // The client and whole-window rectangles coincide, so this window has no frame around its
    // client area.
    EXPECT_EQ(client, (Rect{50, 40, 120, 80}));
    Rect whole;
    ASSERT_TRUE(fkdisplay::display().GetWindowRect(w, &whole));
    EXPECT_EQ(whole, (Rect{50, 40, 120, 80}));
    Image picture;
    ASSERT_EQ(fkdisplay::display().GrabClient(w, &picture), Status::kOk);
    ASSERT_EQ(picture.width, 120);
    ASSERT_EQ(picture.height, 80);
    for (const Case& c : cases)
        EXPECT_EQ(picture.At(c.x, c.y), Pixel(c.rgb)) << c.x << "," << c.y;

    // A rectangle reaching past the screen is black there.
    Image edge;
    // (15, 15) of this grab is desktop (645, 485), past the 640x480 screen, so it is black.
    ASSERT_EQ(fkdisplay::display().GrabRect(Rect{630, 470, 20, 20}, &edge), Status::kOk);
    EXPECT_EQ(edge.At(15, 15), Pixel(0));
}

TEST_F(X11DisplayTest, WindowQueriesFollowMappingAndDestruction) {
    Window w = MakeWindow(10, 10, 20, 20, kWhite);
    EXPECT_TRUE(fkdisplay::display().WindowExists(w));
    EXPECT_TRUE(fkdisplay::display().WindowVisible(w));
    XUnmapWindow(dpy_, w);
    XSync(dpy_, False);
    // An unmapped window still exists but is no longer visible.
    EXPECT_FALSE(fkdisplay::display().WindowVisible(w));
    XDestroyWindow(dpy_, w);
    windows_.clear();
    XSync(dpy_, False);
    // A window that is gone answers "no" without an X error ending the process.
    EXPECT_FALSE(fkdisplay::display().WindowExists(w));
    Rect rect;
    EXPECT_FALSE(fkdisplay::display().GetClientRect(w, &rect));
    EXPECT_FALSE(fkdisplay::display().GetWindowRect(w, &rect));
    Image picture;
    EXPECT_EQ(fkdisplay::display().GrabClient(w, &picture), Status::kNotFound);
    std::unique_ptr<fkdisplay::WindowCapture> capture;
    // Opening a capture on a destroyed window fails with kNotFound before any callback is needed,
    // so both may be null.
    EXPECT_EQ(fkdisplay::display().OpenWindowCapture(w, nullptr, nullptr, &capture), Status::kNotFound);
}

// The host's own error handler, put in after the layer's, sometimes chaining to the one before.
int g_host_errors = 0;
bool g_host_chains = false;
XErrorHandler g_before_host = nullptr;
// Counts each error it receives. When chaining, it passes the error on to the handler it replaced;
// otherwise it returns 0.
int HostHandler(::Display* dpy, XErrorEvent* event) {
    ++g_host_errors;
    return g_host_chains && g_before_host ? g_before_host(dpy, event) : 0;
}

TEST_F(X11DisplayTest, TheHostsErrorHandlerKeepsTheHostsErrors) {
    // Window 1 is not a window of this test, so the query raises an X error inside the layer,
    // which must answer false instead of ending the process.
    EXPECT_FALSE(fkdisplay::display().WindowExists(1));  // the layer's handler is in
    for (bool chains : {false, true}) {
        g_host_errors = 0;
        g_host_chains = chains;
        // XSetErrorHandler returns the handler it replaces, which HostHandler calls when chaining.
        g_before_host = XSetErrorHandler(HostHandler);
        // The layer's own errors stay with the layer...
        EXPECT_FALSE(fkdisplay::display().WindowExists(1));
        EXPECT_EQ(g_host_errors, 0);
        // ...and the host's reach the host's handler, once, whichever handler is first now.
        XWindowAttributes attributes;
        // XSync waits for the failing request's error, so the count is checked only after the
        // handler has run.
        XGetWindowAttributes(dpy_, 1, &attributes);
        XSync(dpy_, False);
        EXPECT_EQ(g_host_errors, 1) << chains;
    }
}

// Frames of a window capture, waited for by what they show.
struct Frames {
    // Guards pictures and closed, which the capture's callbacks write from another thread.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Image> pictures;
    bool closed = false;

    fkdisplay::FrameCallback OnFrame() {
        return [this](const Image& picture) {
            std::lock_guard<std::mutex> guard(lock);
            pictures.push_back(picture);
            changed.notify_all();
        };
    }
    fkdisplay::ClosedCallback OnClosed() {
        return [this] {
            std::lock_guard<std::mutex> guard(lock);
            closed = true;
            changed.notify_all();
        };
    }
    // True once a frame satisfies `test`.
    bool WaitFor(const std::function<bool(const Image&)>& test) {
        std::unique_lock<std::mutex> guard(lock);
        // Only the newest frame is tested, each time a callback notifies. It returns false if none
        // matches within kFrameWait.
        return changed.wait_for(guard, kFrameWait, [&] { return !pictures.empty() && test(pictures.back()); });
    }
    bool WaitClosed() {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, kFrameWait, [&] { return closed; });
    }
};

TEST_F(X11DisplayTest, ACoveredWindowIsCapturedWholeThroughComposite) {
    Window w = MakeWindow(100, 100, 80, 60, kRed);
    Frames frames;
    std::unique_ptr<fkdisplay::WindowCapture> capture;
    ASSERT_EQ(fkdisplay::display().OpenWindowCapture(w, frames.OnFrame(), frames.OnClosed(), &capture), Status::kOk);
    EXPECT_EQ(capture->window(), w);

    // Another window covers the right half; then the covered part is painted.
    MakeWindow(140, 90, 100, 100, kWhite);
    Paint(w, 50, 20, 20, 20, kBlue);
    EXPECT_TRUE(frames.WaitFor([](const Image& p) {
        // (60, 30) is inside the painted, covered square; (5, 5) is uncovered red; (75, 55) is
        // covered but unpainted and must stay red.
        return p.width == 80 && p.height == 60 && p.At(60, 30) == Pixel(kBlue) && p.At(5, 5) == Pixel(kRed) &&
               p.At(75, 55) == Pixel(kRed);
    }));
    // The screen shows the cover there.
    Image screen;
    // Screen (160, 130) is window (60, 30), where the capture saw blue.
    ASSERT_EQ(fkdisplay::display().GrabRect(Rect{160, 130, 1, 1}, &screen), Status::kOk);
    EXPECT_EQ(screen.At(0, 0), Pixel(kWhite));

    // A resize gives frames of the new size.
    XResizeWindow(dpy_, w, 90, 70);
    Paint(w, 0, 0, 90, 70, kGreen);
    EXPECT_TRUE(frames.WaitFor(
        [](const Image& p) { return p.width == 90 && p.height == 70 && p.At(89, 69) == Pixel(kGreen); }));

    XDestroyWindow(dpy_, w);
    // w was the first window made, so it is erased from the front.
    windows_.erase(windows_.begin());
    XSync(dpy_, False);
    // Destroying the window must reach OnClosed within kFrameWait.
    EXPECT_TRUE(frames.WaitClosed());
    capture.reset();
}

TEST_F(X11DisplayTest, DuplicationAnswersNoChangeUntilARepaint) {
    Window w = MakeWindow(200, 150, 40, 40, kRed);
    const fkdisplay::Monitor m = First();
    std::unique_ptr<fkdisplay::Duplication> dup;
    ASSERT_EQ(fkdisplay::display().OpenDuplication(m.handle, &dup), Status::kOk);
    EXPECT_EQ(dup->rect(), m.rect);
    Image picture;
    ASSERT_EQ(dup->Acquire(&picture), Status::kOk);
    // The monitor starts at (0, 0), so duplication pixels use desktop coordinates; (210, 160) lies
    // inside the red window.
    EXPECT_EQ(picture.At(210, 160), Pixel(kRed));
    EXPECT_EQ(dup->Acquire(&picture), Status::kNoChange);
    EXPECT_EQ(dup->Acquire(&picture), Status::kNoChange);
    Paint(w, 0, 0, 10, 10, kYellow);
    ASSERT_EQ(dup->Acquire(&picture), Status::kOk);
    // The 10x10 yellow square starts at the window origin (200, 150), so (205, 155) is inside it.
    EXPECT_EQ(picture.At(205, 155), Pixel(kYellow));
    EXPECT_EQ(dup->Acquire(&picture), Status::kNoChange);

    std::unique_ptr<fkdisplay::Duplication> none;
    // 0x7FFFFFFF names no monitor, so opening fails with kNotFound.
    EXPECT_EQ(fkdisplay::display().OpenDuplication(0x7FFFFFFF, &none), Status::kNotFound);
}

TEST_F(X11DisplayTest, ASecondMonitorIsDuplicatedOnItsOwn) {
    // A RandR monitor over the right half of the screen, with no output of its own.
    const Atom name = XInternAtom(dpy_, "FK-RIGHT", False);
    XRRMonitorInfo* right = XRRAllocateMonitor(dpy_, 0);
    right->name = name;
    right->x = 320;
    right->y = 0;
    right->width = 320;
    right->height = 480;
    right->mwidth = 100;
    right->mheight = 150;
    // The monitor is known only to RandR (no output), and the physical size in millimetres does
    // not affect the test.
    XRRSetMonitor(dpy_, root_, right);
    XFree(right);
    XSync(dpy_, False);

    fkdisplay::Monitor monitor;
    bool found = false;
    for (const fkdisplay::Monitor& m : fkdisplay::display().Monitors()) {
        if (m.interface_name == "FK-RIGHT") {
            monitor = m;
            found = true;
        }
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(monitor.rect, (Rect{320, 0, 320, 480}));
    // The layer uses the monitor's name atom as its handle.
    EXPECT_EQ(monitor.handle, fkdisplay::MonitorHandle(name));

    Window left_window = MakeWindow(10, 10, 50, 50, kRed);
    Window right_window = MakeWindow(330, 20, 50, 50, kGreen);
    std::unique_ptr<fkdisplay::Duplication> dup;
    ASSERT_EQ(fkdisplay::display().OpenDuplication(monitor.handle, &dup), Status::kOk);
    Image picture;
    ASSERT_EQ(dup->Acquire(&picture), Status::kOk);
    ASSERT_EQ(picture.width, 320);
    // The monitor starts at x = 320, so the window at (330, 20) appears at (10, 20); (15, 25) is
    // inside it.
    EXPECT_EQ(picture.At(15, 25), Pixel(kGreen));
    // A change on the other monitor is no change here.
    Paint(left_window, 0, 0, 50, 50, kBlue);
    EXPECT_EQ(dup->Acquire(&picture), Status::kNoChange);
    Paint(right_window, 0, 0, 5, 5, kYellow);
    ASSERT_EQ(dup->Acquire(&picture), Status::kOk);
    // The 5x5 yellow square covers monitor pixels (10..14, 20..24).
    EXPECT_EQ(picture.At(12, 22), Pixel(kYellow));

    // The monitor going away is a loss.
    XRRDeleteMonitor(dpy_, root_, name);
    XSync(dpy_, False);
    // A deleted monitor stays lost on every call, and reopening gives kNotFound because the handle
    // is gone.
    EXPECT_EQ(dup->Acquire(&picture), Status::kAccessLost);
    EXPECT_EQ(dup->Acquire(&picture), Status::kAccessLost);
    std::unique_ptr<fkdisplay::Duplication> again;
    EXPECT_EQ(fkdisplay::display().OpenDuplication(monitor.handle, &again), Status::kNotFound);
}

TEST_F(X11DisplayTest, TheCursorComesFromXfixes) {
    Window w = MakeWindow(300, 200, 64, 64, kWhite);
    // An 8 x 8 cursor: the mask's left half is set; the source's top half. The hotspot is (3, 2).
    const unsigned char source_bits[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    const unsigned char mask_bits[8] = {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F};
    Pixmap source = XCreateBitmapFromData(dpy_, w, reinterpret_cast<const char*>(source_bits), 8, 8);
    Pixmap mask = XCreateBitmapFromData(dpy_, w, reinterpret_cast<const char*>(mask_bits), 8, 8);
    XColor fg{}, bg{};
    fg.red = 0xFFFF;
    bg.blue = 0xFFFF;
    fg.flags = bg.flags = DoRed | DoGreen | DoBlue;
    Cursor cursor = XCreatePixmapCursor(dpy_, source, mask, &fg, &bg, 3, 2);
    XDefineCursor(dpy_, w, cursor);
    // The warp is relative to the window at (300, 200), so the pointer lands at (310, 212).
    XWarpPointer(dpy_, None, w, 0, 0, 0, 0, 10, 12);
    XSync(dpy_, False);

    fkdisplay::CursorInfo info;
    ASSERT_TRUE(fkdisplay::display().GetCursorInfo(&info));
    EXPECT_TRUE(info.showing);
    EXPECT_EQ(info.x, 310);
    EXPECT_EQ(info.y, 212);
    fkdisplay::CursorImage image;
    ASSERT_TRUE(fkdisplay::display().GetCursorImage(info.handle, &image));
    EXPECT_EQ(image.kind, fkdisplay::CursorKind::kArgb);
    ASSERT_EQ(image.width, 8);
    ASSERT_EQ(image.height, 8);
    EXPECT_EQ(image.hotspot_x, 3);
    EXPECT_EQ(image.hotspot_y, 2);
    struct Case {
        int x, y;
        uint32_t argb;
    } cases[] = {{0, 0, 0xFFFF0000}, {3, 3, 0xFFFF0000}, {0, 4, 0xFF0000FF},
                 {3, 7, 0xFF0000FF}, {4, 0, 0x00000000}, {7, 7, 0x00000000}};
    for (const Case& c : cases)
        EXPECT_EQ(image.color[size_t(c.y) * 8 + c.x], c.argb) << c.x << "," << c.y;

    // A translucent ARGB cursor: XFIXES gives it premultiplied, the layer straight.
    XRenderPictFormat* format = XRenderFindStandardFormat(dpy_, PictStandardARGB32);
    ASSERT_NE(format, nullptr);
    Pixmap argb = XCreatePixmap(dpy_, w, 2, 2, 32);
    uint32_t premultiplied[4] = {0x80400000, 0xFF00FF00, 0x00000000, 0x40004020};
    XImage* put = XCreateImage(dpy_, nullptr, 32, ZPixmap, 0, reinterpret_cast<char*>(premultiplied), 2, 2, 32, 8);
    GC gc = XCreateGC(dpy_, argb, 0, nullptr);
    XPutImage(dpy_, argb, gc, put, 0, 0, 0, 0, 2, 2);
    // XDestroyImage frees the image's data, which here is the stack array, so the pointer is
    // cleared first.
    put->data = nullptr;
    XDestroyImage(put);
    XFreeGC(dpy_, gc);
    Picture picture = XRenderCreatePicture(dpy_, argb, format, 0, nullptr);
    // The hotspot is given as (1, 0) here and checked below.
    Cursor translucent = XRenderCreateCursor(dpy_, picture, 1, 0);
    XDefineCursor(dpy_, w, translucent);
    XSync(dpy_, False);
    fkdisplay::CursorInfo next;
    ASSERT_TRUE(fkdisplay::display().GetCursorInfo(&next));
    EXPECT_NE(next.handle, info.handle);
    // Once the cursor changes, the previous handle no longer yields an image.
    EXPECT_FALSE(fkdisplay::display().GetCursorImage(info.handle, &image));
    ASSERT_TRUE(fkdisplay::display().GetCursorImage(next.handle, &image));
    ASSERT_EQ(image.width, 2);
    EXPECT_EQ(image.hotspot_x, 1);
    EXPECT_EQ(image.hotspot_y, 0);
    // Straight colour is channel x 255 / alpha. Red 0x40 at alpha 0x80 gives 0x80; green 0x40 and
    // blue 0x20 at alpha 0x40 give 0xFF and 0x80. Opaque and fully transparent pixels are
    // unchanged.
    const uint32_t straight[4] = {0x80800000, 0xFF00FF00, 0x00000000, 0x4000FF80};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(image.color[size_t(i)], straight[i]) << i;

    // A cursor without a visible pixel is how X programs hide the pointer.
    const unsigned char none_bits[8] = {};
    Pixmap empty = XCreateBitmapFromData(dpy_, w, reinterpret_cast<const char*>(none_bits), 8, 8);
    Cursor blank = XCreatePixmapCursor(dpy_, empty, empty, &fg, &bg, 0, 0);
    XDefineCursor(dpy_, w, blank);
    XSync(dpy_, False);
    fkdisplay::CursorInfo hidden;
    ASSERT_TRUE(fkdisplay::display().GetCursorInfo(&hidden));
    EXPECT_FALSE(hidden.showing);
    // A hidden cursor still reports its position.
    EXPECT_EQ(hidden.x, 310);

    XUndefineCursor(dpy_, w);
    XFreeCursor(dpy_, blank);
    XFreePixmap(dpy_, empty);
    XFreeCursor(dpy_, cursor);
    XFreeCursor(dpy_, translucent);
    XRenderFreePicture(dpy_, picture);
    XFreePixmap(dpy_, argb);
    XFreePixmap(dpy_, source);
    XFreePixmap(dpy_, mask);
    XSync(dpy_, False);
}

TEST_F(X11DisplayTest, ButtonsFollowXtest) {
    struct Case {
        unsigned int button;
        bool left, right;
    } cases[] = {{1, true, false}, {3, false, true}};
    for (const Case& c : cases) {
        XTestFakeButtonEvent(dpy_, c.button, True, CurrentTime);
        // XSync makes the server process the fake press before the layer queries the pointer.
        XSync(dpy_, False);
        fkdisplay::Buttons down = fkdisplay::display().GetButtons();
        EXPECT_EQ(down.left, c.left);
        EXPECT_EQ(down.right, c.right);
        XTestFakeButtonEvent(dpy_, c.button, False, CurrentTime);
        XSync(dpy_, False);
        // After the release neither button may read as down.
        fkdisplay::Buttons up = fkdisplay::display().GetButtons();
        EXPECT_FALSE(up.left);
        EXPECT_FALSE(up.right);
    }
}

}  // namespace
