// GraphicsDevice: the process's graphics device as the rest of the engine sees it. It owns the
// render thread (the loop paces frames on absolute deadlines), knows every view and capturer,
// runs offline render jobs and creates every graphics object through its virtual operations.
#ifndef FRAMEKIT_GRAPHICS_GRAPHICS_DEVICE_H
#define FRAMEKIT_GRAPHICS_GRAPHICS_DEVICE_H

#include <atomic>
#include <cstdint>
#include <list>

#include "fk-thread.h"
#include "framekit.h"
#include "graphics/graphics-mutex.h"

class GraphicsView;
class GraphicsScene;
class GraphicsItem;
class GraphicsTexItem;
class GraphicsColorItem;
class GraphicsTransItem;
class GraphicsScreenDuplicator;
class GraphicsTexture;
class GraphicsWinrtCapturer;
class GraphicsFilter;

// Where the render loop reads the time and waits: the engine clock by default, a scripted one
// in tests so that the pacing can be checked exactly.
class RenderClock {
public:
    virtual ~RenderClock() = default;
    virtual uint64_t now_ns() = 0;
    // Returns at or after the deadline; at once when it has passed.
    virtual void sleep_until_ns(uint64_t deadline) = 0;
};

class GraphicsDevice : public FKThread {
public:
    GraphicsDevice();
    ~GraphicsDevice() override;

    // Signals the stop event, then waits for the render thread.
    void Join() override;

    // Gives up everything the device keeps for itself (its views, capturers and render job); the
    // objects a host still holds stay usable for their releases. Called again by the destructor.
    virtual void shutdown();
    // The device is deleted when its owner and every object made on it have let go: the owner
    // drops its hold once (after shutdown), each object when it is destroyed.
    void hold() { holds_.fetch_add(1); }
    static void drop(GraphicsDevice* device) {
        if (device->holds_.fetch_sub(1) == 1)
            delete device;
    }

    // Creating operations return the new object with no reference taken for the caller.
    virtual GraphicsView* create_view(void* window, uint32_t width, uint32_t height, uint32_t margin,
                                      uint32_t multisample) = 0;
    virtual void destroy_view(GraphicsView* view) = 0;
    virtual GraphicsScene* create_scene(uint32_t width, uint32_t height, uint32_t multisample) = 0;
    virtual GraphicsTexItem* create_tex_item(uint32_t width, uint32_t height) = 0;
    virtual GraphicsColorItem* create_color_item() = 0;
    virtual GraphicsTransItem* create_trans_item(uint32_t width, uint32_t height) = 0;
    virtual GraphicsScreenDuplicator* create_duplicator(void* monitor) = 0;
    // Format codes 6, 7 and 8 (RGBA, BGRA, BGRX); any other gives null.
    virtual GraphicsTexture* create_texture(uint32_t width, uint32_t height, const uint8_t* pixels, uint32_t linesize,
                                            int format) = 0;
    virtual GraphicsWinrtCapturer* create_winrt_capturer(void* target) = 0;
    virtual GraphicsFilter* create_filter(const char* name) = 0;
    virtual void read_back(int32_t first, int32_t second) = 0;
    virtual void flush_output() = 0;
    virtual void lock() {}
    virtual void unlock() {}

    // One frame's tick; false when it ran a render job instead.
    bool tick(uint64_t frame);
    // Renders every listed view, then unlists the capturers their hosts released.
    void render_views(uint64_t frame, bool job_flag);
    // Keeps the scene (with a reference) and the record for the next tick; a null scene is ignored.
    void start_render_scene(GraphicsScene* scene, const fk_render_scene_info& info);
    void add_winrt_capturer(GraphicsWinrtCapturer* capturer);
    void queue_capturer_release(GraphicsWinrtCapturer* capturer);
    // The single frame of a device without its render thread: the next process-wide frame
    // number, its tick and, unless a job ran, its views.
    void draw_frame();

    void reset_fps(int rate) { fps_.store(static_cast<uint32_t>(rate)); }
    uint32_t get_fps() const { return static_cast<uint32_t>(fps_.load()); }
    bool nv12_supported() const { return nv12_supported_; }
    // Null restores the engine clock. Set before the render thread starts.
    void set_clock(RenderClock* clock);

protected:
    void Run() override;

    // Appends with one reference of the list's own.
    void list_view(GraphicsView* view);
    // Removes the first entry holding the view; true when one was found (its reference is the caller's to drop).
    bool unlist_view(GraphicsView* view);
    // Drops every view's list reference.
    void clear_views();

    // The running render job's scene and settings: read by read_back and flush_output on the
    // job's thread, which holds the job lock.
    GraphicsScene* job_scene() const { return job_scene_; }
    const fk_render_scene_info& job_info() const { return job_info_; }

    bool nv12_supported_ = false;

    // The listed views, each with a reference for the caller.
    std::list<GraphicsView*> copy_views();
    // The listed capturers, each with a reference for the caller.
    std::list<GraphicsWinrtCapturer*> copy_capturers();

private:
    fk_event_t stop_event_ = nullptr;
    std::list<GraphicsView*> views_;
    GraphicsMutex views_lock_;
    GraphicsScene* job_scene_ = nullptr;
    fk_render_scene_info job_info_{};
    GraphicsMutex job_lock_;
    // Written by hosts, read by the loop at every frame.
    std::atomic<uint64_t> fps_{25};
    std::list<GraphicsWinrtCapturer*> capturers_;
    std::list<GraphicsWinrtCapturer*> capturer_release_queue_;
    GraphicsMutex capturer_lock_;
    RenderClock* clock_;
    // The owner's hold is the first one.
    std::atomic<int> holds_{1};
};

#endif  // FRAMEKIT_GRAPHICS_GRAPHICS_DEVICE_H
