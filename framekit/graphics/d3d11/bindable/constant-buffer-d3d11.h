/*
 * Types one constant buffer by its struct T. ConstantBuffer sizes the buffer to sizeof(T), can
 * fill it at construction, and update writes a whole T. VertexConstantBuffer and
 * PixelConstantBuffer differ only in the shader stage that Bind attaches the buffer to, always at
 * slot 0, so a later bind to the same stage replaces it.
 */
#ifndef FRAMEKIT_GRAPHICS_D3D11_BINDABLE_CONSTANT_BUFFER_D3D11_H
#define FRAMEKIT_GRAPHICS_D3D11_BINDABLE_CONSTANT_BUFFER_D3D11_H

#include <cstdint>

#include "graphics/d3d11/bindable/object-d3d11.h"

namespace constant_buffer_d3d11 {
// A dynamic, CPU-writable constant buffer of size bytes, filled when contents are given.
swgfx::Ref<swgfx::Buffer> Create(swgfx::Device* device, uint32_t size, const void* contents);
// Write-discard map, copy, unmap; a failed map throws HrException.
void Update(swgfx::DeviceContext* context, swgfx::Buffer* buffer, const void* contents, uint32_t size);
}  // namespace constant_buffer_d3d11

template <typename T>
class ConstantBuffer : public BindableObjectD3D11 {
public:
    // sizeof(T) must be a multiple of 16 for Direct3D 11 to accept a constant buffer; otherwise
    // the create call fails and the constructor throws.
    explicit ConstantBuffer(GraphicsDeviceD3D11* device)
        : BindableObjectD3D11(device), buffer_(constant_buffer_d3d11::Create(this->device(), sizeof(T), nullptr)) {}
    ConstantBuffer(GraphicsDeviceD3D11* device, const T& contents)
        : BindableObjectD3D11(device), buffer_(constant_buffer_d3d11::Create(this->device(), sizeof(T), &contents)) {}

    void update(const T& contents) { constant_buffer_d3d11::Update(context(), buffer_.get(), &contents, sizeof(T)); }
    swgfx::Buffer* buffer() const { return buffer_.get(); }

protected:
    swgfx::Ref<swgfx::Buffer> buffer_;
};

template <typename T>
class VertexConstantBuffer : public ConstantBuffer<T> {
public:
    using ConstantBuffer<T>::ConstantBuffer;
    void Bind() override {
        swgfx::Buffer* buffers[] = {this->buffer_.get()};
        this->context()->VSSetConstantBuffers(0, 1, buffers);
    }
};

template <typename T>
class PixelConstantBuffer : public ConstantBuffer<T> {
public:
    using ConstantBuffer<T>::ConstantBuffer;
    void Bind() override {
        swgfx::Buffer* buffers[] = {this->buffer_.get()};
        this->context()->PSSetConstantBuffers(0, 1, buffers);
    }
};

#endif  // FRAMEKIT_GRAPHICS_D3D11_BINDABLE_CONSTANT_BUFFER_D3D11_H
