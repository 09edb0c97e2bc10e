#include "video/video-source.h"

#include <cmath>
#include <cstring>

#include "core/framekit-data.h"
#include "graphics/graphics-item.h"
#include "runtime/runtime.h"

FKVideoSource::FKVideoSource(const fk_video_source_info& info, uint32_t width, uint32_t height)
    : info_(info), width_(width), height_(height) {
    // Null without a graphics device (or when the device cannot make it, which it has logged).
    item_ = fk_create_graphics_tex_item(static_cast<int>(width), static_cast<int>(height));
    fk_graphics_item_set_tick_callback(item_, &FKVideoSource::TickHandler, this);
    fk_graphics_item_set_render_callback(item_, &FKVideoSource::RenderHandler, this);
}

FKVideoSource::~FKVideoSource() {
    // The item runs its callbacks under its own lock: once they are cleared no tick or render of
    // this source is running or will run again, so the plug-in's data can go.
    fk_graphics_item_set_tick_callback(item_, nullptr, nullptr);
    fk_graphics_item_set_render_callback(item_, nullptr, nullptr);
    if (data_)
        info_.destroy(data_);
    if (float_window_ && float_window_free_)
        float_window_free_(float_window_);
    GraphicsCountObject::Release(&item_);
}

bool FKVideoSource::create(FrameKitData* settings) {
    data_ = info_.create(this, settings);
    return data_ != nullptr;
}

int FKVideoSource::activate() {
    return info_.activate ? info_.activate(data_) : 0;
}

int FKVideoSource::deactivate() {
    return info_.deactivate ? info_.deactivate(data_) : 0;
}

FrameKitData* FKVideoSource::properties() {
    return info_.get_properties && data_ ? info_.get_properties(data_) : nullptr;
}

int FKVideoSource::origin_width() {
    return static_cast<int>(fk_core_data_get_uint(properties(), "width"));
}

int FKVideoSource::origin_height() {
    return static_cast<int>(fk_core_data_get_uint(properties(), "height"));
}

void FKVideoSource::update(FrameKitData* settings) {
    if (info_.update)
        info_.update(data_, settings);
}

void FKVideoSource::set_external_property(intptr_t value) {
    if (info_.set_external_property)
        info_.set_external_property(data_, value);
}

int FKVideoSource::read_pixel(int a, int b) {
    return info_.read_pixel ? info_.read_pixel(data_, a, b) : 0;
}

void FKVideoSource::update_pixel(const uint8_t* pixels, int linesize) {
    fk_graphics_tex_item_set_pixel(item_, pixels, linesize);
}

void FKVideoSource::update_tex(GraphicsTexture* texture) {
    fk_graphics_item_update_tex(item_, texture);
}

void FKVideoSource::draw_texture(GraphicsTexture* texture, float x, float y, int w, int h) {
    if (!item_ || !texture || w <= 0 || h <= 0)
        return;
    if (std::fabs(x) > item_->width * 0.5f || std::fabs(y) > item_->height * 0.5f)
        return;
    // A short-lived item of the texture's drawn size, drawn once at once into the target that
    // is being rendered (this runs inside the source's render callback).
    GraphicsTexItem* overlay = fk_create_graphics_tex_item(w, h);
    if (!overlay)
        return;
    overlay->x = item_->x + x;
    overlay->y = item_->y + y;
    overlay->z_value = item_->z_value;
    overlay->update_tex(texture);
    overlay->draw();
    GraphicsCountObject::Release(&overlay);
}

void FKVideoSource::set_float_window(void* value, FreeFunction free_value) {
    std::lock_guard<std::mutex> guard(float_window_lock_);
    if (float_window_ && float_window_free_)
        float_window_free_(float_window_);
    float_window_ = value;
    float_window_free_ = free_value;
}

void* FKVideoSource::float_window() {
    std::lock_guard<std::mutex> guard(float_window_lock_);
    return float_window_;
}

void FKVideoSource::TickHandler(void* user) {
    static_cast<FKVideoSource*>(user)->tick();
}

void FKVideoSource::RenderHandler(void* user) {
    auto* self = static_cast<FKVideoSource*>(user);
    if (self->info_.video_render)
        self->info_.video_render(self->data_);
}

void FKVideoSource::tick() {
    if (!placeholder_drawn_) {
        placeholder_drawn_ = true;
        show_placeholder();
        return;
    }
    // The first tick after the placeholder always reaches the plug-in, so that every source
    // shows its picture once even when it is neither previewed nor recorded.
    if (tick_count_ == 0 || preview.load() || recording.load()) {
        info_.video_tick(data_);
        ++tick_count_;
    }
}

void FKVideoSource::show_placeholder() {
    // Opaque black until the plug-in hands over its first picture.
    const size_t row = size_t(width_) * 4;
    const size_t size = row * height_;
    if (size == 0)
        return;
    auto* pixels = static_cast<uint8_t*>(fkrt::MallocZero(size));
    for (size_t i = 3; i < size; i += 4)
        pixels[i] = 255;
    fk_graphics_tex_item_set_pixel(item_, pixels, static_cast<int>(row));
    fk_free(pixels);
}
