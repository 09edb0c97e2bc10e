// GraphicsTransItemD3D11: blends a from item into a to item by a progress value. Each tick draws
// both items into textures of the transition's creation size; drawing hands the two pictures,
// the progress and the aspect ratio to the host's transition pipeline named by the item.
#ifndef FRAMEKIT_GRAPHICS_D3D11_GRAPHICS_TRANS_ITEM_D3D11_H
#define FRAMEKIT_GRAPHICS_D3D11_GRAPHICS_TRANS_ITEM_D3D11_H

#include <memory>

#include "graphics/d3d11/bindable/constant-buffer-d3d11.h"
#include "graphics/d3d11/bindable/object-d3d11.h"
#include "graphics/d3d11/bindable/render-target-d3d11.h"
#include "graphics/graphics-item.h"

class GraphicsTextureD3D11;

class GraphicsTransItemD3D11 : public GraphicsTransItem, public DrawableObjectD3D11 {
public:
    // The 16 bytes a transition pixel shader reads at pixel slot 0.
    struct PCBuffer {
        float progress;
        float ratio;  // width / height
        float padding[2];
    };
    static_assert(sizeof(PCBuffer) == 16, "the transition's shader constants");

    // The pipeline of a transition without a name of its own.
    static constexpr const char* kDefaultName = "trans-test";

    // Throws HrException when a buffer, texture or target cannot be made.
    GraphicsTransItemD3D11(GraphicsDeviceD3D11* device, uint32_t width, uint32_t height);
    ~GraphicsTransItemD3D11() override;

    void tick() override;
    void draw() override;
    // Scaled and placed like other items but never turned: the angle plays no part.
    fkmath::Matrix transform() override;

    // The two pictures the shader blends (no reference added), for hosts of the class itself.
    GraphicsTextureD3D11* from_texture() const { return from_texture_; }
    GraphicsTextureD3D11* to_texture() const { return to_texture_; }
    // The constant bytes the last draw wrote.
    PCBuffer constants() const;

private:
    // One picture of the transition: a blank texture and a target over it.
    void make_picture(uint32_t width, uint32_t height, GraphicsTextureD3D11** texture,
                      std::unique_ptr<RenderTargetD3D11>* target);
    void release_pictures();
    // Clears the target and draws the item (when there is one) into it.
    void render_into(RenderTargetD3D11& target, GraphicsItem* item);

    std::unique_ptr<RenderTargetD3D11> from_target_;
    GraphicsTextureD3D11* from_texture_ = nullptr;
    std::unique_ptr<RenderTargetD3D11> to_target_;
    GraphicsTextureD3D11* to_texture_ = nullptr;
    // One of the drawable's bindables, kept here to write it before each draw.
    PixelConstantBuffer<PCBuffer>* constants_ = nullptr;
};

#endif  // FRAMEKIT_GRAPHICS_D3D11_GRAPHICS_TRANS_ITEM_D3D11_H
