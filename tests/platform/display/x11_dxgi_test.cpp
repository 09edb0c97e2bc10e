// The software device's DXGI duplication over the X11 display: the desktop picture as a texture,
// then "wait time-out" until something is repainted.
#include "x11_fixture.h"
#include "swgfx.h"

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

}  // namespace
