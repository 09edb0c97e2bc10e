// The item model: the state the C interface reads and writes for every drawn item, and the
// abstract textures, capturers and filters that items show and pass their pictures through.
#ifndef FRAMEKIT_GRAPHICS_GRAPHICS_ITEM_H
#define FRAMEKIT_GRAPHICS_GRAPHICS_ITEM_H

#include <cstdint>
#include <string>
#include <vector>

#include "core/graphics-count-object.h"
#include "graphics/graphics-mutex.h"

class GraphicsTexture : public GraphicsCountObject {
public:
    GraphicsTexture(uint32_t width, uint32_t height) : width(width), height(height) {}
    ~GraphicsTexture() override = default;

    virtual void update(const uint8_t* pixels, int linesize) = 0;
    virtual void draw_texture(GraphicsTexture* source, float x, float y, int width, int height) = 0;

    const uint32_t width;
    const uint32_t height;
};

class GraphicsWinrtCapturer : public GraphicsCountObject {
public:
    ~GraphicsWinrtCapturer() override = default;
    virtual GraphicsTexture* get_last_frame() = 0;
    // The device is going away while a host still holds the capturer: capturing stops and the
    // capturer lets go of every device object.
    virtual void detach_device() {}
};

class GraphicsFilter : public GraphicsCountObject {
public:
    ~GraphicsFilter() override = default;

    // The output texture (no reference added for the caller), or null.
    virtual GraphicsTexture* apply(GraphicsTexture* input) = 0;

    // The constant bytes become exactly `size` bytes of data; 0 empties them.
    void update_constants(const void* data, uint32_t size);
    // Copies the smaller of size and the stored count; returns the bytes copied.
    uint32_t read_constants(void* buffer, uint32_t size);

protected:
    std::vector<uint8_t> constants_;
    GraphicsMutex constants_lock_;
};

class GraphicsItem : public GraphicsCountObject {
public:
    using Callback = void (*)(void* user);

    GraphicsItem(float width, float height) : width(width), height(height) {}
    ~GraphicsItem() override;

    virtual void tick();
    virtual void draw();
    virtual void draw_in_view(float border_width, float anchor_size, float scale, const float* border_color) {}

    void set_rotate_anchor_texture(GraphicsTexture* texture);
    void set_tick_callback(Callback callback, void* user);
    void set_render_callback(Callback callback, void* user);

    // Plain fields: hosts write them through the exports while the drawing thread reads them
    // from its next tick or draw on (a torn float is at worst one odd frame).
    float x = 0, y = 0;
    float width, height;
    float z_value = 0;
    float angle = 0;
    float transparency = 0;
    bool visible = true;
    bool selectable = true;
    bool hovered = false;
    bool selected = false;
    bool vertical_mirror = false;
    bool horizontal_mirror = false;
    bool circular = false;
    bool draw_in_view_flag = false;
    bool rotate_anchor_visible = false;
    float rotate_anchor_margin = 20.0f;

protected:
    // Calls the render callback under the callback lock.
    void call_render_callback();

    GraphicsTexture* rotate_anchor_texture_ = nullptr;
    GraphicsMutex anchor_lock_;

private:
    Callback tick_callback_ = nullptr;
    void* tick_user_ = nullptr;
    Callback render_callback_ = nullptr;
    void* render_user_ = nullptr;
    GraphicsMutex callback_lock_;
};

class GraphicsTexItem : public GraphicsItem {
public:
    GraphicsTexItem(float width, float height) : GraphicsItem(width, height) {}
    ~GraphicsTexItem() override;

    virtual void set_pixel(const uint8_t* pixels, int linesize) = 0;
    virtual void update_tex(GraphicsTexture* texture) = 0;
    virtual uint32_t tex_width() = 0;
    virtual uint32_t tex_height() = 0;

    // With an added reference for the caller, or null.
    GraphicsFilter* get_filter();
    // Used from the next update_tex on.
    void set_filter(GraphicsFilter* filter);

    bool keep_aspect = false;

protected:
    GraphicsFilter* filter_ = nullptr;
    GraphicsMutex filter_lock_;
};

class GraphicsColorItem : public GraphicsItem {
public:
    GraphicsColorItem() : GraphicsItem(0, 0) {}
    float color[4] = {0, 0, 0, 1};
};

class GraphicsTransItem : public GraphicsItem {
public:
    GraphicsTransItem(float width, float height) : GraphicsItem(width, height) { selectable = false; }

    void tick() override;
    // Neither item gains a reference: the host keeps both alive while they are attached.
    virtual void attach(GraphicsItem* from, GraphicsItem* to);
    void set_trans_name(const char* name);
    std::string trans_name();

    float progress = 0;

protected:
    GraphicsItem* from_ = nullptr;
    GraphicsItem* to_ = nullptr;
    GraphicsMutex attach_lock_;
    std::string name_;
    GraphicsMutex name_lock_;
};

#endif  // FRAMEKIT_GRAPHICS_GRAPHICS_ITEM_H
