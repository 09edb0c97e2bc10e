// FKVideoSource: one live instance of a plug-in's video-source kind. It joins the kind's
// callbacks (a private copy of the descriptor), the instance data the plug-in's create returned,
// and a textured item that shows the picture in scenes. The item's tick and render callbacks,
// run by the drawing thread once per frame, are what drive the plug-in.
#ifndef FRAMEKIT_VIDEO_VIDEO_SOURCE_H
#define FRAMEKIT_VIDEO_VIDEO_SOURCE_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/graphics-count-object.h"
#include "framekit.h"

class GraphicsTexItem;

class FKVideoSource : public GraphicsCountObject {
public:
    using FreeFunction = void (*)(void*);

    // Copies the descriptor and, when a graphics device exists, makes the item of width x height
    // with the source's tick and render handlers. The size must not be empty: the first tick
    // shows a placeholder of that size.
    FKVideoSource(const fk_video_source_info& info, uint32_t width, uint32_t height);
    ~FKVideoSource() override;

    // Calls the kind's create and keeps its result; false when create refused the instance.
    bool create(FrameKitData* settings);

    int activate();
    int deactivate();
    // The plug-in's own object (no reference added), or null.
    FrameKitData* properties();
    // "width" / "height" of the properties; 0 without them.
    int origin_width();
    int origin_height();
    void update(FrameKitData* settings);
    void set_external_property(intptr_t value);
    int read_pixel(int a, int b);

    void update_pixel(const uint8_t* pixels, int linesize);
    void update_tex(GraphicsTexture* texture);
    // For the kind's render callback: draws the texture once, w x h, at (x, y) from the item's
    // centre and at its z, into the target being rendered.
    void draw_texture(GraphicsTexture* texture, float x, float y, int w, int h);

    void set_float_window(void* value, FreeFunction free_value);
    void* float_window();

    // The item, null without a graphics device; the source holds one reference to it.
    GraphicsTexItem* item() const { return item_; }

    // Written by hosts and plug-ins on their threads, read by the drawing thread at its next tick.
    std::atomic<int32_t> type{0};
    std::atomic<bool> preview{true};
    std::atomic<bool> recording{false};
    std::atomic<bool> background{false};
    std::atomic<bool> float_in_desktop{false};
    std::atomic<bool> mirror_in_desktop{false};

private:
    static void TickHandler(void* user);
    static void RenderHandler(void* user);
    void tick();
    void show_placeholder();

    const fk_video_source_info info_;
    void* data_ = nullptr;
    GraphicsTexItem* item_ = nullptr;
    const uint32_t width_;
    const uint32_t height_;
    // Touched by the drawing thread only (under the item's callback lock).
    bool placeholder_drawn_ = false;
    uint64_t tick_count_ = 0;
    void* float_window_ = nullptr;
    FreeFunction float_window_free_ = nullptr;
    std::mutex float_window_lock_;
};

#endif  // FRAMEKIT_VIDEO_VIDEO_SOURCE_H
