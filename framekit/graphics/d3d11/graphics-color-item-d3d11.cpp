#include "graphics/d3d11/graphics-color-item-d3d11.h"

#include "graphics/d3d11/bindable/unit-quad-d3d11.h"
#include "graphics/d3d11/graphics-device-d3d11.h"

// Only the device makes resources here, not the context, so no device lock is taken.
GraphicsColorItemD3D11::GraphicsColorItemD3D11(GraphicsDeviceD3D11* device) : DrawableObjectD3D11(device) {
    // The sampler is bound with the rest although the colour effect samples nothing.
    AddUnitQuad(*this, device, false);
    auto constants = std::make_unique<PixelConstantBuffer<Colour>>(device);
    constants_ = constants.get();
    add_bindable(std::move(constants));
}

void GraphicsColorItemD3D11::draw() {
    ScopedLock<GraphicsDeviceD3D11> guard(*graphics_device());
    bind_pipeline("color");
    constants_->update(Colour{color[0], color[1], color[2], color[3]});
    draw_bindables();
}

fkmath::Matrix GraphicsColorItemD3D11::transform() {
    return fkmath::Scaling(width, height, 1) * fkmath::RotationZ(-angle) * fkmath::Translation(x, y, 0);
}
