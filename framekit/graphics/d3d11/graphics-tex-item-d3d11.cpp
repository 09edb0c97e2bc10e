/*
 * Draws one texture as a rectangle item and, in views, the editing aids around it. The item holds
 * one counted reference to the texture it shows, guarded by texture_lock_. update_tex swaps that
 * texture, through the filter when one is set; set_pixel writes pixels into it; texture() hands
 * out an extra reference. draw_picture binds the pipeline, the per-draw constants and the texture,
 * then draws the unit quad. draw skips it when draw_in_view_flag leaves the picture to
 * draw_in_view. Where both locks are held in this file, the texture lock is taken before the
 * device lock.
 */
#include "graphics/d3d11/graphics-tex-item-d3d11.h"

#include <cmath>

#include "graphics/d3d11/bindable/unit-quad-d3d11.h"
#include "graphics/d3d11/graphics-color-item-d3d11.h"
#include "graphics/d3d11/graphics-device-d3d11.h"
#include "graphics/d3d11/graphics-texture-d3d11.h"

namespace {

// The decoration colour of a hovered item that is not selected.
const float kHoverColour[4] = {0, 0, 1, 1};

// The rotate anchor's own size before draw_in_view sizes it.
constexpr uint32_t kAnchorSize = 18;

}  // namespace

// The device lock is held for the whole build. The constants start with the item's transparency,
// no mirroring and the width/height ratio, and draw_picture rewrites them at each draw. An
// existing Direct3D texture is shared; otherwise a blank R8G8B8A8 shader-resource texture of the
// item's size is made.
GraphicsTexItemD3D11::GraphicsTexItemD3D11(GraphicsDeviceD3D11* device, uint32_t width, uint32_t height,
                                           swgfx::Texture2D* existing)
    : GraphicsTexItem(static_cast<float>(width), static_cast<float>(height)), DrawableObjectD3D11(device) {
    ScopedLock<GraphicsDeviceD3D11> guard(*device);
    AddUnitQuad(*this, device, true);
    auto constants = std::make_unique<PixelConstantBuffer<PCBuffer>>(
        device, PCBuffer{transparency, 0.0f, 0.0f, this->width / this->height});
    constants_ = constants.get();
    add_bindable(std::move(constants));
    GraphicsTextureD3D11* texture = existing
                                        ? new GraphicsTextureD3D11(device, width, height, existing)
                                        : new GraphicsTextureD3D11(device, width, height, swgfx::BIND_SHADER_RESOURCE,
                                                                   swgfx::FORMAT_R8G8B8A8_UNORM, 1);
    // The item keeps this reference until update_tex swaps the texture or the destructor releases
    // it.
    texture->AddRef();
    texture_ = texture;
}

GraphicsTexItemD3D11::~GraphicsTexItemD3D11() {
    {
        ScopedLock<GraphicsDeviceD3D11> guard(*graphics_device());
        // Decoration items exist only once draw_in_view has made them, so entries may still be
        // null here, and deleting null does nothing.
        for (auto*& item : borders_) {
            delete item;
            item = nullptr;
        }
        for (auto*& item : handles_) {
            delete item;
            item = nullptr;
        }
        delete anchor_;
        anchor_ = nullptr;
    }
    GraphicsCountObject::Release(&texture_);
}

// The reference is added under the texture lock, so a concurrent update_tex cannot release the
// texture between the read and the AddRef. The caller must release it.
GraphicsTextureD3D11* GraphicsTexItemD3D11::texture() {
    ScopedLock<GraphicsMutex> guard(texture_lock_);
    if (texture_)
        texture_->AddRef();
    return texture_;
}

fkmath::Matrix GraphicsTexItemD3D11::transform() {
    float sx = width, sy = height;
    // With keep_aspect the picture is fitted inside the item box at the texture's aspect, and
    // without a texture both values are 0 and the box is filled. Example: a 1920x1080 box with a
    // 1000x1000 texture gives ta 1 < ia 1.78, so the quad is 1080x1080. A 1920x800 texture gives
    // ta 2.4, so the quad is 1920x800.
    const uint32_t tw = keep_aspect ? tex_width() : 0, th = keep_aspect ? tex_height() : 0;
    if (tw && th) {
        const float ta = static_cast<float>(tw) / static_cast<float>(th);
        const float ia = width / height;
        if (ta >= ia) {
            sx = width;
            sy = width / ta;
        } else {
            sx = height * ta;
            sy = height;
        }
    }
    // The angle is negated so the quad turns the same way as outline_point. A larger z_value gives
    // a smaller depth, 90 - z_value.
    return fkmath::Scaling(sx, sy, 1) * fkmath::RotationZ(-angle) * fkmath::Translation(x, y, 90 - z_value);
}

void GraphicsTexItemD3D11::draw_picture() {
    ScopedLock<GraphicsMutex> texture_guard(texture_lock_);
    if (!texture_)
        return;
    ScopedLock<GraphicsDeviceD3D11> device_guard(*graphics_device());
    // The constants are rewritten from the current properties at every draw, so a change to
    // mirroring or transparency shows at the next frame.
    bind_pipeline(circular ? "tex_rgba_circular" : "tex_rgba");
    constants_->update(
        PCBuffer{transparency, vertical_mirror ? 1.0f : 0.0f, horizontal_mirror ? 1.0f : 0.0f, width / height});
    texture_->bind(0);
    draw_bindables();
}

void GraphicsTexItemD3D11::draw() {
    // With draw_in_view_flag set, draw_in_view draws the picture instead, so it is not drawn
    // twice, and the render callback is not called here.
    if (draw_in_view_flag)
        return;
    draw_picture();
    call_render_callback();
}

GraphicsTexItemD3D11::Point GraphicsTexItemD3D11::outline_point(float dx, float dy) const {
    if (angle == 0)
        return {x + dx, y + dy};
    // The turn is done in polar form in double. For dx=10, dy=0 and an angle of π/2, phi is -π/2
    // and the point lands at (x, y-10), a clockwise quarter turn with y up.
    const double r = std::sqrt(double(dx) * dx + double(dy) * dy);
    const double phi = std::atan2(double(dy), double(dx)) - angle;
    return {static_cast<float>(x + r * std::cos(phi)), static_cast<float>(y + r * std::sin(phi))};
}

void GraphicsTexItemD3D11::draw_decoration(GraphicsColorItemD3D11* item, float w, float h, Point at,
                                           const float* colour) {
    item->width = w;
    item->height = h;
    item->x = at.x;
    item->y = at.y;
    for (int i = 0; i < 4; ++i)
        item->color[i] = colour[i];
    item->angle = angle;
    item->draw();
}

void GraphicsTexItemD3D11::draw_in_view(float border_width, float anchor_size, float scale, const float* border_color) {
    if (draw_in_view_flag)
        draw_picture();
    if (!hovered && !selected)
        return;
    // A selected item uses border_color when one is given. A hovered item, or a selected one
    // without a colour, uses blue.
    const float* colour = selected && border_color ? border_color : kHoverColour;
    const Point tl = top_left(), tr = top_right(), bl = bottom_left(), br = bottom_right();
    // Made on first need and kept for later frames.
    for (auto*& item : borders_)
        if (!item)
            item = new GraphicsColorItemD3D11(graphics_device());
    for (auto*& item : handles_)
        if (!item)
            item = new GraphicsColorItemD3D11(graphics_device());
    const float w = width, h = height;
    // Each border sits at the scaled middle of its side and turns with the item. border_width
    // itself is not scaled.
    draw_decoration(borders_[0], border_width, scale * h, (tl + bl) * 0.5f * scale, colour);
    draw_decoration(borders_[1], scale * w, border_width, (tl + tr) * 0.5f * scale, colour);
    draw_decoration(borders_[2], border_width, scale * h, (tr + br) * 0.5f * scale, colour);
    draw_decoration(borders_[3], scale * w, border_width, (bl + br) * 0.5f * scale, colour);
    if (!selected)
        return;
    // The eight handles are the four corners, then the four edge middles.
    const Point points[8] = {tl, tr, bl, br, left(), top(), right(), bottom()};
    for (int i = 0; i < 8; ++i)
        draw_decoration(handles_[i], anchor_size, anchor_size, points[i] * scale, colour);
    if (!rotate_anchor_visible)
        return;
    // Made once at 18x18 and resized at every frame to twice anchor_size.
    if (!anchor_)
        anchor_ = new GraphicsTexItemD3D11(graphics_device(), kAnchorSize, kAnchorSize);
    anchor_->width = anchor_->height = 2 * anchor_size;
    // The margin is in view units: the anchor stands that far beyond the top edge's middle.
    GraphicsTexItemD3D11::Point q{0, 0};
    {
        // The margin is turned but not scaled. With angle 0 and a margin of 30, q is (0, 30),
        // which is added to the scaled top middle.
        const Point turned = outline_point(0, rotate_anchor_margin);
        q = {turned.x - x, turned.y - y};
    }
    const Point at = top() * scale + q;
    anchor_->x = at.x;
    anchor_->y = at.y;
    anchor_->angle = angle;
    {
        ScopedLock<GraphicsMutex> guard(anchor_lock_);
        if (!rotate_anchor_texture_)
            return;  // no anchor picture, no anchor
        // update_tex gives the anchor its own reference, so it still has a picture when it draws
        // after the anchor lock is dropped.
        anchor_->update_tex(rotate_anchor_texture_);
    }
    anchor_->draw();
}

void GraphicsTexItemD3D11::set_pixel(const uint8_t* pixels, int linesize) {
    ScopedLock<GraphicsMutex> guard(texture_lock_);
    if (texture_)
        texture_->update(pixels, linesize);
}

void GraphicsTexItemD3D11::update_tex(GraphicsTexture* texture) {
    if (!texture)
        return;
    ScopedLock<GraphicsMutex> texture_guard(texture_lock_);
    ScopedLock<GraphicsMutex> filter_guard(filter_lock_);
    GraphicsTextureD3D11* shown;
    // The filter's output is shown in place of the input. An output that is not a Direct3D 11
    // texture leaves the item with none, and draw_picture then draws nothing.
    if (filter_) {
        shown = dynamic_cast<GraphicsTextureD3D11*>(filter_->apply(texture));
    } else {
        shown = dynamic_cast<GraphicsTextureD3D11*>(texture);
    }
    // The new reference is taken before the old one is released, so passing the texture already
    // shown does not free it.
    if (shown)
        shown->AddRef();
    GraphicsCountObject::Release(&texture_);
    texture_ = shown;
}

// Returns 0 without a texture, which transform reads as no aspect to keep.
uint32_t GraphicsTexItemD3D11::tex_width() {
    ScopedLock<GraphicsMutex> guard(texture_lock_);
    return texture_ ? texture_->description().Width : 0;
}

uint32_t GraphicsTexItemD3D11::tex_height() {
    ScopedLock<GraphicsMutex> guard(texture_lock_);
    return texture_ ? texture_->description().Height : 0;
}
