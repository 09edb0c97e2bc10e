/*
 * Creates a default-usage vertex buffer filled from the given vertices, and binds it alone at
 * input slot 0 with its stride.
 */
#include "graphics/d3d11/bindable/vertex-buffer-d3d11.h"

#include "graphics/graphics-exception.h"

void VertexBufferD3D11::Create(const void* vertices, uint32_t count) {
    swgfx::BufferDesc desc;
    // Size is count times stride: four textured vertices give 4 x 20 = 80 bytes.
    desc.ByteWidth = count * stride_;
    desc.Usage = swgfx::USAGE_DEFAULT;
    desc.BindFlags = swgfx::BIND_VERTEX_BUFFER;
    desc.StructureByteStride = stride_;
    swgfx::SubresourceData data;
    data.pSysMem = vertices;
    FK_THROW_IF_FAILED(device()->CreateBuffer(&desc, &data, buffer_.put()));
}

void VertexBufferD3D11::Bind() {
    swgfx::Buffer* buffers[] = {buffer_.get()};
    const uint32_t offset = 0;
    context()->IASetVertexBuffers(0, 1, buffers, &stride_, &offset);
}
