#include "graphics/d3d11/graphics-color-item-d3d11.h"

#include "graphics/d3d11/bindable/index-buffer-d3d11.h"
#include "graphics/d3d11/bindable/pipeline-state-d3d11.h"
#include "graphics/d3d11/bindable/vertex-buffer-d3d11.h"
#include "graphics/d3d11/graphics-device-d3d11.h"

namespace {

const std::vector<PositionVertex> kQuad = {
    {-0.5f, -0.5f, 0},
    {-0.5f, 0.5f, 0},
    {0.5f, 0.5f, 0},
    {0.5f, -0.5f, 0},
};
const std::vector<uint16_t> kQuadIndices = {0, 1, 2, 0, 2, 3};

}  // namespace

// Only the device makes resources here, not the context, so no device lock is taken.
GraphicsColorItemD3D11::GraphicsColorItemD3D11(GraphicsDeviceD3D11* device) : DrawableObjectD3D11(device) {
    add_bindable(std::make_unique<VertexBufferD3D11>(device, kQuad));
    add_index_buffer(std::make_unique<IndexBufferD3D11>(device, kQuadIndices));
    add_bindable(std::make_unique<TransformMatrixD3D11>(device, this));
    add_bindable(std::make_unique<TopologyD3D11>(device, swgfx::TOPOLOGY_TRIANGLELIST));
    add_bindable(std::make_unique<SamplerD3D11>(device));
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
