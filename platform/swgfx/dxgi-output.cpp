// DXGI outputs and output duplication over the display layer: the adapter's outputs are the
// display's monitors, and a duplication follows one monitor through a display duplication.
#include <cstring>
#include <memory>

#include "display/display.h"
#include "failure-hook.h"
#include "swgfx/swgfx.h"

namespace swgfx {

namespace {

// These hooks are shared by every adapter and output. Whenever take() gives something other than
// kOk, the call returns that value.
FailureHook g_enum_outputs_failure;
FailureHook g_output_desc_failure;

}  // namespace

void InjectEnumOutputsFailure(HRESULT hr, int count) {
    g_enum_outputs_failure.set(hr, count);
}

void InjectOutputDescFailure(HRESULT hr, int count) {
    g_output_desc_failure.set(hr, count);
}

HRESULT Adapter::EnumOutputs(uint32_t index, Output** out) {
    if (!out)
        return kInvalidArg;
    // The monitor list is read again on every call, so the valid indexes follow the display as it
    // is now.
    const std::vector<fkdisplay::Monitor> monitors = fkdisplay::display().Monitors();
    // Out-of-range indexes return kNotFound before the hook is consulted, so an armed failure does
    // not cut short the loop that ends enumeration.
    if (index >= monitors.size())
        return kNotFound;
    const HRESULT injected = g_enum_outputs_failure.take();
    if (injected != kOk)
        return injected;
    const fkdisplay::Monitor& m = monitors[index];
    auto* output = new Output6;
    OutputDesc1& d = output->desc_;
    // At most size minus one bytes are copied, so a longer device name is cut short.
    std::strncpy(d.DeviceName, m.device_name.c_str(), sizeof d.DeviceName - 1);
    // The display's x, y, width and height become left, top, right and bottom: x 1920 with width
    // 2560 gives right 4480.
    d.DesktopCoordinates = Rect32{m.rect.x, m.rect.y, m.rect.x + m.rect.width, m.rect.y + m.rect.height};
    d.AttachedToDesktop = true;
    d.Monitor = m.handle;
    // An HDR monitor reports 10 bits with PQ on BT.2020; any other monitor reports 8 bits with
    // gamma 2.2 on BT.709.
    d.BitsPerColor = m.hdr ? 10 : 8;
    d.ColorSpace = m.hdr ? COLOR_SPACE_RGB_FULL_G2084_NONE_P2020 : COLOR_SPACE_RGB_FULL_G22_NONE_P709;
    *out = output;
    return kOk;
}

namespace {

// Both descriptions are copies of what enumeration found; the hook fails either.
template <typename Desc>
HRESULT CopyDesc(const OutputDesc1& from, Desc* desc) {
    // The null check comes before the hook, so a bad argument does not use up an injected failure.
    if (!desc)
        return kInvalidArg;
    const HRESULT injected = g_output_desc_failure.take();
    if (injected != kOk)
        return injected;
    *desc = from;
    return kOk;
}

}  // namespace

HRESULT Output::GetDesc(OutputDesc* desc) const {
    return CopyDesc(desc_, desc);
}

HRESULT Output6::GetDesc1(OutputDesc1* desc) const {
    return CopyDesc(desc_, desc);
}

// Every output the adapter makes is an Output6, so both queries always answer.
HRESULT QueryOutput1(Output* output, Output1** out) {
    if (!output || !out)
        return kInvalidArg;
    // The caller gets an added reference to the same object.
    output->AddRef();
    *out = static_cast<Output1*>(output);
    return kOk;
}

HRESULT QueryOutput6(Output* output, Output6** out) {
    if (!output || !out)
        return kInvalidArg;
    output->AddRef();
    *out = static_cast<Output6*>(output);
    return kOk;
}

HRESULT QueryTexture2D(Resource* resource, Texture2D** out) {
    if (!resource || !out)
        return kInvalidArg;
    // Buffers and other non-texture resources fail the cast and give kNoInterface rather than
    // kInvalidArg.
    auto* texture = dynamic_cast<Texture2D*>(resource);
    if (!texture)
        return kNoInterface;
    texture->AddRef();
    *out = texture;
    return kOk;
}

struct OutputDuplication::Source {
    std::unique_ptr<fkdisplay::Duplication> duplication;
};

OutputDuplication::~OutputDuplication() {
    // Deleting the holder also destroys the display duplication it owns.
    delete source_;
}

HRESULT Output1::DuplicateOutput(Device* device, OutputDuplication** out) {
    if (!device || !out)
        return kInvalidArg;
    std::unique_ptr<fkdisplay::Duplication> duplication;
    // Display statuses are mapped to results, and any status not listed becomes kFail.
    switch (fkdisplay::display().OpenDuplication(desc_.Monitor, &duplication)) {
    case fkdisplay::Status::kOk: break;
    case fkdisplay::Status::kUnsupported: return kUnsupported;
    case fkdisplay::Status::kAccessLost: return kAccessDenied;  // as during a secure desktop
    case fkdisplay::Status::kNotFound: return kNotFound;
    default: return kFail;
    }
    auto* result = new OutputDuplication;
    result->source_ = new OutputDuplication::Source{std::move(duplication)};
    // The device reference is kept because each acquired frame is built as a texture on it.
    result->device_ = Ref<Device>::Share(device);
    const fkdisplay::Rect rect = result->source_->duplication->rect();
    // The size is taken from the monitor rectangle when the duplication opens.
    result->desc_.Width = uint32_t(rect.width);
    result->desc_.Height = uint32_t(rect.height);
    *out = result;
    return kOk;
}

HRESULT OutputDuplication::AcquireNextFrame(uint32_t, OutduplFrameInfo* info, Resource** desktop) {
    if (!info || !desktop)
        return kInvalidArg;
    *info = OutduplFrameInfo();
    *desktop = nullptr;
    // Once lost_ is set, this method returns kAccessLost before it touches the display source.
    if (lost_)
        return kAccessLost;
    // Only one frame can be held at a time; ReleaseFrame must come before the next acquire.
    if (holding_)
        return kInvalidCall;
    fkdisplay::Image picture;
    switch (source_->duplication->Acquire(&picture)) {
    case fkdisplay::Status::kOk: break;
    // When the screen has not changed, kWaitTimeout is returned and no frame is held.
    case fkdisplay::Status::kNoChange: return kWaitTimeout;
    default: lost_ = true; return kAccessLost;
    }
    Texture2DDesc td;
    td.Width = uint32_t(picture.width);
    td.Height = uint32_t(picture.height);
    td.Format = FORMAT_B8G8R8A8_UNORM;
    td.BindFlags = BIND_RENDER_TARGET | BIND_SHADER_RESOURCE;
    // The display's BGRX pixels with the unused byte at 255 are B8G8R8A8 as they stand.
    SubresourceData initial;
    initial.pSysMem = picture.pixels.data();
    initial.SysMemPitch = uint32_t(picture.stride);
    Texture2D* texture = nullptr;
    // The texture copies the pixels, so the picture may go out of scope. The frame goes through
    // CreateTexture2D's checks and hook, so a stride below width times 4 is refused.
    const HRESULT hr = device_->CreateTexture2D(&td, &initial, &texture);
    // On failure holding_ stays false, so the caller may acquire again.
    if (hr < 0)
        return hr;
    // Both fields are set to 1 so that a returned frame always reads as new.
    info->LastPresentTime = 1;
    info->AccumulatedFrames = 1;
    holding_ = true;
    *desktop = texture;
    return kOk;
}

HRESULT OutputDuplication::ReleaseFrame() {
    if (!holding_)
        return kInvalidCall;
    holding_ = false;
    return kOk;
}

}  // namespace swgfx
