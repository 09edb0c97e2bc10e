// The software device over the X11 display: its DXGI duplication gives the desktop picture as a
// texture, then "wait time-out" until something is repainted; its window presenter and the
// display share the platform layers' X error handler.
#include "x11_fixture.h"
#include "swgfx/swgfx.h"
#include "swgfx/x11-present.h"

#include <cstring>
#include <memory>

namespace {

using namespace x11test;

TEST_F(X11DisplayTest, DxgiDuplicationTimesOutUntilARepaint) {
    Window w = MakeWindow(20, 30, 40, 40, kGreen);
    swgfx::Ref<swgfx::Factory> factory;
    swgfx::Ref<swgfx::Adapter> adapter;
    swgfx::Ref<swgfx::Device> device;
    swgfx::Ref<swgfx::DeviceContext> context;
    ASSERT_EQ(swgfx::CreateFactory1(factory.put()), swgfx::kOk);
    ASSERT_EQ(factory->EnumAdapters1(0, adapter.put()), swgfx::kOk);
    ASSERT_EQ(swgfx::CreateDevice(adapter.get(), device.put(), context.put()), swgfx::kOk);
    swgfx::Ref<swgfx::Output> output;
    ASSERT_EQ(adapter->EnumOutputs(0, output.put()), swgfx::kOk);
    swgfx::OutputDesc desc;
    ASSERT_EQ(output->GetDesc(&desc), swgfx::kOk);
    EXPECT_EQ(desc.Monitor, First().handle);
    swgfx::Ref<swgfx::Output1> output1;
    ASSERT_EQ(swgfx::QueryOutput1(output.get(), output1.put()), swgfx::kOk);
    swgfx::Ref<swgfx::OutputDuplication> dup;
    ASSERT_EQ(output1->DuplicateOutput(device.get(), dup.put()), swgfx::kOk);

    auto pixel_at = [](swgfx::Resource* resource, int x, int y) {
        swgfx::Ref<swgfx::Texture2D> texture;
        EXPECT_EQ(swgfx::QueryTexture2D(resource, texture.put()), swgfx::kOk);
        const uint8_t* p = texture->row(uint32_t(y)) + x * 4;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    };
    swgfx::OutduplFrameInfo info;
    swgfx::Ref<swgfx::Resource> frame;
    ASSERT_EQ(dup->AcquireNextFrame(0, &info, frame.put()), swgfx::kOk);
    EXPECT_EQ(pixel_at(frame.get(), 25, 35), Pixel(kGreen));
    ASSERT_EQ(dup->ReleaseFrame(), swgfx::kOk);
    swgfx::Ref<swgfx::Resource> none;
    EXPECT_EQ(dup->AcquireNextFrame(0, &info, none.put()), swgfx::kWaitTimeout);
    EXPECT_EQ(dup->AcquireNextFrame(0, &info, none.put()), swgfx::kWaitTimeout);
    EXPECT_FALSE(none);
    Paint(w, 0, 0, 40, 40, kBlue);
    ASSERT_EQ(dup->AcquireNextFrame(0, &info, frame.put()), swgfx::kOk);
    EXPECT_EQ(pixel_at(frame.get(), 25, 35), Pixel(kBlue));
    ASSERT_EQ(dup->ReleaseFrame(), swgfx::kOk);
}

// A host's own handler, put in after the platform layers' one, chaining to the one before it or not.
int g_host_errors = 0;
bool g_host_chains = false;
XErrorHandler g_before_host = nullptr;
int CountingHostHandler(::Display* dpy, XErrorEvent* event) {
    ++g_host_errors;
    return g_host_chains && g_before_host ? g_before_host(dpy, event) : 0;
}

TEST_F(X11DisplayTest, TheDisplayAndAWindowPresenterTurnTheirXErrorsIntoAnswers) {
    Window w = MakeWindow(10, 10, 16, 16, kWhite);
    void* const no_window = reinterpret_cast<void*>(uintptr_t(1));
    swgfx::HRESULT hr = swgfx::kOk;
    std::unique_ptr<swgfx::WindowPresenter> presenter(
        swgfx::WindowPresenter::Open(reinterpret_cast<void*>(uintptr_t(w)), &hr));
    ASSERT_TRUE(presenter) << swgfx::WindowPresenter::LastReason();
    std::vector<uint8_t> rgba(16 * 16 * 4, 0x80);
    EXPECT_TRUE(presenter->Put(rgba.data(), 16 * 4, 16, 16));

    for (bool chains : {false, true}) {
        g_host_errors = 0;
        g_host_chains = chains;
        g_before_host = XSetErrorHandler(CountingHostHandler);
        // Each layer's errors stay with that layer, whichever of them asked last...
        EXPECT_FALSE(fkdisplay::display().WindowExists(1));
        EXPECT_EQ(swgfx::WindowPresenter::Open(no_window, &hr), nullptr);
        EXPECT_EQ(hr, swgfx::kInvalidArg);
        EXPECT_NE(std::strstr(swgfx::WindowPresenter::LastReason(), "BadWindow"), nullptr)
            << swgfx::WindowPresenter::LastReason();
        EXPECT_TRUE(presenter->Put(rgba.data(), 16 * 4, 16, 16));
        EXPECT_FALSE(fkdisplay::display().WindowExists(1));
        EXPECT_EQ(g_host_errors, 0) << chains;
        // ...and the host's own reach the host's handler, once.
        XWindowAttributes attributes;
        XGetWindowAttributes(dpy_, 1, &attributes);
        XSync(dpy_, False);
        EXPECT_EQ(g_host_errors, 1) << chains;
        XSetErrorHandler(g_before_host);
    }

    // The window goes: the presenter says so, and the display answers for it without an error.
    XDestroyWindow(dpy_, w);
    windows_.clear();
    XSync(dpy_, False);
    EXPECT_FALSE(presenter->Put(rgba.data(), 16 * 4, 16, 16));
    EXPECT_NE(std::strstr(swgfx::WindowPresenter::LastReason(), "can no longer be drawn in"), nullptr);
    EXPECT_FALSE(fkdisplay::display().WindowExists(w));
}

}  // namespace
