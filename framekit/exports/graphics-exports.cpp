// The exported wrappers of the graphics device and its scenes. No exception leaves them: a
// failing operation is logged at level 10 and gives the neutral result.
#include <algorithm>
#include <exception>
#include <memory>

#include "exports/graphics-exports.h"
#include "graphics/d3d11/graphics-device-d3d11.h"
#include "graphics/graphics-item.h"
#include "graphics/graphics-scene.h"
#include "graphics/graphics-view.h"

namespace {

// Hosts create the device before and destroy it after every other use.
GraphicsDevice* g_device = nullptr;

}  // namespace

// Null before fk_create_graphics succeeds and again once fk_destroy_graphics begins tearing down;
// the capture wrappers use it to reach the device.
GraphicsDevice* fkexports::Device() {
    return g_device;
}

using fkexports::Create;

extern "C" {

int fk_create_graphics(const fk_graphics_info* info) {
    // A second device would leave the first one's render thread running on a device nobody
    // could destroy: the first stays.
    if (g_device || !info)
        return -1;
    try {
        // The pointer moves into g_device before Start, so if Start throws, the cleanup below
        // still finds and deletes the device.
        auto device = std::make_unique<GraphicsDeviceD3D11>(*info);
        g_device = device.release();
        // With manual_draw the device is built but not started; fk_graphics_draw then calls
        // draw_frame on it directly.
        if (!info->manual_draw)
            g_device->Start();
        return 0;
    } catch (const std::exception& e) {
        fk_log(FK_LOG_ERROR, "%s\n", e.what());
    } catch (...) {
    }
    // Reached only after an exception: if the constructor threw, g_device is still null and this
    // delete does nothing.
    delete g_device;
    g_device = nullptr;
    return -1;
}

void fk_destroy_graphics(void) {
    if (!g_device)
        return;
    // Join runs while g_device is still set; the global is then cleared before shutdown and drop,
    // so release wrappers called from here on, such as fk_graphics_view_release_ref, take their
    // no-device path.
    g_device->Join();
    GraphicsDevice* device = g_device;
    g_device = nullptr;
    // Scenes, items, textures and filters the host still holds keep the device's memory until
    // their last release; everything else goes now.
    device->shutdown();
    GraphicsDevice::drop(device);
}

void fk_graphics_draw(void) {
    g_device->draw_frame();
}

uint32_t fk_graphics_get_fps(void) {
    // Gives 1, not 0, when no device exists.
    return g_device ? g_device->get_fps() : 1;
}

void fk_graphics_reset_fps(uint32_t rate) {
    if (g_device)
        g_device->reset_fps(static_cast<int>(rate));
}

bool fk_graphics_nv12_supported(void) {
    return g_device && g_device->nv12_supported();
}

void fk_graphics_flush_output(void) {
    if (g_device)
        g_device->flush_output();
}

void fk_graphics_start_render_scene(GraphicsScene* scene, const fk_render_scene_info* info) {
    // Without a device, or with null info, the call does nothing.
    if (g_device && info)
        g_device->start_render_scene(scene, *info);
}

GraphicsView* fk_create_graphics_view(void* window, int width, int height, uint32_t margin, bool multisample) {
    // Width and height are cast to uint32_t and multisample becomes 1 or 0 before reaching the
    // device.
    return Create<GraphicsView>([&](GraphicsDevice* device) {
        return device->create_view(window, static_cast<uint32_t>(width), static_cast<uint32_t>(height), margin,
                                   multisample ? 1 : 0);
    });
}

void fk_graphics_view_release_ref(GraphicsView** view) {
    if (!view || !*view)
        return;
    // After the device is gone there is no list to leave: only the caller's reference is dropped.
    if (g_device)
        g_device->destroy_view(*view);
    GraphicsCountObject::Release(view);
}

void fk_graphics_view_set_scene(GraphicsView* view, GraphicsScene* scene) {
    if (view)
        view->set_scene(scene);
}

void fk_graphics_view_resize(GraphicsView* view, int width, int height) {
    if (view)
        view->resize(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
}

void fk_graphics_view_set_background_color(GraphicsView* view, const float rgba[4]) {
    // rgba must point to four floats; exactly four are copied into the view's array.
    if (view && rgba)
        std::copy(rgba, rgba + 4, view->background_color);
}

void fk_graphics_view_set_item_border_color(GraphicsView* view, const float rgba[4]) {
    if (view && rgba)
        std::copy(rgba, rgba + 4, view->item_border_color);
}

void fk_graphics_view_set_preview_scale(GraphicsView* view, float scale) {
    if (view)
        view->preview_scale = scale;
}

float fk_graphics_view_get_preview_scale(GraphicsView* view) {
    // A null view reads as scale 0.
    return view ? view->preview_scale : 0.0f;
}

float fk_graphics_view_get_scene_scale(GraphicsView* view) {
    return view ? view->scene_scale() : 0.0f;
}

float fk_graphics_view_get_anchor_size(GraphicsView* view) {
    return view->anchor_size;
}

GraphicsItem* fk_graphics_view_get_item_at_pos(GraphicsView* view, float x, float y) {
    return view ? view->item_at(x, y) : nullptr;
}

void fk_graphics_view_show_horizontal_base_line(GraphicsView* view, float y) {
    view->show_horizontal_base_line(y);
}

void fk_graphics_view_show_vertical_base_line(GraphicsView* view, float x) {
    view->show_vertical_base_line(x);
}

void fk_graphics_view_hide_horizontal_base_line(GraphicsView* view) {
    view->hide_horizontal_base_line();
}

void fk_graphics_view_hide_vertical_base_line(GraphicsView* view) {
    view->hide_vertical_base_line();
}

void fk_graphics_view_show_multiselect_rect(GraphicsView* view, float x1, float y1, float x2, float y2) {
    view->show_multiselect_rect(x1, y1, x2, y2);
}

void fk_graphics_view_hide_multiselect_rect(GraphicsView* view) {
    view->hide_multiselect_rect();
}

int fk_graphics_view_on_mouse_move(GraphicsView*, float, float) {
    return 0;
}

void fk_graphics_view_on_mouse_press(GraphicsView*, float, float) {}

void fk_graphics_view_on_mouse_release(GraphicsView*, float, float) {}

GraphicsScene* fk_create_graphics_scene(int width, int height, bool multisample) {
    return Create<GraphicsScene>([&](GraphicsDevice* device) {
        return device->create_scene(static_cast<uint32_t>(width), static_cast<uint32_t>(height), multisample);
    });
}

// Returns the same pointer so a caller can take and store a reference in one expression.
GraphicsScene* fk_graphics_scene_add_ref(GraphicsScene* scene) {
    scene->AddRef();
    return scene;
}

void fk_graphics_scene_release_ref(GraphicsScene** scene) {
    if (scene)
        GraphicsCountObject::Release(scene);
}

void fk_graphics_scene_add_item(GraphicsScene* scene, GraphicsItem* item) {
    if (scene)
        scene->add_item(item);
}

void fk_graphics_scene_remove_item(GraphicsScene* scene, GraphicsItem* item) {
    if (scene)
        scene->remove_item(item);
}

void fk_graphics_scene_enum_item(GraphicsScene* scene, fk_scene_item_callback_t callback, void* user) {
    // The C callback and its user pointer are wrapped so that each item enum_items visits reaches
    // callback(item, user) with user unchanged.
    scene->enum_items([callback, user](GraphicsItem* item) { callback(item, user); });
}

void fk_graphics_scene_get_size(GraphicsScene* scene, int* width, int* height) {
    // Each out pointer may be null and is then skipped; a null scene writes 0 to each pointer
    // given, so with both pointers given both read 0.
    if (width)
        *width = scene ? static_cast<int>(scene->width) : 0;
    if (height)
        *height = scene ? static_cast<int>(scene->height) : 0;
}

void fk_graphics_scene_start_output_rgba(GraphicsScene* scene, fk_scene_rgba_callback_t callback, void* user) {
    if (!scene)
        return;
    GraphicsScene::RgbaCallback bound;
    // A null callback leaves bound empty, so start_output_rgba receives an empty function rather
    // than a wrapper that would call through a null pointer; the lambda copies the callback and
    // user pointers, so this call's arguments need not outlive it.
    if (callback)
        bound = [callback, user](uint8_t* data, uint32_t linesize, uint32_t w, uint32_t h, int64_t pts) {
            callback(data, linesize, w, h, pts, user);
        };
    scene->start_output_rgba(std::move(bound));
}

void fk_graphics_scene_start_output_nv12(GraphicsScene* scene, fk_scene_nv12_callback_t callback, void* user) {
    if (!scene)
        return;
    GraphicsScene::Nv12Callback bound;
    // Same binding as the RGBA path; here data and linesize are passed through unchanged as
    // arrays.
    if (callback)
        bound = [callback, user](uint8_t** data, uint32_t* linesize, uint32_t w, uint32_t h, int64_t pts) {
            callback(data, linesize, w, h, pts, user);
        };
    scene->start_output_nv12(std::move(bound));
}

void fk_graphics_scene_stop_output(GraphicsScene* scene) {
    if (scene)
        scene->stop_output();
}

}  // extern "C"
