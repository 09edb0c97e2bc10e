// The synthetic display as its script lays it out: the desktop seen by grabs and duplications,
// windows, whole-window captures on the backend's frame thread, the cursor and the buttons.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "display/display.h"
#include "display/display-synthetic.h"

namespace {

using namespace fkdisplay;

// kFirst matches the handle that Reset() gives its single default monitor (0x10001 in
// AFreshDesktopHasOneFullHdMonitor), so scripted and default desktops use the same first handle.
constexpr MonitorHandle kFirst = 0x10001;
constexpr MonitorHandle kSecond = 0x20002;
constexpr WindowHandle kWindow = 0x5001;

// Scripts a window whose one fill paints the whole window rectangle, frame and client alike;
// FillClient can repaint the client part later.
void AddWindow(WindowHandle handle, Rect window, Rect client, uint32_t fill) {
    synthetic::WindowSpec w;
    w.handle = handle;
    w.window = window;
    w.client = client;
    w.fill = fill;
    synthetic::AddWindow(w);
}

class SyntheticDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Reset() alone leaves the default 1920x1080 monitor, so every monitor is removed before
        // the two scripted ones are added.
        synthetic::Reset();
        synthetic::RemoveAllMonitors();
        synthetic::MonitorSpec one;
        one.handle = kFirst;
        one.device_name = "\\\\.\\DISPLAY1";
        one.interface_name = "iface-1";
        one.rect = Rect{0, 0, 64, 32};
        one.fill = 0x000000FF;  // blue
        synthetic::AddMonitor(one);
        synthetic::MonitorSpec two;
        two.handle = kSecond;
        two.device_name = "\\\\.\\DISPLAY2";
        two.interface_name = "iface-2";
        // The second monitor sits right of the first (x 64..96). Its 40x40 mode differs from its
        // 32x32 rectangle, while the first monitor, given no mode, reports one equal to its
        // rectangle.
        two.rect = Rect{64, 0, 32, 32};
        two.mode_width = 40;
        two.mode_height = 40;
        two.hdr = true;
        two.fill = 0x0000FF00;  // green
        synthetic::AddMonitor(two);
    }
    // Resetting after each fixture test keeps scripted monitors, windows and flags from reaching
    // later tests.
    void TearDown() override { synthetic::Reset(); }
};

TEST(SyntheticDisplayBackend, TheEnvironmentChoosesTheSyntheticBackend) {
    // The other tests rely on display() being the synthetic backend in this test binary.
    EXPECT_STREQ(display().Name(), "synthetic");
}

TEST(SyntheticDisplayBackend, AFreshDesktopHasOneFullHdMonitor) {
    synthetic::Reset();
    std::vector<Monitor> monitors = display().Monitors();
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].handle, 0x10001u);
    EXPECT_EQ(monitors[0].device_name, "\\\\.\\DISPLAY1");
    EXPECT_EQ(monitors[0].rect, (Rect{0, 0, 1920, 1080}));
    EXPECT_FALSE(monitors[0].hdr);
}

TEST_F(SyntheticDisplayTest, MonitorsCarryTheirScriptedDescription) {
    std::vector<Monitor> monitors = display().Monitors();
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(monitors[0].interface_name, "iface-1");
    EXPECT_EQ(monitors[0].mode_width, 64);
    EXPECT_EQ(monitors[0].mode_height, 32);
    EXPECT_FALSE(monitors[0].hdr);
    EXPECT_EQ(monitors[1].device_name, "\\\\.\\DISPLAY2");
    EXPECT_EQ(monitors[1].rect, (Rect{64, 0, 32, 32}));
    EXPECT_EQ(monitors[1].mode_width, 40);
    EXPECT_TRUE(monitors[1].hdr);
    // Changing HDR on a live monitor shows in a later FindMonitor, which reads current state, not
    // the list taken at 189.
    synthetic::SetMonitorHdr(kSecond, false);
    Monitor second;
    ASSERT_TRUE(FindMonitor(kSecond, &second));
    EXPECT_FALSE(second.hdr);
    EXPECT_FALSE(FindMonitor(0x999, nullptr));
}

TEST_F(SyntheticDisplayTest, GrabsComposeMonitorsAndVisibleWindows) {
    AddWindow(kWindow, Rect{60, 4, 8, 8}, Rect{61, 5, 6, 6}, 0x00FF0000);
    Image picture;
    // Picture (x, y) is desktop (56 + x, y - 2). Case (0, 2) is desktop (56, 0) on the first
    // monitor, (4, 0) is y = -2 above it, (30, 10) is (86, 8) on the second, (45, 10) is x = 101
    // past 96, and (5, 7) and (10, 7) are (61, 5) and (66, 5) inside the window, which straddles
    // both monitors. Fills have alpha 00 but grabbed pixels have FF.
    ASSERT_EQ(display().GrabRect(Rect{56, -2, 48, 20}, &picture), Status::kOk);
    ASSERT_EQ(picture.width, 48);
    ASSERT_EQ(picture.height, 20);
    struct Case {
        int x, y;
        uint32_t pixel;
    } cases[] = {
        {0, 2, 0xFF0000FF},    // first monitor
        {4, 0, 0xFF000000},    // above the desktop: black
        {30, 10, 0xFF00FF00},  // second monitor
        {45, 10, 0xFF000000},  // right of every monitor
        {5, 7, 0xFFFF0000},    // the window, over the first monitor
        {10, 7, 0xFFFF0000},   // the window, over the second monitor
    };
    for (const Case& c : cases)
        EXPECT_EQ(picture.At(c.x, c.y), c.pixel) << c.x << "," << c.y;
    // Hidden windows leave the composition, so (61, 5) shows the first monitor's blue again.
    synthetic::SetWindowVisible(kWindow, false);
    ASSERT_EQ(display().GrabRect(Rect{56, -2, 48, 20}, &picture), Status::kOk);
    EXPECT_EQ(picture.At(5, 7), 0xFF0000FFu);
    // A zero-width rectangle fails instead of giving an empty picture.
    EXPECT_EQ(display().GrabRect(Rect{0, 0, 0, 5}, &picture), Status::kFailed);
}

TEST_F(SyntheticDisplayTest, DuplicationDeliversChangesOnly) {
    std::unique_ptr<Duplication> dup;
    ASSERT_EQ(display().OpenDuplication(kFirst, &dup), Status::kOk);
    EXPECT_EQ(dup->rect(), (Rect{0, 0, 64, 32}));
    Image picture;
    ASSERT_EQ(dup->Acquire(&picture), Status::kOk);
    EXPECT_EQ(picture.width, 64);
    EXPECT_EQ(picture.At(3, 3), 0xFF0000FFu);
    // The first Acquire always delivers; after that only a change to this monitor's pixels does.
    EXPECT_EQ(dup->Acquire(&picture), Status::kNoChange);
    // A change on the other monitor is no change here.
    synthetic::FillMonitor(kSecond, 0x00123456);
    EXPECT_EQ(dup->Acquire(&picture), Status::kNoChange);
    synthetic::FillMonitor(kFirst, 0x00ABCDEF);
    ASSERT_EQ(dup->Acquire(&picture), Status::kOk);
    EXPECT_EQ(picture.At(63, 31), 0xFFABCDEFu);
    // A window over the monitor changes it; the same pixels again count as a change too.
    AddWindow(kWindow, Rect{10, 10, 4, 4}, Rect{10, 10, 4, 4}, 0x00FFFFFF);
    ASSERT_EQ(dup->Acquire(&picture), Status::kOk);
    EXPECT_EQ(picture.At(11, 11), 0xFFFFFFFFu);
    // Touch marks the monitor changed without new pixels, and Acquire still counts it as a frame.
    synthetic::Touch(kFirst);
    EXPECT_EQ(dup->Acquire(&picture), Status::kOk);
    // A picture of the wrong size is refused and changes nothing.
    EXPECT_FALSE(synthetic::SetMonitorPicture(kFirst, Image::Filled(63, 32, 0)));
    EXPECT_EQ(dup->Acquire(&picture), Status::kNoChange);
    Image scripted = Image::Filled(64, 32, 0x00010203);
    scripted.Set(5, 6, 0x00F0E0D0);
    EXPECT_TRUE(synthetic::SetMonitorPicture(kFirst, scripted));
    ASSERT_EQ(dup->Acquire(&picture), Status::kOk);
    EXPECT_EQ(picture.At(5, 6), 0xFFF0E0D0u);
    EXPECT_EQ(picture.At(6, 6), 0xFF010203u);
    // Five Acquire calls returned kOk (at 236, 244, 248, 251 and 258); kNoChange answers are not
    // counted as delivered pictures.
    EXPECT_EQ(synthetic::PicturesDelivered(kFirst), 5);
    EXPECT_EQ(synthetic::DuplicationsOpened(kFirst), 1);
}

TEST_F(SyntheticDisplayTest, OpeningAnswersPerMonitor) {
    // Each monitor gets its own failure; the loop also checks that a failed open leaves dup empty.
    synthetic::SetDuplicationUnsupported(kSecond, true);
    synthetic::SetAccessDenied(kFirst, true);
    struct Case {
        MonitorHandle handle;
        Status status;
    } cases[] = {{0x999, Status::kNotFound}, {kSecond, Status::kUnsupported}, {kFirst, Status::kAccessLost}};
    for (const Case& c : cases) {
        std::unique_ptr<Duplication> dup;
        EXPECT_EQ(display().OpenDuplication(c.handle, &dup), c.status) << c.handle;
        EXPECT_FALSE(dup);
    }
}

TEST_F(SyntheticDisplayTest, AccessLossLastsUntilANewDuplication) {
    std::unique_ptr<Duplication> dup;
    ASSERT_EQ(display().OpenDuplication(kFirst, &dup), Status::kOk);
    Image picture;
    ASSERT_EQ(dup->Acquire(&picture), Status::kOk);
    // LoseAccess is a one-time loss. The open duplication stays lost even after a real change, but
    // a new duplication succeeds and sees the current pixels.
    synthetic::LoseAccess(kFirst);
    EXPECT_EQ(dup->Acquire(&picture), Status::kAccessLost);
    synthetic::FillMonitor(kFirst, 0x00111111);
    EXPECT_EQ(dup->Acquire(&picture), Status::kAccessLost);
    std::unique_ptr<Duplication> again;
    ASSERT_EQ(display().OpenDuplication(kFirst, &again), Status::kOk);
    ASSERT_EQ(again->Acquire(&picture), Status::kOk);
    EXPECT_EQ(picture.At(0, 0), 0xFF111111u);

    // A lasting loss: opening fails until access returns.
    synthetic::SetAccessDenied(kFirst, true);
    EXPECT_EQ(again->Acquire(&picture), Status::kAccessLost);
    std::unique_ptr<Duplication> third;
    EXPECT_EQ(display().OpenDuplication(kFirst, &third), Status::kAccessLost);
    synthetic::SetAccessDenied(kFirst, false);
    ASSERT_EQ(display().OpenDuplication(kFirst, &third), Status::kOk);
    EXPECT_EQ(third->Acquire(&picture), Status::kOk);

    // A removed monitor loses its duplications.
    synthetic::RemoveMonitor(kFirst);
    EXPECT_EQ(third->Acquire(&picture), Status::kAccessLost);
}

TEST_F(SyntheticDisplayTest, WindowsAnswerWithTheirPlaceAndPicture) {
    AddWindow(kWindow, Rect{10, 20, 12, 10}, Rect{11, 23, 10, 6}, 0x00202020);
    // FillClient repaints only the client part, so the frame keeps 0x202020 from the window fill.
    synthetic::FillClient(kWindow, 0x00C0C0C0);
    EXPECT_TRUE(display().WindowExists(kWindow));
    EXPECT_TRUE(display().WindowVisible(kWindow));
    EXPECT_FALSE(display().WindowExists(0));
    EXPECT_FALSE(display().WindowExists(0x5002));
    Rect rect;
    ASSERT_TRUE(display().GetClientRect(kWindow, &rect));
    EXPECT_EQ(rect, (Rect{11, 23, 10, 6}));
    ASSERT_TRUE(display().GetWindowRect(kWindow, &rect));
    EXPECT_EQ(rect, (Rect{10, 20, 12, 10}));
    Image client;
    ASSERT_EQ(display().GrabClient(kWindow, &client), Status::kOk);
    EXPECT_EQ(client.width, 10);
    EXPECT_EQ(client.height, 6);
    EXPECT_EQ(client.At(0, 0), 0xFFC0C0C0u);
    EXPECT_EQ(client.At(9, 5), 0xFFC0C0C0u);
    EXPECT_EQ(display().GrabClient(0x5002, &client), Status::kNotFound);

    // A window covering it does not show in its client grab.
    AddWindow(0x5002, Rect{0, 0, 64, 32}, Rect{0, 0, 64, 32}, 0x00010101);
    ASSERT_EQ(display().GrabClient(kWindow, &client), Status::kOk);
    EXPECT_EQ(client.At(5, 3), 0xFFC0C0C0u);

    // Old window picture: origin (10, 20), 12x10, client at window offset (1, 3). The move keeps
    // that picture anchored at the window's top-left and fills the grown part, and the new client
    // starts at window offset (2, 2). So client (0, 0) is window (2, 2), still frame; (1, 1) is
    // window (3, 3); (15, 7) is window (17, 9), past the old width of 12.
    synthetic::MoveWindow(kWindow, Rect{0, 0, 20, 12}, Rect{2, 2, 16, 8});
    ASSERT_EQ(display().GrabClient(kWindow, &client), Status::kOk);
    EXPECT_EQ(client.width, 16);
    EXPECT_EQ(client.At(0, 0), 0xFF202020u);   // was the frame at (2, 2) of the old picture
    EXPECT_EQ(client.At(1, 1), 0xFFC0C0C0u);   // old client pixel (3, 3)
    EXPECT_EQ(client.At(15, 7), 0xFF202020u);  // new part: the fill
    synthetic::SetWindowVisible(kWindow, false);
    EXPECT_FALSE(display().WindowVisible(kWindow));
    synthetic::CloseWindow(kWindow);
    EXPECT_FALSE(display().WindowExists(kWindow));
    EXPECT_FALSE(display().GetClientRect(kWindow, &rect));
}

// Frames and the close signal, as the window capture receives them.
struct Recorder {
    // The lock guards frames, threads and closed, which the backend's frame thread writes while
    // the test reads them.
    std::mutex lock;
    std::vector<Image> frames;
    std::vector<std::thread::id> threads;
    int closed = 0;
    // Records each frame with the id of the thread it arrived on, so the test can compare it with
    // its own.
    FrameCallback OnFrame() {
        return [this](const Image& picture) {
            std::lock_guard<std::mutex> guard(lock);
            frames.push_back(picture);
            threads.push_back(std::this_thread::get_id());
        };
    }
    ClosedCallback OnClosed() {
        return [this] {
            std::lock_guard<std::mutex> guard(lock);
            ++closed;
        };
    }
};

TEST_F(SyntheticDisplayTest, WindowCaptureCallsBackOnTheBackendThread) {
    AddWindow(kWindow, Rect{0, 0, 8, 6}, Rect{1, 1, 6, 4}, 0x00404040);
    Recorder rec;
    std::unique_ptr<WindowCapture> capture;
    // Frames are held before the capture opens, so its first frame waits; WaitFramesDelivered then
    // returns with nothing delivered.
    synthetic::HoldFrames(true);
    ASSERT_TRUE(display().WholeWindowCaptureSupported());
    ASSERT_EQ(display().OpenWindowCapture(kWindow, rec.OnFrame(), rec.OnClosed(), &capture), Status::kOk);
    EXPECT_EQ(capture->window(), kWindow);
    EXPECT_EQ(synthetic::OpenWindowCaptures(kWindow), 1);
    synthetic::WaitFramesDelivered();
    {
        std::lock_guard<std::mutex> guard(rec.lock);
        EXPECT_TRUE(rec.frames.empty());  // held
    }
    // A window picture must match the whole window (8x6), not the client (6x4), so this one is
    // refused.
    EXPECT_FALSE(synthetic::SetWindowPicture(kWindow, Image::Filled(6, 4, 0)));  // the client's size
    Image scripted = Image::Filled(8, 6, 0x00808080);
    scripted.Set(0, 0, 0x00123456);
    EXPECT_TRUE(synthetic::SetWindowPicture(kWindow, scripted));
    synthetic::HoldFrames(false);
    synthetic::WaitFramesDelivered();
    {
        std::lock_guard<std::mutex> guard(rec.lock);
        // Releasing the hold delivers both the held opening frame and the scripted one, in order;
        // (0, 0) of the first frame is frame fill.
        ASSERT_EQ(rec.frames.size(), 2u);
        EXPECT_EQ(rec.frames[0].At(0, 0), 0xFF404040u);
        EXPECT_EQ(rec.frames[1].At(7, 5), 0xFF808080u);
        EXPECT_EQ(rec.frames[1].At(0, 0), 0xFF123456u);
        EXPECT_NE(rec.threads[0], std::this_thread::get_id());
    }
    // Only the move produces a frame, the third at the new 10x7 size; the close instead calls
    // OnClosed once.
    synthetic::MoveWindow(kWindow, Rect{0, 0, 10, 7}, Rect{1, 1, 8, 5});
    synthetic::CloseWindow(kWindow);
    synthetic::WaitFramesDelivered();
    {
        std::lock_guard<std::mutex> guard(rec.lock);
        ASSERT_EQ(rec.frames.size(), 3u);
        EXPECT_EQ(rec.frames[2].width, 10);
        EXPECT_EQ(rec.frames[2].height, 7);
        EXPECT_EQ(rec.closed, 1);
    }
    // Destroying the capture is what drops the open-capture count back to zero.
    capture.reset();
    EXPECT_EQ(synthetic::OpenWindowCaptures(kWindow), 0);
}

TEST_F(SyntheticDisplayTest, WindowCaptureOpeningAnswers) {
    Recorder rec;
    std::unique_ptr<WindowCapture> capture;
    EXPECT_EQ(display().OpenWindowCapture(0x1234, rec.OnFrame(), rec.OnClosed(), &capture), Status::kNotFound);
    AddWindow(kWindow, Rect{0, 0, 4, 4}, Rect{0, 0, 4, 4}, 0);
    synthetic::SetWholeWindowCaptureSupported(false);
    EXPECT_FALSE(display().WholeWindowCaptureSupported());
    // The window exists here, so kUnsupported comes from the capture switch and not from a missing
    // window; capture stays empty.
    EXPECT_EQ(display().OpenWindowCapture(kWindow, rec.OnFrame(), rec.OnClosed(), &capture), Status::kUnsupported);
    EXPECT_FALSE(capture);
}

TEST_F(SyntheticDisplayTest, NoCallbackRunsAfterTheCaptureIsGone) {
    AddWindow(kWindow, Rect{0, 0, 16, 16}, Rect{0, 0, 16, 16}, 0);
    std::atomic<bool> gone{false};
    std::atomic<int> late{0};
    std::atomic<int> frames{0};
    // Twenty rounds race a painting thread against the capture's destruction. gone is set only
    // after reset() returns, so any frame callback that sees it ran after the capture was gone and
    // counts as late.
    for (int round = 0; round < 20; ++round) {
        gone = false;
        std::unique_ptr<WindowCapture> capture;
        ASSERT_EQ(display().OpenWindowCapture(
                      kWindow,
                      [&](const Image&) {
                          ++frames;
                          if (gone)
                              ++late;
                      },
                      nullptr, &capture),
                  Status::kOk);
        std::thread painter([&] {
            for (int i = 0; i < 20; ++i)
                synthetic::FillWindow(kWindow, uint32_t(i));
        });
        capture.reset();
        gone = true;
        painter.join();
    }
    // Draining pending deliveries first means a late callback would have run before late is read.
    synthetic::WaitFramesDelivered();
    EXPECT_EQ(late.load(), 0);
}

TEST_F(SyntheticDisplayTest, CursorsOfEveryKindAndButtons) {
    CursorInfo info;
    ASSERT_TRUE(display().GetCursorInfo(&info));
    // Nothing is set yet, so the info reads but shows no cursor.
    EXPECT_FALSE(info.showing);

    CursorImage mono;
    mono.kind = CursorKind::kMonochrome;
    mono.width = 2;
    mono.height = 1;
    mono.hotspot_x = 1;
    // A monochrome mask holds the AND row and then the XOR row, so 2 x 1 pixels need four entries.
    mono.mask = {0x00FFFFFF, 0, 0x00FFFFFF, 0};  // AND row, then XOR row
    CursorImage colour;
    colour.kind = CursorKind::kMaskColor;
    colour.width = colour.height = 1;
    colour.mask = {0};
    colour.color = {0x00112233};
    CursorImage argb;
    argb.kind = CursorKind::kArgb;
    argb.width = argb.height = 1;
    argb.hotspot_y = 0;
    argb.color = {0x80FF0000};
    struct Case {
        CursorHandle handle;
        const CursorImage* image;
    } cases[] = {{0x71, &mono}, {0x72, &colour}, {0x73, &argb}};
    synthetic::SetCursorPosition(30, 40);
    for (const Case& c : cases) {
        synthetic::SetCursor(c.handle, *c.image);
        ASSERT_TRUE(display().GetCursorInfo(&info));
        EXPECT_TRUE(info.showing);
        EXPECT_EQ(info.handle, c.handle);
        EXPECT_EQ(info.x, 30);
        EXPECT_EQ(info.y, 40);
        CursorImage got;
        ASSERT_TRUE(display().GetCursorImage(c.handle, &got));
        EXPECT_EQ(got.kind, c.image->kind);
        EXPECT_EQ(got.width, c.image->width);
        EXPECT_EQ(got.hotspot_x, c.image->hotspot_x);
        EXPECT_EQ(got.mask, c.image->mask);
        EXPECT_EQ(got.color, c.image->color);
    }
    // The cursor is now 0x73, so the earlier handle 0x71 no longer answers.
    CursorImage stale;
    EXPECT_FALSE(display().GetCursorImage(0x71, &stale));
    synthetic::HideCursor();
    ASSERT_TRUE(display().GetCursorInfo(&info));
    EXPECT_FALSE(info.showing);
    // A hidden cursor still reads (showing false), while an unreadable one makes GetCursorInfo
    // fail.
    synthetic::SetCursorUnreadable(true);
    EXPECT_FALSE(display().GetCursorInfo(&info));

    EXPECT_FALSE(display().GetButtons().left);
    // SetButtons takes the left state, then the right.
    synthetic::SetButtons(true, false);
    EXPECT_TRUE(display().GetButtons().left);
    EXPECT_FALSE(display().GetButtons().right);
    synthetic::SetButtons(false, true);
    EXPECT_TRUE(display().GetButtons().right);
}

}  // namespace
