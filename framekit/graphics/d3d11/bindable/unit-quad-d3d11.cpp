/*
 * Attaches the unit quad to a drawable: vertex buffer, index buffer, transform, topology and
 * sampler, in that order, with either textured or position-only vertices.
 */
#include "graphics/d3d11/bindable/unit-quad-d3d11.h"

#include "graphics/d3d11/bindable/index-buffer-d3d11.h"
#include "graphics/d3d11/bindable/pipeline-state-d3d11.h"
#include "graphics/d3d11/bindable/vertex-buffer-d3d11.h"

void AddUnitQuad(DrawableObjectD3D11& drawable, GraphicsDeviceD3D11* device, bool textured) {
    if (textured) {
        // Corners run lower-left, upper-left, upper-right, lower-right, so indices 0, 1, 2 and 0,
        // 2, 3 make two triangles that share the lower-left to upper-right diagonal; u follows x
        // and v follows y.
        const std::vector<TexturedVertex> quad = {
            {-0.5f, -0.5f, 0, 0, 0},
            {-0.5f, 0.5f, 0, 0, 1},
            {0.5f, 0.5f, 0, 1, 1},
            {0.5f, -0.5f, 0, 1, 0},
        };
        drawable.add_bindable(std::make_unique<VertexBufferD3D11>(device, quad));
    } else {
        const std::vector<PositionVertex> quad = {
            {-0.5f, -0.5f, 0},
            {-0.5f, 0.5f, 0},
            {0.5f, 0.5f, 0},
            {0.5f, -0.5f, 0},
        };
        drawable.add_bindable(std::make_unique<VertexBufferD3D11>(device, quad));
    }
    drawable.add_index_buffer(std::make_unique<IndexBufferD3D11>(device, std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
    drawable.add_bindable(std::make_unique<TransformMatrixD3D11>(device, &drawable));
    drawable.add_bindable(std::make_unique<TopologyD3D11>(device, swgfx::TOPOLOGY_TRIANGLELIST));
    drawable.add_bindable(std::make_unique<SamplerD3D11>(device));
}
