/*
 * Declares the 16-bit index buffer, which keeps the index count taken at construction beside the
 * buffer so a draw can use it without querying the buffer.
 */
#ifndef FRAMEKIT_GRAPHICS_D3D11_BINDABLE_INDEX_BUFFER_D3D11_H
#define FRAMEKIT_GRAPHICS_D3D11_BINDABLE_INDEX_BUFFER_D3D11_H

#include <cstdint>

#include "graphics/d3d11/bindable/object-d3d11.h"

class IndexBufferD3D11 : public BindableObjectD3D11 {
public:
    IndexBufferD3D11(GraphicsDeviceD3D11* device, const std::vector<uint16_t>& indices);
    void Bind() override;
    uint32_t count() const { return count_; }
    swgfx::Buffer* buffer() const { return buffer_.get(); }

private:
    uint32_t count_;
    swgfx::Ref<swgfx::Buffer> buffer_;
};

#endif  // FRAMEKIT_GRAPHICS_D3D11_BINDABLE_INDEX_BUFFER_D3D11_H
