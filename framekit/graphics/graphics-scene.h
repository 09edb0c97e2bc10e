// GraphicsScene: a fixed-size canvas with an ordered list of items. Views show it, the render job
// reads it back, and a scene output hands every rendered frame (RGBA or NV12, with its pts) to a
// host callback on an output thread of its own.
#ifndef FRAMEKIT_GRAPHICS_GRAPHICS_SCENE_H
#define FRAMEKIT_GRAPHICS_GRAPHICS_SCENE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <vector>
#include <thread>

#include "core/graphics-count-object.h"
#include "graphics/graphics-mutex.h"

struct AVFrame;
class GraphicsItem;
class GraphicsTexture;

class GraphicsScene : public GraphicsCountObject {
public:
    using RgbaCallback =
        std::function<void(uint8_t* data, uint32_t linesize, uint32_t width, uint32_t height, int64_t pts)>;
    using Nv12Callback =
        std::function<void(uint8_t** data, uint32_t* linesize, uint32_t width, uint32_t height, int64_t pts)>;
    // The most frames the output queue holds: older ones are dropped when the consumer falls behind.
    static constexpr size_t kMaxQueuedFrames = 11;

    GraphicsScene(uint32_t width, uint32_t height);
    // Stops the output, drops the items' references and frees the queued frames.
    ~GraphicsScene() override;

    // Once per frame number: ticks every visible item in list order.
    virtual void tick(uint64_t frame);
    // Once per frame number: sorts the list by z (stable) and draws every visible item.
    virtual void render(uint64_t frame);
    virtual void draw_in_view(float border_width, float anchor_size, float scale, const float* border_color);
    // The canvas the items are drawn into (no reference added), or null.
    virtual GraphicsTexture* render_target() { return nullptr; }

    void add_item(GraphicsItem* item);
    void remove_item(GraphicsItem* item);
    // Calls back once per visible and selectable item, in list order, outside the item lock.
    void enum_items(const std::function<void(GraphicsItem*)>& callback);
    // The items in list order, each with a reference for the caller.
    std::list<GraphicsItem*> items();

    // Only one output runs at a time: a start while one runs changes nothing.
    void start_output_rgba(RgbaCallback callback);
    void start_output_nv12(Nv12Callback callback);
    // Delivers what is still queued, then ends the output thread.
    virtual void stop_output();
    bool output_running();

    const uint32_t width;
    const uint32_t height;
    uint32_t sample_count() const { return sample_count_; }

protected:
    // Keeps a rendered picture for the output thread; takes the frame over.
    void append_frame(AVFrame* frame);
    bool has_nv12_callback() const { return static_cast<bool>(nv12_callback_); }

    GraphicsMutex output_lock_;
    uint32_t sample_count_ = 4;

private:
    void start_output(RgbaCallback rgba, Nv12Callback nv12);
    void output_loop();
    // Takes the queued frames out under the queue lock and hands them to the callbacks after it.
    void deliver_queued();
    void free_queued();

    std::list<GraphicsItem*> items_;
    GraphicsMutex item_lock_;
    bool output_running_ = false;
    RgbaCallback rgba_callback_;
    Nv12Callback nv12_callback_;
    std::thread output_thread_;
    fk_event_t stop_event_ = nullptr;
    std::deque<AVFrame*> queue_;
    GraphicsMutex queue_lock_;
    uint64_t last_ticked_ = ~0ull;
    // Items whose tick threw in the frame last ticked: they sit that frame out.
    std::vector<GraphicsItem*> failed_ticks_;
    uint64_t last_rendered_ = ~0ull;
};

#endif  // FRAMEKIT_GRAPHICS_GRAPHICS_SCENE_H
