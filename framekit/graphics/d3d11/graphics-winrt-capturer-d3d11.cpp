#include "graphics/d3d11/graphics-winrt-capturer-d3d11.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "graphics/d3d11/graphics-device-d3d11.h"
#include "graphics/d3d11/graphics-texture-d3d11.h"
#include "graphics/graphics-exception.h"

namespace {

// The result code a failed capture start stands for, as the platform would give it.
int32_t StatusCode(fkdisplay::Status status) {
    switch (status) {
    case fkdisplay::Status::kNotFound: return fkhr::kInvalidArg;
    case fkdisplay::Status::kUnsupported: return fkhr::kUnsupported;
    default: return fkhr::kFail;
    }
}

swgfx::Texture2DDesc FrameDesc(uint32_t width, uint32_t height) {
    swgfx::Texture2DDesc desc;
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = swgfx::FORMAT_R8G8B8A8_UNORM;
    desc.SampleCount = 1;
    desc.SampleQuality = 0;
    desc.Usage = swgfx::USAGE_DEFAULT;
    desc.BindFlags = swgfx::BIND_SHADER_RESOURCE;
    desc.CPUAccessFlags = 0;
    desc.MiscFlags = 0;
    return desc;
}

// The picture on a pool surface of width x height, R8G8B8A8: its top-left part where it is
// larger, transparent beyond it where it is smaller.
std::vector<uint8_t> PoolSurface(const fkdisplay::Image& picture, uint32_t width, uint32_t height) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4, 0);
    const uint32_t w = std::min<uint32_t>(width, static_cast<uint32_t>(std::max(picture.width, 0)));
    const uint32_t h = std::min<uint32_t>(height, static_cast<uint32_t>(std::max(picture.height, 0)));
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* src = picture.pixels.data() + size_t(y) * picture.stride;
        uint8_t* dst = rgba.data() + size_t(y) * width * 4;
        for (uint32_t x = 0; x < w; ++x, src += 4, dst += 4) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            dst[3] = 255;
        }
    }
    return rgba;
}

}  // namespace

GraphicsWinrtCapturerD3D11::GraphicsWinrtCapturerD3D11(GraphicsDeviceD3D11* device, fkdisplay::WindowHandle target)
    : ObjectD3D11(device), target_(target) {}

GraphicsWinrtCapturerD3D11::~GraphicsWinrtCapturerD3D11() {
    detach_device();
}

bool GraphicsWinrtCapturerD3D11::IsSupported() {
    return fkdisplay::display().WholeWindowCaptureSupported();
}

void GraphicsWinrtCapturerD3D11::detach_device() {
    // Ended first and without the engine's locks: ending waits for a frame handler in progress,
    // which may be waiting for the device lock.
    // Once only: after the device's own destruction detached the capturer, the device is gone
    // and its lock with it.
    if (detached_.exchange(true))
        return;
    std::unique_ptr<fkdisplay::WindowCapture> capture;
    {
        ScopedLock<GraphicsDeviceD3D11> device_guard(*graphics_device());
        ScopedLock<GraphicsMutex> guard(capturer_lock_);
        initialised_ = true;
        capture = std::move(capture_);
    }
    capture.reset();
    ScopedLock<GraphicsDeviceD3D11> device_guard(*graphics_device());
    ScopedLock<GraphicsMutex> guard(capturer_lock_);
    last_frame_.reset();
}

void GraphicsWinrtCapturerD3D11::set_up() {
    try {
        fkdisplay::Display& display = fkdisplay::display();
        fkdisplay::Rect window;
        if (!display.WindowExists(target_) || !display.GetWindowRect(target_, &window))
            throw FK_HR_EXCEPTION(fkhr::kInvalidArg);
        if (!display.WholeWindowCaptureSupported())
            throw std::runtime_error("unsupport winrt");
        item_width_ = window.width;
        item_height_ = window.height;
        std::unique_ptr<fkdisplay::WindowCapture> capture;
        const fkdisplay::Status status = display.OpenWindowCapture(
            target_, [this](const fkdisplay::Image& picture) { on_frame(picture); }, [] {}, &capture);
        if (status != fkdisplay::Status::kOk)
            throw FK_HR_EXCEPTION(StatusCode(status));
        capture_ = std::move(capture);
    } catch (const std::exception& e) {
        fk_log(FK_LOG_WARNING, "init winrt capturer failed, %s", e.what());
    } catch (...) {
        fk_log(FK_LOG_WARNING, "init winrt capturer failed");
    }
}

void GraphicsWinrtCapturerD3D11::on_frame(const fkdisplay::Image& picture) {
    // The device lock first, as everywhere: the copy uses the immediate context that the render
    // thread draws with.
    ScopedLock<GraphicsDeviceD3D11> device_guard(*graphics_device());
    ScopedLock<GraphicsMutex> guard(capturer_lock_);
    if (detached_)
        return;
    const uint32_t width = static_cast<uint32_t>(std::max(item_width_, 0));
    const uint32_t height = static_cast<uint32_t>(std::max(item_height_, 0));
    try {
        const std::vector<uint8_t> pixels = PoolSurface(picture, width, height);
        swgfx::SubresourceData data;
        data.pSysMem = pixels.data();
        data.SysMemPitch = width * 4;
        const swgfx::Texture2DDesc desc = FrameDesc(width, height);
        swgfx::Ref<swgfx::Texture2D> surface;
        FK_THROW_IF_FAILED(device()->CreateTexture2D(&desc, &data, surface.put()));
        last_width_ = width;
        last_height_ = height;
        if (last_frame_ && (last_frame_->desc().Width != width || last_frame_->desc().Height != height))
            last_frame_.reset();
        if (!last_frame_)
            FK_THROW_IF_FAILED(device()->CreateTexture2D(&desc, nullptr, last_frame_.put()));
        context()->CopyResource(last_frame_.get(), surface.get());
    } catch (const std::exception& e) {
        // The previous last frame stays.
        fk_log(FK_LOG_ERROR, "%s\n", e.what());
    }
    // Made again at the content's size even after a failed copy (a window shrunk to nothing
    // must not keep the pool at a size no surface can have); its next pictures have that size.
    if (picture.width != item_width_ || picture.height != item_height_) {
        item_width_ = picture.width;
        item_height_ = picture.height;
        pool_recreations_.fetch_add(1);
    }
}

GraphicsTexture* GraphicsWinrtCapturerD3D11::get_last_frame() {
    if (detached_)
        return nullptr;
    GraphicsDeviceD3D11& dev = *graphics_device();
    ScopedLock<GraphicsDeviceD3D11> device_guard(dev);
    if (!initialised_) {
        initialised_ = true;
        set_up();
    }
    ScopedLock<GraphicsMutex> guard(capturer_lock_);
    if (!last_frame_)
        return nullptr;
    try {
        auto* texture = new GraphicsTextureD3D11(&dev, last_width_, last_height_, swgfx::BIND_SHADER_RESOURCE,
                                                 swgfx::FORMAT_R8G8B8A8_UNORM, 1);
        context()->CopyResource(texture->d3d_texture().get(), last_frame_.get());
        return texture;
    } catch (const std::exception& e) {
        fk_log(FK_LOG_ERROR, "%s\n", e.what());
    }
    return nullptr;
}
