#ifndef FRAMEKIT_GRAPHICS_D3D11_BINDABLE_RENDER_TARGET_D3D11_H
#define FRAMEKIT_GRAPHICS_D3D11_BINDABLE_RENDER_TARGET_D3D11_H

#include <cstdint>

#include "graphics/d3d11/bindable/object-d3d11.h"

class RenderTargetD3D11 : public BindableObjectD3D11 {
public:
    // A colour texture of its own, with a depth buffer and the "less" depth test.
    RenderTargetD3D11(GraphicsDeviceD3D11* device, uint32_t width, uint32_t height, swgfx::Format format);
    // Over an existing texture: no depth buffer.
    RenderTargetD3D11(GraphicsDeviceD3D11* device, swgfx::Texture2D* texture);

    void Bind() override;
    // Clears the colour, and the depth to 1.0 when there is a depth buffer.
    void clear(const float colour[4]);
    swgfx::Texture2D* texture() const { return texture_.get(); }
    bool has_depth() const { return static_cast<bool>(depth_view_); }

private:
    void MakeBlendState();

    swgfx::Ref<swgfx::Texture2D> texture_;
    swgfx::Ref<swgfx::RenderTargetView> view_;
    swgfx::Ref<swgfx::DepthStencilState> depth_state_;
    swgfx::Ref<swgfx::DepthStencilView> depth_view_;
    swgfx::Ref<swgfx::BlendState> blend_state_;
    swgfx::Viewport viewport_;
};

#endif  // FRAMEKIT_GRAPHICS_D3D11_BINDABLE_RENDER_TARGET_D3D11_H
