// The small pieces of pipeline state: input layout, topology, sampler, and the transform matrix
// that uploads a drawable's model-view-projection before each draw.
#ifndef FRAMEKIT_GRAPHICS_D3D11_BINDABLE_PIPELINE_STATE_D3D11_H
#define FRAMEKIT_GRAPHICS_D3D11_BINDABLE_PIPELINE_STATE_D3D11_H

#include "graphics/d3d11/bindable/constant-buffer-d3d11.h"

class D3D11InputLayout : public BindableObjectD3D11 {
public:
    // A failed creation leaves the layout null, and binding it then clears that state.
    D3D11InputLayout(GraphicsDeviceD3D11* device, const std::vector<swgfx::InputElementDesc>& elements,
                     swgfx::Blob* bytecode);
    void Bind() override;

private:
    swgfx::Ref<swgfx::InputLayout> layout_;
};

class TopologyD3D11 : public BindableObjectD3D11 {
public:
    TopologyD3D11(GraphicsDeviceD3D11* device, swgfx::Topology topology)
        : BindableObjectD3D11(device), topology_(topology) {}
    void Bind() override;

private:
    swgfx::Topology topology_;
};

class SamplerD3D11 : public BindableObjectD3D11 {
public:
    explicit SamplerD3D11(GraphicsDeviceD3D11* device);
    void Bind() override;

private:
    swgfx::Ref<swgfx::SamplerState> sampler_;
};

class TransformMatrixD3D11 : public BindableObjectD3D11 {
public:
    TransformMatrixD3D11(GraphicsDeviceD3D11* device, DrawableObjectD3D11* owner);
    // Uploads model x view x projection (the calling thread's top transform) at vertex slot 0.
    void Bind() override;

    // The view every drawing uses: eye at (0, 0, -1) looking along +z, so a translation by +1 in z.
    static fkmath::Matrix ViewMatrix();

private:
    DrawableObjectD3D11* owner_;
    VertexConstantBuffer<fkmath::Matrix> buffer_;
};

#endif  // FRAMEKIT_GRAPHICS_D3D11_BINDABLE_PIPELINE_STATE_D3D11_H
