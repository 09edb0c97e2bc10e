// The software device's DXGI outputs and output duplication on the synthetic display: outputs are
// the monitors, a duplication gives the monitor's picture as a B8G8R8A8 texture, "wait time-out"
// when nothing changed and "access lost" after a loss.
#include <gtest/gtest.h>

#include <cstring>

#include "display/display.h"
#include "swgfx/swgfx.h"
#include "display/display-synthetic.h"

namespace {

using namespace swgfx;
namespace sd = fkdisplay::synthetic;

constexpr fkdisplay::MonitorHandle kSdr = 0x3001;
constexpr fkdisplay::MonitorHandle kHdr = 0x3002;

class DxgiOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        sd::Reset();
        sd::RemoveAllMonitors();
        sd::MonitorSpec a;
        a.handle = kSdr;
        a.device_name = "\\\\.\\DISPLAY1";
        a.rect = fkdisplay::Rect{0, 0, 8, 4};
        a.fill = 0x00336699;
        sd::AddMonitor(a);
        sd::MonitorSpec b;
        b.handle = kHdr;
        b.device_name = "\\\\.\\DISPLAY2";
        b.rect = fkdisplay::Rect{-6, 2, 6, 3};
        b.hdr = true;
        sd::AddMonitor(b);
        ASSERT_EQ(CreateFactory1(factory_.put()), kOk);
        ASSERT_EQ(factory_->EnumAdapters1(0, adapter_.put()), kOk);
        ASSERT_EQ(CreateDevice(adapter_.get(), device_.put(), context_.put()), kOk);
    }
    void TearDown() override {
        InjectEnumOutputsFailure(kOk);
        InjectOutputDescFailure(kOk);
        sd::Reset();
    }

    Ref<OutputDuplication> Duplicate(uint32_t index, HRESULT* result = nullptr) {
        Ref<Output> output;
        EXPECT_EQ(adapter_->EnumOutputs(index, output.put()), kOk);
        Ref<Output1> output1;
        EXPECT_EQ(QueryOutput1(output.get(), output1.put()), kOk);
        Ref<OutputDuplication> dup;
        HRESULT hr = output1->DuplicateOutput(device_.get(), dup.put());
        if (result)
            *result = hr;
        else
            EXPECT_EQ(hr, kOk);
        return dup;
    }

    Ref<Factory> factory_;
    Ref<Adapter> adapter_;
    Ref<Device> device_;
    Ref<DeviceContext> context_;
};

TEST_F(DxgiOutputTest, OutputsAreTheMonitorsInOrder) {
    struct Case {
        uint32_t index;
        fkdisplay::MonitorHandle monitor;
        const char* name;
        Rect32 coords;
        ColorSpace space;
    } cases[] = {
        {0, kSdr, "\\\\.\\DISPLAY1", {0, 0, 8, 4}, COLOR_SPACE_RGB_FULL_G22_NONE_P709},
        {1, kHdr, "\\\\.\\DISPLAY2", {-6, 2, 0, 5}, COLOR_SPACE_RGB_FULL_G2084_NONE_P2020},
    };
    for (const Case& c : cases) {
        Ref<Output> output;
        ASSERT_EQ(adapter_->EnumOutputs(c.index, output.put()), kOk);
        OutputDesc desc;
        ASSERT_EQ(output->GetDesc(&desc), kOk);
        EXPECT_EQ(desc.Monitor, c.monitor);
        EXPECT_STREQ(desc.DeviceName, c.name);
        EXPECT_EQ(desc.DesktopCoordinates.left, c.coords.left);
        EXPECT_EQ(desc.DesktopCoordinates.top, c.coords.top);
        EXPECT_EQ(desc.DesktopCoordinates.right, c.coords.right);
        EXPECT_EQ(desc.DesktopCoordinates.bottom, c.coords.bottom);
        EXPECT_TRUE(desc.AttachedToDesktop);
        Ref<Output6> output6;
        ASSERT_EQ(QueryOutput6(output.get(), output6.put()), kOk);
        OutputDesc1 desc1;
        ASSERT_EQ(output6->GetDesc1(&desc1), kOk);
        EXPECT_EQ(desc1.ColorSpace, c.space);
        EXPECT_EQ(desc1.Monitor, c.monitor);
    }
    Ref<Output> past;
    EXPECT_EQ(adapter_->EnumOutputs(2, past.put()), kNotFound);
    EXPECT_FALSE(past);
}

TEST_F(DxgiOutputTest, InjectedEnumerationAndDescriptionFailures) {
    Ref<Output> output;
    InjectEnumOutputsFailure(kFail);
    EXPECT_EQ(adapter_->EnumOutputs(0, output.put()), kFail);
    // Past the last output the answer stays "not found", and the injection waits for a real one.
    InjectEnumOutputsFailure(kFail);
    EXPECT_EQ(adapter_->EnumOutputs(5, output.put()), kNotFound);
    EXPECT_EQ(adapter_->EnumOutputs(0, output.put()), kFail);
    ASSERT_EQ(adapter_->EnumOutputs(0, output.put()), kOk);
    InjectOutputDescFailure(kInvalidArg);
    OutputDesc desc;
    EXPECT_EQ(output->GetDesc(&desc), kInvalidArg);
    EXPECT_EQ(output->GetDesc(&desc), kOk);
}

TEST_F(DxgiOutputTest, AcquireGivesTheDesktopThenWaitTimeout) {
    Ref<OutputDuplication> dup = Duplicate(0);
    OutduplDesc dd;
    dup->GetDesc(&dd);
    EXPECT_EQ(dd.Width, 8u);
    EXPECT_EQ(dd.Height, 4u);

    OutduplFrameInfo info;
    Ref<Resource> resource;
    ASSERT_EQ(dup->AcquireNextFrame(0, &info, resource.put()), kOk);
    ASSERT_TRUE(resource);
    // A second acquisition before the release is a caller's mistake.
    Ref<Resource> early;
    EXPECT_EQ(dup->AcquireNextFrame(0, &info, early.put()), kInvalidCall);
    Ref<Texture2D> texture;
    ASSERT_EQ(QueryTexture2D(resource.get(), texture.put()), kOk);
    Texture2DDesc td;
    texture->GetDesc(&td);
    EXPECT_EQ(td.Format, FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(td.Width, 8u);
    EXPECT_EQ(td.Height, 4u);
    const uint8_t expected[4] = {0x99, 0x66, 0x33, 0xFF};
    EXPECT_EQ(std::memcmp(texture->row(3) + 7 * 4, expected, 4), 0);
    EXPECT_EQ(dup->ReleaseFrame(), kOk);
    EXPECT_EQ(dup->ReleaseFrame(), kInvalidCall);

    Ref<Resource> none;
    EXPECT_EQ(dup->AcquireNextFrame(0, &info, none.put()), kWaitTimeout);
    EXPECT_FALSE(none);
    EXPECT_EQ(info.LastPresentTime, 0);

    fkdisplay::Image picture = fkdisplay::Image::Filled(8, 4, 0x00000000);
    picture.Set(2, 1, 0x00ABCDEF);
    sd::SetMonitorPicture(kSdr, picture);
    Ref<Resource> changed;
    ASSERT_EQ(dup->AcquireNextFrame(0, &info, changed.put()), kOk);
    ASSERT_EQ(QueryTexture2D(changed.get(), texture.put()), kOk);
    const uint8_t pixel[4] = {0xEF, 0xCD, 0xAB, 0xFF};
    EXPECT_EQ(std::memcmp(texture->row(1) + 2 * 4, pixel, 4), 0);
    EXPECT_EQ(dup->ReleaseFrame(), kOk);
}

TEST_F(DxgiOutputTest, AccessLossNeedsANewDuplication) {
    Ref<OutputDuplication> dup = Duplicate(0);
    OutduplFrameInfo info;
    Ref<Resource> resource;
    ASSERT_EQ(dup->AcquireNextFrame(0, &info, resource.put()), kOk);
    ASSERT_EQ(dup->ReleaseFrame(), kOk);
    sd::LoseAccess(kSdr);
    EXPECT_EQ(dup->AcquireNextFrame(0, &info, resource.put()), kAccessLost);
    EXPECT_EQ(dup->AcquireNextFrame(0, &info, resource.put()), kAccessLost);
    Ref<OutputDuplication> again = Duplicate(0);
    EXPECT_EQ(again->AcquireNextFrame(0, &info, resource.put()), kOk);
}

TEST_F(DxgiOutputTest, DuplicateOutputAnswersFromTheDisplay) {
    struct Case {
        void (*script)();
        HRESULT result;
    } cases[] = {
        {[] { sd::SetDuplicationUnsupported(kSdr, true); }, kUnsupported},
        {[] { sd::SetAccessDenied(kSdr, true); }, kAccessDenied},
        {[] { sd::RemoveMonitor(kSdr); }, kNotFound},
    };
    for (const Case& c : cases) {
        SetUp();
        Ref<Output> output;
        ASSERT_EQ(adapter_->EnumOutputs(0, output.put()), kOk);
        c.script();
        Ref<Output1> output1;
        ASSERT_EQ(QueryOutput1(output.get(), output1.put()), kOk);
        Ref<OutputDuplication> dup;
        EXPECT_EQ(output1->DuplicateOutput(device_.get(), dup.put()), c.result);
        EXPECT_FALSE(dup);
    }
}

}  // namespace
