/*
 * Implements the fixed pipeline pieces a drawable adds as bindables. These are an input layout
 * built from element descriptions and shader bytecode, a primitive topology, a linear clamping
 * sampler for pixel-shader slot 0, and a transform that uploads the owning drawable's matrix to a
 * vertex constant buffer on each Bind.
 */
#include "graphics/d3d11/bindable/pipeline-state-d3d11.h"

D3D11InputLayout::D3D11InputLayout(GraphicsDeviceD3D11* device, const std::vector<swgfx::InputElementDesc>& elements,
                                   swgfx::Blob* bytecode)
    : BindableObjectD3D11(device) {
    // A null bytecode blob is passed on as a null pointer with a size of 0.
    this->device()->CreateInputLayout(elements.data(), static_cast<uint32_t>(elements.size()),
                                      bytecode ? bytecode->GetBufferPointer() : nullptr,
                                      bytecode ? bytecode->GetBufferSize() : 0, layout_.put());
}

void D3D11InputLayout::Bind() {
    context()->IASetInputLayout(layout_.get());
}

void TopologyD3D11::Bind() {
    context()->IASetPrimitiveTopology(topology_);
}

SamplerD3D11::SamplerD3D11(GraphicsDeviceD3D11* device) : BindableObjectD3D11(device) {
    swgfx::SamplerDesc desc;
    // Filtering is linear at every stage and coordinates clamp at the edges; a MinLOD and MaxLOD
    // of 0 keep sampling on the top mip level.
    desc.Filter = swgfx::FILTER_MIN_MAG_MIP_LINEAR;
    desc.AddressU = desc.AddressV = desc.AddressW = swgfx::ADDRESS_CLAMP;
    desc.MipLODBias = 0;
    desc.MaxAnisotropy = 0;
    desc.ComparisonFunc = static_cast<swgfx::Comparison>(0);
    desc.MinLOD = 0;
    desc.MaxLOD = 0;
    this->device()->CreateSamplerState(&desc, sampler_.put());
}

void SamplerD3D11::Bind() {
    swgfx::SamplerState* samplers[] = {sampler_.get()};
    context()->PSSetSamplers(0, 1, samplers);
}

TransformMatrixD3D11::TransformMatrixD3D11(GraphicsDeviceD3D11* device, DrawableObjectD3D11* owner)
    : BindableObjectD3D11(device), owner_(owner), buffer_(device) {}

fkmath::Matrix TransformMatrixD3D11::ViewMatrix() {
    // A left-handed view from z = -1 looking toward +z, with +y up.
    const float eye[3] = {0, 0, -1}, dir[3] = {0, 0, 1}, up[3] = {0, 1, 0};
    return fkmath::LookToLH(eye, dir, up);
}

void TransformMatrixD3D11::Bind() {
    // Row vectors: the 16 floats go up row by row, untransposed, as the vertex effects read them.
    buffer_.update(owner_->transform() * ViewMatrix() * top_transform());
    buffer_.Bind();
}
