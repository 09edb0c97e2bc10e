/*
 * Defines the two vertex formats and a vertex buffer whose templated constructor takes the stride
 * from the vertex type, so one untemplated Create serves both formats.
 */
#ifndef FRAMEKIT_GRAPHICS_D3D11_BINDABLE_VERTEX_BUFFER_D3D11_H
#define FRAMEKIT_GRAPHICS_D3D11_BINDABLE_VERTEX_BUFFER_D3D11_H

#include <cstdint>

#include "graphics/d3d11/bindable/object-d3d11.h"

// The engine's vertices: a position, and for textured quads a texture coordinate.
struct PositionVertex {
    float x, y, z;
};
struct TexturedVertex {
    float x, y, z;
    float u, v;
};
// The position takes bytes 0 to 11 and the texture coordinate bytes 12 to 19; any padding would
// shift every vertex after the first.
static_assert(sizeof(TexturedVertex) == 20, "the textured vertex stride the input layouts expect");

class VertexBufferD3D11 : public BindableObjectD3D11 {
public:
    template <typename Vertex>
    VertexBufferD3D11(GraphicsDeviceD3D11* device, const std::vector<Vertex>& vertices)
        : BindableObjectD3D11(device), stride_(sizeof(Vertex)) {
        Create(vertices.data(), static_cast<uint32_t>(vertices.size()));
    }
    void Bind() override;
    uint32_t stride() const { return stride_; }

private:
    void Create(const void* vertices, uint32_t count);

    uint32_t stride_;
    swgfx::Ref<swgfx::Buffer> buffer_;
};

#endif  // FRAMEKIT_GRAPHICS_D3D11_BINDABLE_VERTEX_BUFFER_D3D11_H
