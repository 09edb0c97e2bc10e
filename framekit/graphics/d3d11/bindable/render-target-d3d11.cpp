/*
 * Creates render targets and the output-merger state that goes with them. The sized constructor
 * owns a new colour texture plus a 32-bit float depth buffer with a less-than test. The wrapping
 * constructor uses a given texture and has no depth. Both make the same alpha blend state and a
 * viewport over the whole texture. Bind applies targets, depth state, viewport and blend together,
 * so drawing after Bind lands in this target.
 */
#include "graphics/d3d11/bindable/render-target-d3d11.h"

#include "graphics/graphics-exception.h"

RenderTargetD3D11::RenderTargetD3D11(GraphicsDeviceD3D11* device, uint32_t width, uint32_t height, swgfx::Format format)
    : BindableObjectD3D11(device) {
    swgfx::Texture2DDesc desc;
    desc.Width = width;
    desc.Height = height;
    desc.Format = format;
    desc.BindFlags = swgfx::BIND_RENDER_TARGET;
    FK_THROW_IF_FAILED(this->device()->CreateTexture2D(&desc, nullptr, texture_.put()));
    FK_THROW_IF_FAILED(this->device()->CreateRenderTargetView(texture_.get(), &format, view_.put()));

    swgfx::DepthStencilDesc depth;
    depth.DepthEnable = true;
    depth.DepthWriteAll = true;
    depth.DepthFunc = swgfx::COMPARISON_LESS;
    depth.StencilEnable = false;
    FK_THROW_IF_FAILED(this->device()->CreateDepthStencilState(&depth, depth_state_.put()));

    // The depth texture copies the colour description so its size matches the colour target, which
    // binding them together requires.
    swgfx::Texture2DDesc depth_desc = desc;
    depth_desc.Format = swgfx::FORMAT_D32_FLOAT;
    depth_desc.BindFlags = swgfx::BIND_DEPTH_STENCIL;
    swgfx::Ref<swgfx::Texture2D> depth_texture;
    FK_THROW_IF_FAILED(this->device()->CreateTexture2D(&depth_desc, nullptr, depth_texture.put()));
    const swgfx::Format depth_format = swgfx::FORMAT_D32_FLOAT;
    FK_THROW_IF_FAILED(this->device()->CreateDepthStencilView(depth_texture.get(), &depth_format, depth_view_.put()));

    MakeBlendState();
    // The viewport covers the whole texture with depths 0 to 1: width 1280 and height 720 give a
    // 1280x720 viewport at the origin.
    viewport_ = {0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
}

RenderTargetD3D11::RenderTargetD3D11(GraphicsDeviceD3D11* device, swgfx::Texture2D* texture)
    : BindableObjectD3D11(device), texture_(swgfx::Ref<swgfx::Texture2D>::Share(texture)) {
    swgfx::Texture2DDesc desc;
    texture->GetDesc(&desc);
    FK_THROW_IF_FAILED(this->device()->CreateRenderTargetView(texture, &desc.Format, view_.put()));
    MakeBlendState();
    viewport_ = {0, 0, static_cast<float>(desc.Width), static_cast<float>(desc.Height), 0, 1};
}

void RenderTargetD3D11::MakeBlendState() {
    swgfx::BlendDesc blend;
    blend.AlphaToCoverageEnable = false;
    blend.IndependentBlendEnable = false;
    swgfx::RenderTargetBlendDesc& rt = blend.RenderTarget[0];
    rt.BlendEnable = true;
    rt.SrcBlend = swgfx::BLEND_SRC_ALPHA;
    // Colour blends as source times alpha plus destination times (1 - alpha): a red source with
    // alpha 0.25 over blue gives 0.25 red plus 0.75 blue.
    rt.DestBlend = swgfx::BLEND_INV_SRC_ALPHA;
    rt.BlendOpColor = swgfx::BLEND_OP_ADD;
    rt.SrcBlendAlpha = swgfx::BLEND_ONE;
    // Alpha values add: a source alpha of 0.25 over a destination alpha of 0.5 gives 0.75.
    rt.DestBlendAlpha = swgfx::BLEND_ONE;
    rt.BlendOpAlpha = swgfx::BLEND_OP_ADD;
    rt.RenderTargetWriteMask = swgfx::COLOR_WRITE_ENABLE_ALL;
    // A failure leaves the state null: binding it then draws without blending.
    device()->CreateBlendState(&blend, blend_state_.put());
}

void RenderTargetD3D11::Bind() {
    swgfx::RenderTargetView* views[] = {view_.get()};
    // For a wrapped texture depth_view_ is null, so the target is bound with no depth buffer.
    context()->OMSetRenderTargets(1, views, depth_view_.get());
    context()->OMSetDepthStencilState(depth_state_.get(), 1);
    context()->RSSetViewports(1, &viewport_);
    context()->OMSetBlendState(blend_state_.get(), nullptr, 0xFFFFFFFFu);
}

void RenderTargetD3D11::clear(const float colour[4]) {
    context()->ClearRenderTargetView(view_.get(), colour);
    // A wrapped texture has no depth view, so only its colour is cleared.
    if (depth_view_)
        context()->ClearDepthStencilView(depth_view_.get(), swgfx::CLEAR_DEPTH, 1.0f, 0);
}
