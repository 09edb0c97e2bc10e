// GraphicsTexItemD3D11: a rectangle that shows one texture, placed by position, size, angle and
// z value, and in views its editing aids (border, resize handles, rotate anchor).
#ifndef FRAMEKIT_GRAPHICS_D3D11_GRAPHICS_TEX_ITEM_D3D11_H
#define FRAMEKIT_GRAPHICS_D3D11_GRAPHICS_TEX_ITEM_D3D11_H

#include "graphics/d3d11/bindable/constant-buffer-d3d11.h"
#include "graphics/d3d11/bindable/object-d3d11.h"
#include "graphics/graphics-item.h"

class GraphicsTextureD3D11;
class GraphicsColorItemD3D11;

class GraphicsTexItemD3D11 : public GraphicsTexItem, public DrawableObjectD3D11 {
public:
    // The 16 bytes the textured pixel shaders read at pixel slot 0.
    struct PCBuffer {
        float transparency;
        float vertical_mirror;
        float horizontal_mirror;
        float ratio;  // width / height
    };
    static_assert(sizeof(PCBuffer) == 16, "the textured item's shader constants");

    struct Point {
        float x, y;
        Point operator*(float s) const { return {x * s, y * s}; }
        Point operator+(const Point& o) const { return {x + o.x, y + o.y}; }
    };

    GraphicsTexItemD3D11(GraphicsDeviceD3D11* device, uint32_t width, uint32_t height,
                         swgfx::Texture2D* existing = nullptr);
    ~GraphicsTexItemD3D11() override;

    void draw() override;
    void draw_in_view(float border_width, float anchor_size, float scale, const float* border_color) override;
    void set_pixel(const uint8_t* pixels, int linesize) override;
    // A null texture is ignored.
    void update_tex(GraphicsTexture* texture) override;
    uint32_t tex_width() override;
    uint32_t tex_height() override;
    fkmath::Matrix transform() override;

    // The point at offset (dx, dy) from the centre, turned clockwise by the angle.
    Point outline_point(float dx, float dy) const;
    Point top_left() const { return outline_point(-width / 2, height / 2); }
    Point top_right() const { return outline_point(width / 2, height / 2); }
    Point bottom_left() const { return outline_point(-width / 2, -height / 2); }
    Point bottom_right() const { return outline_point(width / 2, -height / 2); }
    Point left() const { return outline_point(-width / 2, 0); }
    Point top() const { return outline_point(0, height / 2); }
    Point right() const { return outline_point(width / 2, 0); }
    Point bottom() const { return outline_point(0, -height / 2); }

    // The texture shown now, with a reference of the caller's own, or null.
    GraphicsTextureD3D11* texture();

private:
    void draw_picture();
    void draw_decoration(GraphicsColorItemD3D11* item, float w, float h, Point at, const float* colour);

    GraphicsTextureD3D11* texture_ = nullptr;
    GraphicsMutex texture_lock_;
    PixelConstantBuffer<PCBuffer>* constants_ = nullptr;
    GraphicsColorItemD3D11* borders_[4] = {};
    GraphicsColorItemD3D11* handles_[8] = {};
    GraphicsTexItemD3D11* anchor_ = nullptr;
};

#endif  // FRAMEKIT_GRAPHICS_D3D11_GRAPHICS_TEX_ITEM_D3D11_H
