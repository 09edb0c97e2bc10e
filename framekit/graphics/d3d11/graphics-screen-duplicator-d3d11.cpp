/*
 * Captures one monitor's desktop as a device texture by duplicating the adapter output that shows
 * that monitor. The constructor calls open under the device lock. Each capture also holds the
 * lock, reopens the duplication when there is none, takes the newest frame without waiting and
 * copies it into a new texture of the frame's size and format. CheckMonitorHdr is separate from
 * all of this: it makes its own factory and walks every adapter, so it needs no device.
 */
#include "graphics/d3d11/graphics-screen-duplicator-d3d11.h"

#include <new>

#include "graphics/d3d11/graphics-device-d3d11.h"
#include "graphics/d3d11/graphics-texture-d3d11.h"
#include "graphics/graphics-exception.h"

namespace {

// The search steps over outputs whose enumeration fails for a passing reason; an adapter that
// fails every index but never answers "not found" must not hold the render thread for ever.
constexpr uint32_t kMaxOutputs = 64;

// Statuses for the plug-in: the monitor cannot be duplicated at all, or not opened now.
constexpr int kFailureUnsupported = 1;
constexpr int kFailureNotOpened = 256;

}  // namespace

GraphicsScreenDuplicatorD3D11::GraphicsScreenDuplicatorD3D11(GraphicsDeviceD3D11* device, swgfx::MonitorHandle monitor)
    : ObjectD3D11(device), monitor_(monitor) {
    ScopedLock<GraphicsDeviceD3D11> guard(*device);
    // The result of open is not checked here: a failure leaves duplication_ empty, and every
    // capture tries to open again.
    open();
}

GraphicsScreenDuplicatorD3D11::~GraphicsScreenDuplicatorD3D11() {
    ScopedLock<GraphicsDeviceD3D11> guard(*graphics_device());
    duplication_.reset();
}

// Gives kNotFound when the outputs run out without a match, and the Output1 or DuplicateOutput
// status for the matching output.
swgfx::HRESULT GraphicsScreenDuplicatorD3D11::open() {
    swgfx::HRESULT hr = swgfx::kNotFound;
    for (uint32_t i = 0; i < kMaxOutputs; ++i) {
        swgfx::Ref<swgfx::Output> output;
        hr = adapter()->EnumOutputs(i, output.put());
        // kNotFound past the last index ends the search; any other failure only skips that index.
        if (hr == swgfx::kNotFound) {
            fk_log(FK_LOG_ERROR, "device_duplicator_get_monitor_index: Failed to get desc (%08lX)",
                   static_cast<unsigned long>(static_cast<uint32_t>(hr)));
            return hr;
        }
        if (hr < 0)
            continue;
        swgfx::OutputDesc desc;
        hr = output->GetDesc(&desc);
        if (hr < 0) {
            fk_log(FK_LOG_ERROR, "IDXGIOutput::GetDesc Failed (%08lX)",
                   static_cast<unsigned long>(static_cast<uint32_t>(hr)));
            continue;
        }
        if (desc.Monitor != monitor_)
            continue;
        swgfx::Ref<swgfx::Output1> output1;
        hr = swgfx::QueryOutput1(output.get(), output1.put());
        if (hr < 0) {
            fk_log(FK_LOG_WARNING, "InitDuplicator: QueryInterface IDXGIOutput1 failed, 0x%08X",
                   static_cast<unsigned>(hr));
            return hr;
        }
        // The previous duplication is dropped before a new one is made for the same output.
        duplication_.reset();
        hr = output1->DuplicateOutput(device(), duplication_.put());
        if (hr < 0) {
            fk_log(FK_LOG_WARNING, "InitDuplicator: DuplicateOutput failed, 0x%08X", static_cast<unsigned>(hr));
            duplication_.reset();
        }
        return hr;
    }
    // After kMaxOutputs indices, gives the last failure, or kNotFound when the last index was a
    // readable output of another monitor.
    return hr < 0 ? hr : swgfx::kNotFound;
}

GraphicsTexture* GraphicsScreenDuplicatorD3D11::capture(int* failure) {
    GraphicsDeviceD3D11& dev = *graphics_device();
    ScopedLock<GraphicsDeviceD3D11> guard(dev);
    if (!duplication_) {
        const swgfx::HRESULT hr = open();
        if (hr < 0 || !duplication_) {
            if (failure)
                *failure = hr == swgfx::kUnsupported ? kFailureUnsupported : kFailureNotOpened;
            duplication_.reset();
            return nullptr;
        }
    }

    swgfx::OutduplFrameInfo info;
    swgfx::Ref<swgfx::Resource> resource;
    // A timeout of 0 returns at once; kWaitTimeout means no new frame and keeps the duplication
    // open.
    const swgfx::HRESULT hr = duplication_->AcquireNextFrame(0, &info, resource.put());
    if (hr < 0 && hr != swgfx::kWaitTimeout) {
        // Lost (a mode change, a secure desktop) or failed: opened again at the next capture.
        duplication_.reset();
        return nullptr;
    }
    // With no frame resource (as on a timeout) the result is null and the duplication stays open
    // for the next capture.
    if (!resource)
        return nullptr;

    GraphicsTextureD3D11* texture = nullptr;
    swgfx::Ref<swgfx::Texture2D> desktop;
    if (swgfx::QueryTexture2D(resource.get(), desktop.put()) >= 0) {
        const swgfx::Texture2DDesc desc = desktop->desc();
        // Running out of memory ends the process; any other exception is logged and gives a null
        // picture.
        try {
            texture =
                new GraphicsTextureD3D11(&dev, desc.Width, desc.Height, swgfx::BIND_SHADER_RESOURCE, desc.Format, 1);
            context()->CopyResource(texture->d3d_texture().get(), desktop.get());
        } catch (const std::bad_alloc&) {
            fk_crash("Create D3D11 Texture, Out of Memory");
        } catch (const std::exception& e) {
            fk_log(FK_LOG_INFO, "%s", e.what());
            texture = nullptr;
        }
    }
    // The duplication's own surface goes back before the picture leaves.
    duplication_->ReleaseFrame();
    return texture;
}

// True only when the last matching output found, across all adapters, reports the G2084 P2020
// colour space; false when the factory cannot be made or no output matches.
bool GraphicsScreenDuplicatorD3D11::CheckMonitorHdr(swgfx::MonitorHandle monitor) {
    swgfx::Ref<swgfx::Factory> factory;
    if (swgfx::CreateFactory1(factory.put()) < 0)
        return false;
    bool hdr = false;
    for (uint32_t a = 0;; ++a) {
        swgfx::Ref<swgfx::Adapter> adapter;
        if (factory->EnumAdapters1(a, adapter.put()) < 0)
            break;
        // Stops at this adapter's last output; outputs without Output6 or a readable description
        // are skipped.
        for (uint32_t i = 0; i < kMaxOutputs; ++i) {
            swgfx::Ref<swgfx::Output> output;
            const swgfx::HRESULT hr = adapter->EnumOutputs(i, output.put());
            if (hr == swgfx::kNotFound)
                break;
            swgfx::Ref<swgfx::Output6> output6;
            if (hr < 0 || swgfx::QueryOutput6(output.get(), output6.put()) < 0)
                continue;
            swgfx::OutputDesc1 desc;
            if (output6->GetDesc1(&desc) < 0 || desc.Monitor != monitor)
                continue;
            // A later adapter showing the same monitor has the last word.
            hdr = desc.ColorSpace == swgfx::COLOR_SPACE_RGB_FULL_G2084_NONE_P2020;
            break;
        }
    }
    return hdr;
}
