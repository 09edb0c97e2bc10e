/*
 * Presents one scene in a window: the view holds a counted scene, fits its picture inside the
 * margin and keeps up to seven overlay items for base lines and a multiselect rectangle. A resize
 * is only recorded, and take_pending_size adopts it later. to_scene and item_at depend on the fit:
 * a scene scale of 0 means no scene or no usable size, and positions then pass through unchanged.
 */
#include "graphics/graphics-view.h"

#include <cmath>

namespace {

// Indices into overlays_: the rectangle is 2 and its four edges follow at 3 to 6.
enum { kHorizontal = 0, kVertical = 1, kRect = 2, kEdge1 = 3 };

void Place(GraphicsItem* item, float x, float y, float w, float h) {
    item->x = x;
    item->y = y;
    item->width = w;
    item->height = h;
    item->visible = true;
}

}  // namespace

GraphicsView::GraphicsView(uint32_t width, uint32_t height, float margin)
    : width_(width), height_(height), margin_(margin), pending_width_(width), pending_height_(height) {}

GraphicsView::~GraphicsView() {
    for (GraphicsColorItem*& item : overlays_)
        GraphicsCountObject::Release(&item);
    GraphicsCountObject::Release(&scene_);
}

void GraphicsView::set_scene(GraphicsScene* scene) {
    ScopedLock<GraphicsMutex> guard(scene_lock_);
    if (scene)
        scene->AddRef();
    GraphicsCountObject::Release(&scene_);
    scene_ = scene;
    // The scene lock is held here, as fit requires; every scene change refits.
    fit();
}

void GraphicsView::tick(uint64_t frame) {
    ScopedLock<GraphicsMutex> guard(scene_lock_);
    if (scene_)
        scene_->tick(frame);
}

void GraphicsView::resize(uint32_t width, uint32_t height) {
    ScopedLock<GraphicsMutex> guard(resize_lock_);
    pending_width_ = width;
    pending_height_ = height;
}

bool GraphicsView::take_pending_size() {
    ScopedLock<GraphicsMutex> guard(resize_lock_);
    if (pending_width_ == width_ && pending_height_ == height_)
        return false;
    width_ = pending_width_;
    height_ = pending_height_;
    return true;
}

void GraphicsView::fit() {
    // A zero scene size or window height would divide by zero; a scale of 0 makes to_scene pass
    // positions through.
    if (!scene_ || !scene_->width || !scene_->height || !height_) {
        draw_width_ = 0;
        scene_scale_ = 0;
        return;
    }
    const float sw = static_cast<float>(scene_->width), sh = static_cast<float>(scene_->height);
    const float aspect = sw / sh;
    // A 1920x1080 scene (aspect 1.78) in a 1000x800 view with margin 20: 1.78 >= 1.25, so width
    // decides; draw_width is 980, draw_height round(551.25) = 551, scene_scale 980/1920, about
    // 0.51.
    if (aspect >= static_cast<float>(width_) / static_cast<float>(height_)) {
        draw_width_ = static_cast<float>(width_) - margin_;
        draw_height_ = std::round(draw_width_ / aspect);
    } else {
        draw_height_ = static_cast<float>(height_) - margin_;
        draw_width_ = std::round(draw_height_ * aspect);
    }
    scene_scale_ = draw_width_ / sw;
}

void GraphicsView::show_horizontal_base_line(float y) {
    if (overlays_[kHorizontal]) {
        overlays_[kHorizontal]->x = 0;
        overlays_[kHorizontal]->y = y;
        overlays_[kHorizontal]->visible = true;
    }
}

void GraphicsView::show_vertical_base_line(float x) {
    if (overlays_[kVertical]) {
        overlays_[kVertical]->x = x;
        overlays_[kVertical]->y = 0;
        overlays_[kVertical]->visible = true;
    }
}

void GraphicsView::hide_horizontal_base_line() {
    if (overlays_[kHorizontal])
        overlays_[kHorizontal]->visible = false;
}

void GraphicsView::hide_vertical_base_line() {
    if (overlays_[kVertical])
        overlays_[kVertical]->visible = false;
}

void GraphicsView::show_multiselect_rect(float x1, float y1, float x2, float y2) {
    // All seven overlays must exist, otherwise nothing is shown at all rather than part of the
    // rectangle.
    for (GraphicsColorItem* item : overlays_)
        if (!item)
            return;
    const float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    const float w = std::fabs(x1 - x2), h = std::fabs(y1 - y2);
    Place(overlays_[kRect], cx, cy, w, h);
    // Edges are 2 units thick and 2 units longer than the rectangle, so they overlap at the
    // corners.
    Place(overlays_[kEdge1], x1, cy, 2, h + 2);
    Place(overlays_[kEdge1 + 1], cx, y1, w + 2, 2);
    Place(overlays_[kEdge1 + 2], x2, cy, 2, h + 2);
    Place(overlays_[kEdge1 + 3], cx, y2, w + 2, 2);
}

void GraphicsView::hide_multiselect_rect() {
    for (int i = kRect; i < kOverlays; ++i)
        if (overlays_[i])
            overlays_[i]->visible = false;
}

void GraphicsView::to_scene(float x, float y, float* sx, float* sy) {
    ScopedLock<GraphicsMutex> guard(scene_lock_);
    if (scene_scale_ > 0 && preview_scale > 0) {
        // A window of 800x600 with s = 0.5: (600, 100) becomes ((600-400)/0.5, (100-300)/-0.5) =
        // (400, 400); the negative divisor turns y up.
        const float s = preview_scale * scene_scale_;
        *sx = (x - static_cast<float>(width_) / 2) / s;
        *sy = (y - static_cast<float>(height_) / 2) / -s;
    } else {
        *sx = x;
        *sy = y;
    }
}

GraphicsItem* GraphicsView::item_at(float x, float y) {
    ScopedLock<GraphicsMutex> guard(scene_lock_);
    if (!scene_)
        return nullptr;
    float sx, sy;
    // The mutex is recursive, so to_scene can lock scene_lock_ again here.
    to_scene(x, y, &sx, &sy);
    GraphicsItem* found = nullptr;
    scene_->enum_items([&](GraphicsItem* item) {
        float dx = sx - item->x, dy = sy - item->y;
        // The offset is rotated by the item's angle into the item's own axes, so the test below is
        // against an unrotated box.
        if (item->angle != 0) {
            const float r = std::sqrt(dx * dx + dy * dy);
            const float phi = std::atan2(dy, dx) + item->angle;
            dx = r * std::cos(phi);
            dy = r * std::sin(phi);
        }
        // An item 100 wide is hit when the offset is within 50 on either side of its centre.
        if (std::fabs(dx) <= item->width / 2 && std::fabs(dy) <= item->height / 2)
            found = item;  // the last hit in drawing order is the topmost
    });
    // The reference enum_items held is gone by now; this one is the caller's to release.
    if (found)
        found->AddRef();
    return found;
}
