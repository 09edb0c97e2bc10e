#include "graphics/d3d11/graphics-filter-d3d11.h"

#include <cstring>

#include "graphics/d3d11/bindable/unit-quad-d3d11.h"
#include "graphics/d3d11/graphics-device-d3d11.h"
#include "graphics/d3d11/graphics-texture-d3d11.h"

GraphicsFilterD3D11::GraphicsFilterD3D11(GraphicsDeviceD3D11* device, std::string name)
    : DrawableObjectD3D11(device), name_(std::move(name)) {
    ScopedLock<GraphicsDeviceD3D11> guard(*device);
    // No constant buffer among them: apply makes one of the host's bytes each time.
    AddUnitQuad(*this, device, true);
}

GraphicsFilterD3D11::~GraphicsFilterD3D11() {
    target_.reset();
    GraphicsCountObject::Release(&output_);
}

fkmath::Matrix GraphicsFilterD3D11::transform() {
    if (!output_)
        return fkmath::Identity();
    const swgfx::Texture2DDesc desc = output_->description();
    return fkmath::Scaling(static_cast<float>(desc.Width), static_cast<float>(desc.Height), 1);
}

GraphicsTexture* GraphicsFilterD3D11::apply(GraphicsTexture* input) {
    auto* source = dynamic_cast<GraphicsTextureD3D11*>(input);
    if (!source)
        return nullptr;
    GraphicsDeviceD3D11& dev = *graphics_device();
    ScopedLock<GraphicsDeviceD3D11> guard(dev);
    const swgfx::Texture2DDesc in = source->description();
    if (!output_ || !target_ || output_->description().Width != in.Width ||
        output_->description().Height != in.Height) {
        auto* output =
            new GraphicsTextureD3D11(&dev, in.Width, in.Height, swgfx::BIND_SHADER_RESOURCE | swgfx::BIND_RENDER_TARGET,
                                     swgfx::FORMAT_R8G8B8A8_UNORM, 1);
        output->AddRef();
        std::unique_ptr<RenderTargetD3D11> target;
        try {
            target = std::make_unique<RenderTargetD3D11>(&dev, output->d3d_texture().get());
        } catch (...) {
            GraphicsCountObject::Release(&output);
            throw;
        }
        GraphicsCountObject::Release(&output_);
        output_ = output;
        target_ = std::move(target);
    }

    {
        // The pass leaves the calling thread's state as it found it (a pass of its own on this
        // thread stays bound); other threads keep their own state throughout.
        ContextStateGuard keep_state(context());
        push_transform(fkmath::CanvasProjection(static_cast<float>(in.Width), static_cast<float>(in.Height)));
        const float clear[4] = {0, 0, 0, 0};
        target_->Bind();
        target_->clear(clear);
        if (bind_pipeline(name_)) {
            source->bind(0);
            draw_with_constants();
        }
        pop_transform();
        context()->ClearState();
    }
    return output_;
}

// A constant buffer the device refuses (a size that is not a multiple of 16, or above 65,536
// bytes) or cannot fill leaves the output cleared, fully transparent.
void GraphicsFilterD3D11::draw_with_constants() {
    swgfx::Ref<swgfx::Buffer> buffer;
    {
        ScopedLock<GraphicsMutex> bytes_guard(constants_lock_);
        if (!constants_.empty()) {
            swgfx::BufferDesc desc;
            desc.ByteWidth = static_cast<uint32_t>(constants_.size());
            desc.Usage = swgfx::USAGE_DYNAMIC;
            desc.BindFlags = swgfx::BIND_CONSTANT_BUFFER;
            desc.CPUAccessFlags = swgfx::CPU_ACCESS_WRITE;
            if (device()->CreateBuffer(&desc, nullptr, buffer.put()) < 0)
                return;
            swgfx::MappedSubresource mapped;
            if (context()->Map(buffer.get(), 0, swgfx::MAP_WRITE_DISCARD, 0, &mapped) < 0)
                return;
            memcpy(mapped.pData, constants_.data(), constants_.size());
            context()->Unmap(buffer.get(), 0);
        }
    }
    swgfx::Buffer* buffers[] = {buffer.get()};
    context()->PSSetConstantBuffers(0, 1, buffers);
    draw_bindables();
}
