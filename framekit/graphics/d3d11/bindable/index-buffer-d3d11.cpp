/*
 * Builds a default-usage buffer of 16-bit indices from a vector and binds it with format R16_UINT
 * at offset 0. Its count() is what DrawableObjectD3D11 passes to DrawIndexed.
 */
#include "graphics/d3d11/bindable/index-buffer-d3d11.h"

#include "graphics/graphics-exception.h"

IndexBufferD3D11::IndexBufferD3D11(GraphicsDeviceD3D11* device, const std::vector<uint16_t>& indices)
    : BindableObjectD3D11(device), count_(static_cast<uint32_t>(indices.size())) {
    swgfx::BufferDesc desc;
    // There are two bytes per index, so six indices make a 12-byte buffer.
    desc.ByteWidth = count_ * sizeof(uint16_t);
    desc.Usage = swgfx::USAGE_DEFAULT;
    desc.BindFlags = swgfx::BIND_INDEX_BUFFER;
    desc.StructureByteStride = sizeof(uint16_t);
    swgfx::SubresourceData data;
    data.pSysMem = indices.data();
    FK_THROW_IF_FAILED(this->device()->CreateBuffer(&desc, &data, buffer_.put()));
}

void IndexBufferD3D11::Bind() {
    context()->IASetIndexBuffer(buffer_.get(), swgfx::FORMAT_R16_UINT, 0);
}
