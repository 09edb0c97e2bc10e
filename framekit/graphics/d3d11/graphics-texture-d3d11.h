// GraphicsTextureD3D11: a picture on the device with the view through which items draw it. It
// can be given new pixels and can have another texture drawn into it.
#ifndef FRAMEKIT_GRAPHICS_D3D11_GRAPHICS_TEXTURE_D3D11_H
#define FRAMEKIT_GRAPHICS_D3D11_GRAPHICS_TEXTURE_D3D11_H

#include <memory>

#include "graphics/d3d11/bindable/object-d3d11.h"
#include "graphics/d3d11/bindable/render-target-d3d11.h"
#include "graphics/graphics-item.h"

class GraphicsTextureD3D11 : public GraphicsTexture, public ObjectD3D11 {
public:
    // Blank, with the given binding, format and sample count.
    GraphicsTextureD3D11(GraphicsDeviceD3D11* device, uint32_t width, uint32_t height, uint32_t bind_flags,
                         swgfx::Format format, uint32_t sample_count);
    // Filled with rows of linesize bytes in the format's byte order; shader resource only.
    GraphicsTextureD3D11(GraphicsDeviceD3D11* device, uint32_t width, uint32_t height, const uint8_t* pixels,
                         uint32_t linesize, swgfx::Format format);
    // Shares an existing Direct3D texture.
    GraphicsTextureD3D11(GraphicsDeviceD3D11* device, uint32_t width, uint32_t height, swgfx::Texture2D* texture);
    ~GraphicsTextureD3D11() override;

    // New R8G8B8A8 pixels. The new picture is made first and swapped in under the device lock,
    // so a failure (HrException) leaves the old picture in place; a texture nobody else holds
    // that already has the update's shape takes the pixels in place.
    void update(const uint8_t* pixels, int linesize) override;
    // Draws source as a width x height rectangle centred at (x, y) from this texture's centre,
    // y up, blended over the picture; the result keeps this texture's format.
    void draw_texture(GraphicsTexture* source, float x, float y, int width, int height) override;

    // Sets the view at the pixel stage slot (nothing while the texture has no view).
    void bind(uint32_t slot);
    // The Direct3D texture held now, with a reference of the caller's own.
    swgfx::Ref<swgfx::Texture2D> d3d_texture();
    swgfx::Texture2DDesc description();

private:
    bool update_in_place(const uint8_t* pixels, uint32_t linesize);

    swgfx::Ref<swgfx::Texture2D> texture_;
    swgfx::Ref<swgfx::ShaderResourceView> view_;
    std::unique_ptr<RenderTargetD3D11> composition_;
};

#endif  // FRAMEKIT_GRAPHICS_D3D11_GRAPHICS_TEXTURE_D3D11_H
