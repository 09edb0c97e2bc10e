// DXGI of the software device: one adapter, and swap chains whose front buffer can be read.
#include <atomic>
#include <cstring>

#include "failure-hook.h"
#include "swgfx/swgfx.h"
#include "swgfx/x11-present.h"

namespace swgfx {

namespace {

FailureHook g_surface_failure;
FailureHook g_surface_map_failure;

}  // namespace

void InjectSurfaceFailure(HRESULT hr, int count) {
    g_surface_failure.set(hr, count);
}

void InjectSurfaceMapFailure(HRESULT hr, int count) {
    g_surface_map_failure.set(hr, count);
}

HRESULT QuerySurface(Texture2D* texture, Surface** out) {
    if (!texture || !out)
        return kInvalidArg;
    // The hook is checked before the texture's description, so it can fail even a texture that
    // would otherwise qualify.
    const HRESULT injected = g_surface_failure.take();
    if (injected != kOk)
        return injected;
    const Texture2DDesc& d = texture->desc();
    // Only staging textures with CPU read access can be viewed as surfaces.
    if (d.Usage != USAGE_STAGING || !(d.CPUAccessFlags & CPU_ACCESS_READ))
        return kNoInterface;
    auto* surface = new Surface;
    // The surface shares the texture, so the texture outlives the surface.
    surface->texture_ = Ref<Texture2D>::Share(texture);
    *out = surface;
    return kOk;
}

// desc must not be null.
void Surface::GetDesc(SurfaceDesc* desc) const {
    desc->Width = texture_->desc().Width;
    desc->Height = texture_->desc().Height;
    desc->Format = texture_->desc().Format;
}

HRESULT Surface::Map(MappedRect* mapped, uint32_t flags) {
    if (!mapped || !(flags & DXGI_MAP_READ))
        return kInvalidArg;
    const HRESULT injected = g_surface_map_failure.take();
    if (injected != kOk)
        return injected;
    // Mapping copies nothing: pBits points straight at the texture's packed rows, and Pitch is its
    // row size.
    mapped->pBits = texture_->row(0);
    mapped->Pitch = static_cast<int32_t>(texture_->pitch());
    return kOk;
}

HRESULT Surface::Unmap() {
    return kOk;
}

HRESULT CreateFactory1(Factory** out) {
    if (!out)
        return kInvalidArg;
    *out = new Factory;
    return kOk;
}

HRESULT Factory::EnumAdapters1(uint32_t index, Adapter** out) {
    if (!out)
        return kInvalidArg;
    // There is exactly one adapter, and each call allocates a new one.
    if (index != 0)
        return kNotFound;
    *out = new Adapter;
    return kOk;
}

HRESULT Factory::CreateSwapChain(Device* device, const SwapChainDesc* desc, SwapChain** out) {
    if (!device || !desc || !out)
        return kInvalidArg;
    auto* chain = new SwapChain;
    HRESULT hr = chain->Make(device, *desc);
    if (hr < 0) {
        // A chain that fails to build is released, so the caller never gets a half-made chain.
        chain->Release();
        return hr;
    }
    *out = chain;
    return kOk;
}

SwapChain::~SwapChain() {
    delete presenter_;
}

HRESULT SwapChain::Make(Device* device, const SwapChainDesc& desc) {
    // A window is optional. Without one, Present only fills the front copy that ReadFront returns.
    if (desc.OutputWindow) {
        HRESULT hr = kFail;
        presenter_ = WindowPresenter::Open(desc.OutputWindow, &hr);
        if (!presenter_)
            return hr < 0 ? hr : kFail;
    }
    // The device and desc_ must be set before ResizeBuffers, which creates the texture through
    // device_ and reads the format and sample count from desc_.
    device_ = Ref<Device>::Share(device);
    desc_ = desc;
    return ResizeBuffers(desc.BufferCount, desc.Width, desc.Height, desc.Format, 0);
}

HRESULT SwapChain::GetBuffer(uint32_t index, Texture2D** out) {
    // Only buffer 0 exists, whatever BufferCount says.
    if (index != 0 || !out || !back_)
        return kInvalidArg;
    back_->AddRef();
    *out = back_.get();
    return kOk;
}

HRESULT SwapChain::ResizeBuffers(uint32_t count, uint32_t width, uint32_t height, Format format, uint32_t) {
    Texture2DDesc td;
    td.Width = width;
    td.Height = height;
    // FORMAT_UNKNOWN keeps the current format.
    td.Format = format == FORMAT_UNKNOWN ? desc_.Format : format;
    td.SampleCount = desc_.SampleCount;
    td.BindFlags = BIND_RENDER_TARGET | BIND_SHADER_RESOURCE;
    Ref<Texture2D> back;
    HRESULT hr = device_->CreateTexture2D(&td, nullptr, back.put());
    if (hr < 0)
        return hr;
    // The back buffer and desc_ are replaced only after the new texture exists, so a failed resize
    // leaves the chain as it was. A count of 0 keeps BufferCount.
    back_ = back;
    desc_.Width = width;
    desc_.Height = height;
    desc_.Format = td.Format;
    if (count)
        desc_.BufferCount = count;
    return kOk;
}

HRESULT SwapChain::Present(uint32_t, uint32_t) {
    // The lock makes a ReadFront on another thread see either the old frame or the new one in
    // full.
    std::lock_guard<std::mutex> guard(front_lock_);
    front_pitch_ = back_->pitch();
    // The front copy is made before the window is updated, so ReadFront returns this frame even
    // when Put fails and kInvalidCall is returned.
    front_.assign(back_->row(0), back_->row(0) + size_t(front_pitch_) * back_->desc().Height);
    if (presenter_ && !presenter_->Put(front_.data(), front_pitch_, back_->desc().Width, back_->desc().Height))
        return kInvalidCall;
    return kOk;
}

const char* LastWindowError() {
    return WindowPresenter::LastReason();
}

std::vector<uint8_t> SwapChain::ReadFront(uint32_t* pitch) const {
    std::lock_guard<std::mutex> guard(front_lock_);
    if (pitch)
        *pitch = front_pitch_;
    // A copy is returned; it is empty until the first Present.
    return front_;
}

}  // namespace swgfx
