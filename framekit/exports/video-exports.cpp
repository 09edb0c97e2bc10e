// The exported wrappers of video sources and video scenes: thin calls into FKVideoSource and
// FKVideoScene. Sources are required to be live; scenes likewise, except where a wrapper says.
#include <cmath>
#include <exception>
#include <new>

#include "core/framekit-data.h"
#include "graphics/graphics-item.h"
#include "graphics/graphics-scene.h"
#include "plugins/video-source-registry.h"
#include "video/video-scene.h"
#include "video/video-source.h"

namespace {

// Direct3D 11's largest texture side: a source's item cannot be bigger.
constexpr int kMaxSourceSide = 16384;

// Positions and sizes reach hosts as whole pixels, halves rounded away from zero.
int Round(float value) {
    // std::lround takes halves away from zero: 2.5 gives 3, -2.5 gives -3, and 2.4 gives 2.
    return static_cast<int>(std::lround(value));
}

}  // namespace

extern "C" {

FKVideoSource* fk_create_video_source(const char* id, FrameKitData* settings, int width, int height) {
    fk_video_source_info info;
    // An id that is not in the registry gives null before anything is allocated.
    if (!fkreg::Find(id, &info))
        return nullptr;
    // The first tick shows a placeholder of the source's size: an empty one cannot be made.
    if (width < 1 || height < 1 || width > kMaxSourceSide || height > kMaxSourceSide) {
        fk_log(FK_LOG_WARNING, "fk_create_video_source: '%s' refused, size %dx%d out of range", id, width, height);
        return nullptr;
    }
    FKVideoSource* source = nullptr;
    // Only standard exceptions from allocation or the constructor are caught here, and each one
    // gives null after an error log.
    try {
        source = new FKVideoSource(info, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    } catch (const std::exception& e) {
        fk_log(FK_LOG_ERROR, "%s\n", e.what());
        return nullptr;
    }
    // This reference is the caller's; if create fails, releasing it drops the only reference.
    source->AddRef();
    if (!source->create(settings)) {
        // Nothing to hand to destroy: the half-built source only frees its item.
        GraphicsCountObject::Release(&source);
        return nullptr;
    }
    return source;
}

// No null check is made: source must be live, and the same is true of the other source wrappers
// that call it directly.
FKVideoSource* fk_video_source_add_ref(FKVideoSource* source) {
    source->AddRef();
    return source;
}

void fk_video_source_release_ref(FKVideoSource** source) {
    GraphicsCountObject::Release(source);
}

int fk_video_source_activate(FKVideoSource* source) {
    return source->activate();
}

int fk_video_source_deactivate(FKVideoSource* source) {
    return source->deactivate();
}

int fk_video_source_read_pixel(FKVideoSource* source, int a, int b) {
    return source->read_pixel(a, b);
}

FrameKitData* fk_video_source_get_property(FKVideoSource* source) {
    // The caller receives one added reference on the properties, and a source without properties
    // gives null.
    FrameKitData* properties = source->properties();
    if (properties)
        properties->AddRef();
    return properties;
}

int fk_video_source_get_origin_width(FKVideoSource* source) {
    return source->origin_width();
}

int fk_video_source_get_origin_height(FKVideoSource* source) {
    return source->origin_height();
}

void fk_video_source_update(FKVideoSource* source, FrameKitData* settings) {
    source->update(settings);
}

void fk_video_source_reset(FKVideoSource* source, FrameKitData* settings, uint32_t width, uint32_t height) {
    // The item is resized before the settings are applied, and fk_graphics_item_set_size ignores a
    // source without an item.
    fk_graphics_item_set_size(source->item(), static_cast<float>(width), static_cast<float>(height));
    source->update(settings);
}

void fk_video_source_resize(FKVideoSource* source, uint32_t width, uint32_t height) {
    // A uint32_t becomes a float exactly for every side up to the 16384 limit applied at creation.
    fk_graphics_item_set_size(source->item(), static_cast<float>(width), static_cast<float>(height));
}

void fk_video_source_set_external_property(FKVideoSource* source, intptr_t value) {
    source->set_external_property(value);
}

void fk_video_source_update_pixel(FKVideoSource* source, const uint8_t* pixels, int linesize) {
    source->update_pixel(pixels, linesize);
}

void fk_video_source_update_tex(FKVideoSource* source, GraphicsTexture* texture) {
    source->update_tex(texture);
}

void fk_video_source_draw_texture(FKVideoSource* source, GraphicsTexture* texture, float x, float y, int width,
                                  int height) {
    source->draw_texture(texture, x, y, width, height);
}

void fk_video_source_set_float_window(FKVideoSource* source, void* value, void (*free_value)(void*)) {
    source->set_float_window(value, free_value);
}

void* fk_video_source_get_float_window(FKVideoSource* source) {
    return source->float_window();
}

void fk_video_source_set_type(FKVideoSource* source, int type) {
    source->type = type;
}

int fk_video_source_get_type(FKVideoSource* source) {
    return source->type;
}

void fk_video_source_set_preview(FKVideoSource* source, bool preview) {
    source->preview = preview;
}

bool fk_video_source_is_preview(FKVideoSource* source) {
    return source->preview;
}

void fk_video_source_set_recording(FKVideoSource* source, bool recording) {
    source->recording = recording;
}

void fk_video_source_set_background(FKVideoSource* source, bool background) {
    source->background = background;
}

bool fk_video_source_is_background(FKVideoSource* source) {
    return source->background;
}

void fk_video_source_set_float_in_desktop(FKVideoSource* source, bool value) {
    source->float_in_desktop = value;
}

bool fk_video_source_is_float_in_desktop(FKVideoSource* source) {
    return source->float_in_desktop;
}

void fk_video_source_set_mirror_in_dekstop(FKVideoSource* source, bool value) {
    source->mirror_in_desktop = value;
}

bool fk_video_source_is_mirror_in_dekstop(FKVideoSource* source) {
    return source->mirror_in_desktop;
}

// The item pass-throughs: the item exports already do nothing, or give false, for a source
// without an item (and require one where the interface does: circular, keep aspect, filter).
void fk_video_source_set_pos(FKVideoSource* source, int x, int y) {
    fk_graphics_item_set_pos(source->item(), static_cast<float>(x), static_cast<float>(y));
}

void fk_video_source_get_pos(FKVideoSource* source, int* x, int* y) {
    // Starting at 0 makes a source without an item report 0,0, because the item getter then writes
    // nothing.
    float fx = 0, fy = 0;
    fk_graphics_item_get_pos(source->item(), &fx, &fy);
    if (x)
        *x = Round(fx);
    if (y)
        *y = Round(fy);
}

void fk_video_source_get_size(FKVideoSource* source, int* width, int* height) {
    float w = 0, h = 0;
    fk_graphics_item_get_size(source->item(), &w, &h);
    if (width)
        *width = Round(w);
    if (height)
        *height = Round(h);
}

void fk_video_source_set_z_value(FKVideoSource* source, float z) {
    fk_graphics_item_set_z_value(source->item(), z);
}

float fk_video_source_get_z_value(FKVideoSource* source) {
    // fk_graphics_item_get_z_value reads the item directly, so the missing-item case is answered
    // here with 0.
    GraphicsTexItem* item = source->item();
    return item ? fk_graphics_item_get_z_value(item) : 0.0f;
}

void fk_video_source_set_visible(FKVideoSource* source, bool visible) {
    fk_graphics_item_set_visible(source->item(), visible);
}

bool fk_video_source_is_visible(FKVideoSource* source) {
    return fk_graphics_item_is_visible(source->item());
}

void fk_video_source_set_enabled(FKVideoSource* source, bool enabled) {
    // Enabled maps onto the item's selectable flag.
    fk_graphics_item_set_selectable(source->item(), enabled);
}

bool fk_video_source_is_enabled(FKVideoSource* source) {
    return fk_graphics_item_is_selectable(source->item());
}

void fk_video_source_set_horizantal_mirror(FKVideoSource* source, bool mirror) {
    fk_graphics_item_set_horizantal_mirror(source->item(), mirror);
}

bool fk_video_source_is_horizantal_mirror(FKVideoSource* source) {
    return fk_graphics_item_is_horizantal_mirror(source->item());
}

void fk_video_source_set_vertical_mirror(FKVideoSource* source, bool mirror) {
    fk_graphics_item_set_vertical_mirror(source->item(), mirror);
}

bool fk_video_source_is_vertical_mirror(FKVideoSource* source) {
    return fk_graphics_item_is_vertical_mirror(source->item());
}

void fk_video_source_set_circular(FKVideoSource* source, bool circular) {
    fk_graphics_item_set_circular(source->item(), circular);
}

bool fk_video_source_is_circular(FKVideoSource* source) {
    return fk_graphics_item_is_circular(source->item());
}

void fk_video_source_set_keepaspect(FKVideoSource* source, bool keep) {
    fk_grpahics_item_set_keepaspect(source->item(), keep);
}

bool fk_video_source_is_keepaspect(FKVideoSource* source) {
    return fk_grpahics_item_is_keepaspect(source->item());
}

void fk_video_source_set_filter(FKVideoSource* source, GraphicsFilter* filter) {
    fk_grpahics_item_set_filter(source->item(), filter);
}

GraphicsFilter* fk_video_source_get_filter(FKVideoSource* source) {
    return fk_grpahics_item_get_filter(source->item());
}

FKVideoScene* fk_create_video_scene(int width, int height) {
    // Out of memory gives null rather than an exception in the host's C code.
    auto* scene = new (std::nothrow) FKVideoScene(width, height);
    if (scene)
        scene->AddRef();
    return scene;
}

FKVideoScene* fk_video_scene_add_ref(FKVideoScene* scene) {
    scene->AddRef();
    return scene;
}

void fk_video_scene_release_ref(FKVideoScene** scene) {
    GraphicsCountObject::Release(scene);
}

void fk_video_scene_add_source(FKVideoScene* scene, FKVideoSource* source) {
    // A null source, or one without an item, is silently not added.
    if (source && source->item())
        scene->add_source(source);
}

void fk_video_scene_remove_source(FKVideoScene* scene, FKVideoSource* source) {
    scene->remove_source(source);
}

void fk_video_scene_up_source_layer(FKVideoScene* scene, FKVideoSource* source) {
    scene->layer_up(source);
}

void fk_video_scene_down_source_layer(FKVideoScene* scene, FKVideoSource* source) {
    scene->layer_down(source);
}

void fk_video_scene_get_all_source(FKVideoScene* scene, FKVideoSource** sources, uint32_t max) {
    scene->all_sources(sources, max);
}

FKVideoSource* fk_video_scene_get_source(FKVideoScene* scene, GraphicsItem* item) {
    // The item is mapped back to its source with no reference added for the caller, unlike
    // get_graphics_scene.
    return scene->source_of(item);
}

GraphicsScene* fk_video_scene_get_graphics_scene(FKVideoScene* scene) {
    // A scene made without a device has no graphics scene to share.
    GraphicsScene* graphics = scene->graphics_scene();
    // The caller gets one added reference on the graphics scene, to release when done.
    if (graphics)
        graphics->AddRef();
    return graphics;
}

void fk_video_scene_get_size(FKVideoScene* scene, int* width, int* height) {
    // A null scene leaves width and height untouched.
    if (scene)
        fk_graphics_scene_get_size(scene->graphics_scene(), width, height);
}

void fk_video_scene_set_divide(FKVideoScene* scene, bool divide) {
    if (scene)
        scene->set_divide(divide);
}

}  // extern "C"
