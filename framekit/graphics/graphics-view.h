// GraphicsView: presents one scene in a host window. The scene's picture is fitted into the
// window with a margin, scaled by a preview factor and drawn centred, under editing aids (item
// borders, base lines, a multiselect rectangle). The view turns window positions into scene
// coordinates and finds the item under a position.
#ifndef FRAMEKIT_GRAPHICS_GRAPHICS_VIEW_H
#define FRAMEKIT_GRAPHICS_GRAPHICS_VIEW_H

#include <cstdint>

#include "core/graphics-count-object.h"
#include "graphics/graphics-item.h"
#include "graphics/graphics-mutex.h"
#include "graphics/graphics-scene.h"

class GraphicsView : public GraphicsCountObject {
public:
    GraphicsView(uint32_t width = 0, uint32_t height = 0, float margin = 0);
    // Drops the overlays and the scene reference.
    ~GraphicsView() override;

    // Draws the view's frame on the drawing thread; may throw a GraphicsException.
    virtual void render(uint64_t frame, bool job_flag) = 0;

    // The device is going away: drop everything made on it (the scene included).
    virtual void detach_device() {}

    // Holds one reference to the scene (may be null) and fits it.
    void set_scene(GraphicsScene* scene);
    // The scene's tick, when the view has a scene.
    void tick(uint64_t frame);
    // Taken over at the next render.
    void resize(uint32_t width, uint32_t height);

    void show_horizontal_base_line(float y);
    void show_vertical_base_line(float x);
    void hide_horizontal_base_line();
    void hide_vertical_base_line();
    // Two opposite corners, in view coordinates (origin at the centre, y up).
    void show_multiselect_rect(float x1, float y1, float x2, float y2);
    void hide_multiselect_rect();

    // Window pixels (origin top left, y down) to scene coordinates; unchanged without a scale.
    void to_scene(float x, float y, float* sx, float* sy);
    // The topmost visible and selectable item at the window position, with a reference, or null.
    GraphicsItem* item_at(float x, float y);

    float background_color[4] = {0, 0, 0, 1};
    float item_border_color[4] = {1, 0, 0, 1};
    float preview_scale = 1.0f;
    float border_width = 2.0f;
    float anchor_size = 8.0f;

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    float draw_width() const { return draw_width_; }
    float draw_height() const { return draw_height_; }
    float scene_scale() const { return scene_scale_; }

    // The overlay items, in drawing order: base lines, the rectangle and its four edges.
    static constexpr int kOverlays = 7;
    GraphicsColorItem* overlay(int i) const { return overlays_[i]; }

protected:
    // Fits the scene picture into the view (the scene lock is held).
    void fit();
    // Adopts a pending size; true when it differs from the current one (the caller rebuilds its buffers).
    bool take_pending_size();

    uint32_t width_, height_;
    float margin_;
    uint32_t pending_width_, pending_height_;
    GraphicsMutex resize_lock_;
    GraphicsScene* scene_ = nullptr;
    GraphicsMutex scene_lock_;
    float draw_width_ = 0, draw_height_ = 0, scene_scale_ = 0;
    // Made by the implementation: horizontal and vertical base lines, multiselect rectangle, edges 1 to 4.
    GraphicsColorItem* overlays_[kOverlays] = {};
};

#endif  // FRAMEKIT_GRAPHICS_GRAPHICS_VIEW_H
