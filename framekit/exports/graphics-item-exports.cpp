// The exported wrappers of graphics items: the item model's properties and callbacks, textured
// items (pixels, texture, keep-aspect, filter) and transition items.
#include "exports/graphics-exports.h"
#include "graphics/graphics-item.h"

using fkexports::Create;

extern "C" {

// Through Create, the caller gets one reference, or null when there is no device or the device
// throws.
GraphicsTexItem* fk_create_graphics_tex_item(int width, int height) {
    return Create<GraphicsTexItem>([&](GraphicsDevice* device) {
        return device->create_tex_item(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    });
}

GraphicsTransItem* fk_create_graphics_trans_item(int width, int height) {
    return Create<GraphicsTransItem>([&](GraphicsDevice* device) {
        return device->create_trans_item(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    });
}

// Returns its argument so a call can be chained, and a null item passes through.
GraphicsItem* fk_graphics_item_add_ref(GraphicsItem* item) {
    if (item)
        item->AddRef();
    return item;
}

void fk_graphics_item_release_ref(GraphicsItem** item) {
    if (item)
        GraphicsCountObject::Release(item);
}

// Compares identity only: two distinct items with equal properties are unequal.
bool fk_graphics_item_equal(GraphicsItem* a, GraphicsItem* b) {
    return a == b;
}

// Either out pointer may be null to skip that value. A null item writes nothing, so callers should
// start the outputs at a default, as the video source wrappers do with 0.
void fk_graphics_item_get_pos(GraphicsItem* item, float* x, float* y) {
    if (!item)
        return;
    if (x)
        *x = item->x;
    if (y)
        *y = item->y;
}

void fk_graphics_item_set_pos(GraphicsItem* item, float x, float y) {
    if (!item)
        return;
    item->x = x;
    item->y = y;
}

void fk_graphics_item_get_size(GraphicsItem* item, float* width, float* height) {
    if (!item)
        return;
    if (width)
        *width = item->width;
    if (height)
        *height = item->height;
}

void fk_graphics_item_set_size(GraphicsItem* item, float width, float height) {
    if (!item)
        return;
    item->width = width;
    item->height = height;
}

// Unlike the angle and transparency getters, this reads the item directly, so the item must be
// non-null.
float fk_graphics_item_get_z_value(GraphicsItem* item) {
    return item->z_value;
}

void fk_graphics_item_set_z_value(GraphicsItem* item, float z) {
    if (item)
        item->z_value = z;
}

// A null item reads as 0.
float fk_graphics_item_get_angle(GraphicsItem* item) {
    return item ? item->angle : 0.0f;
}

void fk_graphics_item_set_angle(GraphicsItem* item, float angle) {
    if (item)
        item->angle = angle;
}

float fk_graphics_item_get_transparency(GraphicsItem* item) {
    return item ? item->transparency : 0.0f;
}

void fk_graphics_item_set_transparency(GraphicsItem* item, float transparency) {
    if (item)
        item->transparency = transparency;
}

// A null item reads as false, as do the selectable and mirror getters.
bool fk_graphics_item_is_visible(GraphicsItem* item) {
    return item && item->visible;
}

void fk_graphics_item_set_visible(GraphicsItem* item, bool visible) {
    if (item)
        item->visible = visible;
}

bool fk_graphics_item_is_selectable(GraphicsItem* item) {
    return item && item->selectable;
}

void fk_graphics_item_set_selectable(GraphicsItem* item, bool selectable) {
    if (item)
        item->selectable = selectable;
}

bool fk_graphics_item_is_vertical_mirror(GraphicsItem* item) {
    return item && item->vertical_mirror;
}

void fk_graphics_item_set_vertical_mirror(GraphicsItem* item, bool mirror) {
    if (item)
        item->vertical_mirror = mirror;
}

bool fk_graphics_item_is_horizantal_mirror(GraphicsItem* item) {
    return item && item->horizontal_mirror;
}

void fk_graphics_item_set_horizantal_mirror(GraphicsItem* item, bool mirror) {
    if (item)
        item->horizontal_mirror = mirror;
}

// This wrapper and the hover, selection, circular, draw-in-view and rotate-anchor wrappers that
// follow dereference the item directly, so each needs a live item.
bool fk_graphics_item_is_hovered(GraphicsItem* item) {
    return item->hovered;
}

void fk_graphics_item_set_hovered(GraphicsItem* item, bool hovered) {
    item->hovered = hovered;
}

bool fk_graphics_item_is_selected(GraphicsItem* item) {
    return item->selected;
}

void fk_graphics_item_set_selected(GraphicsItem* item, bool selected) {
    item->selected = selected;
}

bool fk_graphics_item_is_circular(GraphicsItem* item) {
    return item->circular;
}

void fk_graphics_item_set_circular(GraphicsItem* item, bool circular) {
    item->circular = circular;
}

bool fk_graphics_item_is_draw_in_view(GraphicsItem* item) {
    return item->draw_in_view_flag;
}

void fk_graphics_item_set_draw_in_view(GraphicsItem* item, bool draw_in_view) {
    item->draw_in_view_flag = draw_in_view;
}

bool fk_graphics_item_rotate_anchor_is_visible(GraphicsItem* item) {
    return item->rotate_anchor_visible;
}

void fk_graphics_item_set_rotate_anchor_visible(GraphicsItem* item, bool visible) {
    item->rotate_anchor_visible = visible;
}

void fk_graphics_item_set_rotate_anchor_margin(GraphicsItem* item, float margin) {
    item->rotate_anchor_margin = margin;
}

void fk_graphics_item_set_rotate_anchor_texture(GraphicsItem* item, GraphicsTexture* texture) {
    item->set_rotate_anchor_texture(texture);
}

// A null item is ignored, and the callback and user pointer go to the item together.
void fk_graphics_item_set_tick_callback(GraphicsItem* item, fk_item_callback_t callback, void* user) {
    if (item)
        item->set_tick_callback(callback, user);
}

void fk_graphics_item_set_render_callback(GraphicsItem* item, fk_item_callback_t callback, void* user) {
    if (item)
        item->set_render_callback(callback, user);
}

void fk_graphics_tex_item_set_pixel(GraphicsTexItem* item, const uint8_t* pixels, int linesize) {
    if (!item)
        return;
    // A bad line size or a failed upload keeps the old picture; nothing crosses the interface.
    try {
        item->set_pixel(pixels, linesize);
    } catch (const std::exception& e) {
        fk_log(FK_LOG_ERROR, "%s\n", e.what());
    } catch (...) {
    }
}

// Like set_pixel, an exception is logged at error level and not rethrown, so it never reaches the
// host's C code.
void fk_graphics_item_update_tex(GraphicsTexItem* item, GraphicsTexture* texture) {
    if (!item)
        return;
    try {
        item->update_tex(texture);
    } catch (const std::exception& e) {
        fk_log(FK_LOG_ERROR, "%s\n", e.what());
    } catch (...) {
    }
}

// This keep-aspect wrapper and the filter wrappers below require a non-null textured item.
bool fk_grpahics_item_is_keepaspect(GraphicsTexItem* item) {
    return item->keep_aspect;
}

void fk_grpahics_item_set_keepaspect(GraphicsTexItem* item, bool keep_aspect) {
    item->keep_aspect = keep_aspect;
}

GraphicsFilter* fk_grpahics_item_get_filter(GraphicsTexItem* item) {
    return item->get_filter();
}

void fk_grpahics_item_set_filter(GraphicsTexItem* item, GraphicsFilter* filter) {
    item->set_filter(filter);
}

void fk_graphics_trans_item_attach(GraphicsTransItem* item, GraphicsItem* from, GraphicsItem* to) {
    if (item)
        item->attach(from, to);
}

// The progress is stored as given, with no clamping here.
void fk_graphics_trans_item_set_progress(GraphicsTransItem* item, float progress) {
    if (item)
        item->progress = progress;
}

void fk_graphics_trans_set_trans_name(GraphicsTransItem* item, const char* name) {
    if (item)
        item->set_trans_name(name);
}

}  // extern "C"
