#include "graphics/d3d11/graphics-trans-item-d3d11.h"

#include <cstring>

#include "graphics/d3d11/bindable/unit-quad-d3d11.h"
#include "graphics/d3d11/graphics-device-d3d11.h"
#include "graphics/d3d11/graphics-texture-d3d11.h"

namespace {

const float kTransparent[4] = {0, 0, 0, 0};

}  // namespace

GraphicsTransItemD3D11::GraphicsTransItemD3D11(GraphicsDeviceD3D11* device, uint32_t width, uint32_t height)
    : GraphicsTransItem(static_cast<float>(width), static_cast<float>(height)), DrawableObjectD3D11(device) {
    // The buffers and targets need only the device, not the context; the textures take the
    // device lock themselves while they are made.
    AddUnitQuad(*this, device, true);
    auto constants = std::make_unique<PixelConstantBuffer<PCBuffer>>(
        device, PCBuffer{0.0f, this->width / this->height, {0.0f, 0.0f}});
    constants_ = constants.get();
    add_bindable(std::move(constants));
    try {
        make_picture(width, height, &from_texture_, &from_target_);
        make_picture(width, height, &to_texture_, &to_target_);
    } catch (...) {
        release_pictures();
        throw;
    }
}

GraphicsTransItemD3D11::~GraphicsTransItemD3D11() {
    release_pictures();
}

void GraphicsTransItemD3D11::make_picture(uint32_t width, uint32_t height, GraphicsTextureD3D11** texture,
                                          std::unique_ptr<RenderTargetD3D11>* target) {
    auto* made = new GraphicsTextureD3D11(graphics_device(), width, height,
                                          swgfx::BIND_SHADER_RESOURCE | swgfx::BIND_RENDER_TARGET,
                                          swgfx::FORMAT_R8G8B8A8_UNORM, 1);
    made->AddRef();
    *texture = made;
    *target = std::make_unique<RenderTargetD3D11>(graphics_device(), made->d3d_texture().get());
}

void GraphicsTransItemD3D11::release_pictures() {
    ScopedLock<GraphicsDeviceD3D11> guard(*graphics_device());
    from_target_.reset();
    GraphicsCountObject::Release(&from_texture_);
    to_target_.reset();
    GraphicsCountObject::Release(&to_texture_);
}

void GraphicsTransItemD3D11::render_into(RenderTargetD3D11& target, GraphicsItem* item) {
    {
        ScopedLock<GraphicsDeviceD3D11> guard(*graphics_device());
        target.Bind();
        target.clear(kTransparent);
    }
    // Not under the device lock: a textured item takes its texture lock before the device lock.
    if (item)
        item->draw();
}

void GraphicsTransItemD3D11::tick() {
    GraphicsTransItem::tick();
    ScopedLock<GraphicsMutex> guard(attach_lock_);
    // The tick runs between the passes of the scene on this thread; its state is put back after.
    ContextStateGuard keep_state(context());
    // The items are drawn in the transition's own frame at its current size; the targets keep
    // the creation size, so a resized transition stretches this frame onto them.
    push_transform(fkmath::CanvasProjection(width, height));
    try {
        render_into(*from_target_, from_);
        render_into(*to_target_, to_);
    } catch (...) {
        pop_transform();
        throw;
    }
    pop_transform();
}

void GraphicsTransItemD3D11::draw() {
    if (!from_texture_ || !to_texture_)
        return;
    std::string name = trans_name();
    if (name.empty())
        name = kDefaultName;
    ScopedLock<GraphicsDeviceD3D11> guard(*graphics_device());
    // A name the host supplied no pipeline for draws nothing; the pictures are still rendered.
    if (!bind_pipeline(name))
        return;
    constants_->update(PCBuffer{progress, width / height, {0.0f, 0.0f}});
    from_texture_->bind(0);
    to_texture_->bind(1);
    draw_bindables();
}

fkmath::Matrix GraphicsTransItemD3D11::transform() {
    return fkmath::Scaling(width, height, 1) * fkmath::Translation(x, y, 90 - z_value);
}

GraphicsTransItemD3D11::PCBuffer GraphicsTransItemD3D11::constants() const {
    PCBuffer out{};
    ScopedLock<GraphicsDeviceD3D11> guard(*graphics_device());
    memcpy(&out, constants_->buffer()->data(), sizeof out);
    return out;
}
