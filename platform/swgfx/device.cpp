// Resource creation of the software device, with the argument checks the engine depends on.
#include <cstring>

#include "swgfx/swgfx.h"

namespace swgfx {

namespace {

// Bytes per texel of the formats a texture can have; 0 for any other format.
uint32_t TexelSize(Format format) {
    // Returning 0 is how CreateTexture2D tells an unsupported format apart, so only the six
    // formats listed here can back a texture.
    switch (format) {
    case FORMAT_R8G8B8A8_UNORM:
    case FORMAT_B8G8R8A8_UNORM:
    case FORMAT_B8G8R8X8_UNORM:
    case FORMAT_D32_FLOAT: return 4;
    case FORMAT_R8G8_UNORM: return 2;
    case FORMAT_R8_UNORM: return 1;
    default: return 0;
    }
}

// Constant buffers are read in 16-byte registers, at most 4096 of them.
constexpr uint32_t kConstantRegister = 16;
// 4096 registers of 16 bytes each give this 65536-byte cap.
constexpr uint32_t kMaxConstantBytes = 65536;

// Gives a new object to the caller. With a null out pointer, all argument checks have already
// passed, so the object is released and kFalse reports that the arguments would have been
// accepted.
template <typename T>
HRESULT Hand(T* object, T** out) {
    if (!out) {
        object->Release();
        return kFalse;
    }
    *out = object;
    return kOk;
}

}  // namespace

// The device keeps the context reference made here and drops it in the destructor;
// GetImmediateContext hands out extra references.
Device::Device() : context_(new DeviceContext) {}

Device::~Device() {
    context_->Release();
}

// Passing kOk disarms the hook. Any other hr makes the next count texture creations that pass
// their argument checks return hr; with count 2, two calls fail and the third succeeds.
void Device::InjectTextureFailure(HRESULT hr, int count) {
    fail_hr_ = hr;
    fail_count_ = hr == kOk ? 0 : count;
}

HRESULT Device::CreateTexture2D(const Texture2DDesc* desc, const SubresourceData* initial, Texture2D** out) {
    // MipLevels 0 is accepted along with 1, and it is stored as 1 further down.
    if (!desc || desc->Width == 0 || desc->Height == 0 || desc->ArraySize != 1 || desc->MipLevels > 1)
        return kInvalidArg;
    // One sample per pixel only: callers that ask for more fall back to 1, and resolve is a copy.
    if (desc->SampleCount != 1 || desc->SampleQuality != 0)
        return kInvalidArg;
    uint32_t texel = TexelSize(desc->Format);
    if (texel == 0)
        return kInvalidArg;
    // A depth format needs the depth-stencil bind flag and that flag needs a depth format. D32
    // bound only as a render target is refused, and so is R8G8B8A8 bound as depth.
    if ((desc->Format == FORMAT_D32_FLOAT) != ((desc->BindFlags & BIND_DEPTH_STENCIL) != 0))
        return kInvalidArg;
    if (desc->Width > 16384 || desc->Height > 16384)
        return kInvalidArg;
    // A source row must hold at least one full texel row: a 100-wide R8G8B8A8 texture needs a
    // pitch of 400 or more. Wider pitches are allowed and their padding is skipped.
    if (initial && initial->pSysMem && initial->SysMemPitch < desc->Width * texel)
        return kInvalidArg;
    // The hook is checked only after every argument test, so bad arguments still give kInvalidArg.
    // fetch_sub returns the count before the decrement, so a call fails only when the count it
    // took was still positive. Racing callers can push the counter below zero without causing
    // extra failures.
    if (fail_count_.load() > 0 && fail_count_.fetch_sub(1) > 0)
        return fail_hr_.load();

    auto* texture = new Texture2D;
    texture->desc_ = *desc;
    texture->desc_.MipLevels = 1;
    texture->texel_size_ = texel;
    // Storage is packed with no row padding. A 640x480 four-byte texture gets a pitch of 2560 and
    // 1228800 zeroed bytes.
    texture->pitch_ = desc->Width * texel;
    texture->data_.assign(size_t(texture->pitch_) * desc->Height, 0);
    if (initial && initial->pSysMem) {
        const auto* src = static_cast<const uint8_t*>(initial->pSysMem);
        // Rows are copied one at a time because the source pitch may be larger than pitch_; only
        // pitch_ bytes of each source row are read.
        for (uint32_t y = 0; y < desc->Height; ++y)
            memcpy(texture->row(y), src + size_t(y) * initial->SysMemPitch, texture->pitch_);
    }
    return Hand(texture, out);
}

HRESULT Device::CreateBuffer(const BufferDesc* desc, const SubresourceData* initial, Buffer** out) {
    if (!desc || desc->ByteWidth == 0)
        return kInvalidArg;
    if (desc->BindFlags & BIND_CONSTANT_BUFFER) {
        // With constant binding, the size must be whole registers within the cap: 100 bytes is
        // refused, while 112 and 65536 pass.
        if (desc->ByteWidth % kConstantRegister != 0 || desc->ByteWidth > kMaxConstantBytes)
            return kInvalidArg;
    }
    // A dynamic buffer must allow CPU writes.
    if (desc->Usage == USAGE_DYNAMIC && !(desc->CPUAccessFlags & CPU_ACCESS_WRITE))
        return kInvalidArg;
    auto* buffer = new Buffer;
    buffer->desc_ = *desc;
    buffer->data_.assign(desc->ByteWidth, 0);
    if (initial && initial->pSysMem)
        memcpy(buffer->data_.data(), initial->pSysMem, desc->ByteWidth);
    return Hand(buffer, out);
}

namespace {

template <typename View>
HRESULT MakeView(Resource* resource, uint32_t needed_bind, View** out) {
    // Views exist only over 2D textures that carry the matching bind flag; buffers fail the cast
    // and get kInvalidArg.
    auto* texture = dynamic_cast<Texture2D*>(resource);
    if (!texture || !(texture->desc().BindFlags & needed_bind))
        return kInvalidArg;
    auto* view = new View;
    view->Attach(texture);
    return Hand(view, out);
}

}  // namespace

HRESULT Device::CreateShaderResourceView(Resource* resource, const Format* format, ShaderResourceView** out) {
    return MakeView(resource, BIND_SHADER_RESOURCE, out);
}

HRESULT Device::CreateRenderTargetView(Resource* resource, const Format* format, RenderTargetView** out) {
    return MakeView(resource, BIND_RENDER_TARGET, out);
}

HRESULT Device::CreateDepthStencilView(Resource* resource, const Format* format, DepthStencilView** out) {
    return MakeView(resource, BIND_DEPTH_STENCIL, out);
}

HRESULT Device::CreateDepthStencilState(const DepthStencilDesc* desc, DepthStencilState** out) {
    // Stencil is never accepted. With depth testing on, only LESS passes; with depth off,
    // DepthFunc is not checked.
    if (!desc || desc->StencilEnable || (desc->DepthEnable && desc->DepthFunc != COMPARISON_LESS))
        return kInvalidArg;
    auto* state = new DepthStencilState;
    state->desc = *desc;
    return Hand(state, out);
}

HRESULT Device::CreateBlendState(const BlendDesc* desc, BlendState** out) {
    if (!desc)
        return kInvalidArg;
    // The one blend the engine uses: colour source alpha over inverse source alpha, alpha one
    // plus one. Any other equation would be drawn wrongly, so it is refused.
    const RenderTargetBlendDesc& rt = desc->RenderTarget[0];
    // Only the first render target is checked, and only when blending is enabled, so a disabled
    // blend passes whatever its factors are.
    if (rt.BlendEnable &&
        (rt.SrcBlend != BLEND_SRC_ALPHA || rt.DestBlend != BLEND_INV_SRC_ALPHA || rt.BlendOpColor != BLEND_OP_ADD ||
         rt.SrcBlendAlpha != BLEND_ONE || rt.DestBlendAlpha != BLEND_ONE || rt.BlendOpAlpha != BLEND_OP_ADD))
        return kInvalidArg;
    auto* state = new BlendState;
    state->desc = *desc;
    return Hand(state, out);
}

HRESULT Device::CreateSamplerState(const SamplerDesc* desc, SamplerState** out) {
    // Only trilinear filtering with clamp on all three axes is accepted.
    if (!desc || desc->Filter != FILTER_MIN_MAG_MIP_LINEAR || desc->AddressU != ADDRESS_CLAMP ||
        desc->AddressV != ADDRESS_CLAMP || desc->AddressW != ADDRESS_CLAMP)
        return kInvalidArg;
    auto* state = new SamplerState;
    state->desc = *desc;
    return Hand(state, out);
}

HRESULT Device::CreateInputLayout(const InputElementDesc* elements, uint32_t count, const void* bytecode, size_t length,
                                  InputLayout** out) {
    if (!elements || count == 0 || !bytecode || length == 0)
        return kInvalidArg;
    auto* layout = new InputLayout;
    for (uint32_t i = 0; i < count; ++i) {
        const InputElementDesc& e = elements[i];
        // Every element must use slot 0, semantic index 0 and a non-null name. The layout has
        // already been allocated, so each refusal releases it first.
        if (e.InputSlot != 0 || e.SemanticIndex != 0 || !e.SemanticName) {
            layout->Release();
            return kInvalidArg;
        }
        // Only a float3 POSITION or a float2 TEXCOORD is recognised. A repeated semantic
        // overwrites the earlier offset.
        if (strcmp(e.SemanticName, "POSITION") == 0 && e.Format == FORMAT_R32G32B32_FLOAT) {
            layout->position_offset = static_cast<int32_t>(e.AlignedByteOffset);
        } else if (strcmp(e.SemanticName, "TEXCOORD") == 0 && e.Format == FORMAT_R32G32_FLOAT) {
            layout->texcoord_offset = static_cast<int32_t>(e.AlignedByteOffset);
        } else {
            layout->Release();
            return kInvalidArg;
        }
    }
    // A layout is refused when position_offset is negative, so it cannot be built without a usable
    // position offset.
    if (layout->position_offset < 0) {
        layout->Release();
        return kInvalidArg;
    }
    return Hand(layout, out);
}

namespace {

// The compiled code names its effect; an effect of the other stage is refused.
template <typename Shader>
HRESULT MakeShader(const void* bytecode, size_t length, Stage stage, Shader** out) {
    // The bytecode is read as a string of exactly length bytes and used as the effect's name; null
    // or empty bytecode finds no effect.
    const Effect* effect =
        bytecode && length ? FindEffect(std::string(static_cast<const char*>(bytecode), length)) : nullptr;
    if (!effect || effect->stage != stage)
        return kInvalidArg;
    auto* shader = new Shader;
    shader->effect = effect;
    return Hand(shader, out);
}

}  // namespace

HRESULT Device::CreateVertexShader(const void* bytecode, size_t length, VertexShader** out) {
    return MakeShader(bytecode, length, Stage::kVertex, out);
}

HRESULT Device::CreatePixelShader(const void* bytecode, size_t length, PixelShader** out) {
    return MakeShader(bytecode, length, Stage::kPixel, out);
}

HRESULT Device::CreateQuery(QueryType type, Query** out) {
    // Only event queries can be created.
    if (type != QUERY_EVENT)
        return kInvalidArg;
    return Hand(new Query, out);
}

HRESULT Device::CheckFormatSupport(Format format, uint32_t* support) {
    if (!support)
        return kInvalidArg;
    switch (format) {
    case FORMAT_R8G8B8A8_UNORM:
    case FORMAT_B8G8R8A8_UNORM:
    case FORMAT_B8G8R8X8_UNORM:
    case FORMAT_R8_UNORM:
    // These formats can be used as 2D textures and as render targets.
    case FORMAT_R8G8_UNORM: *support = FORMAT_SUPPORT_TEXTURE2D | FORMAT_SUPPORT_RENDER_TARGET; return kOk;
    case FORMAT_NV12:
        // The NV12 conversion renders its planes into R8 and R8G8 targets.
        *support = FORMAT_SUPPORT_TEXTURE2D | FORMAT_SUPPORT_RENDER_TARGET;
        return kOk;
    // Depth is reported as texture-only, with no render-target support.
    case FORMAT_D32_FLOAT: *support = FORMAT_SUPPORT_TEXTURE2D; return kOk;
    // An unknown format clears *support before kInvalidArg is returned, so the caller never reads
    // a stale value.
    default: *support = 0; return kInvalidArg;
    }
}

void Device::GetImmediateContext(DeviceContext** out) {
    // Each call adds a reference that the caller must release.
    context_->AddRef();
    *out = context_;
}

HRESULT CreateDevice(Adapter* /*adapter*/, Device** device, DeviceContext** context) {
    if (!device)
        return kInvalidArg;
    // Each call makes a new device with its own context. The context is handed out only when asked
    // for, but the device pointer is required.
    auto* made = new Device;
    if (context)
        made->GetImmediateContext(context);
    *device = made;
    return kOk;
}

}  // namespace swgfx
