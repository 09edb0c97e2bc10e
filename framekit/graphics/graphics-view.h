// The part of a view that the device's render loop uses: ticking the view's scene and
// rendering the view. Views present scenes in host windows; their drawing builds on this.
#ifndef FRAMEKIT_GRAPHICS_GRAPHICS_VIEW_H
#define FRAMEKIT_GRAPHICS_GRAPHICS_VIEW_H

#include <cstdint>

#include "core/graphics-count-object.h"
#include "graphics/graphics-mutex.h"
#include "graphics/graphics-scene.h"

class GraphicsView : public GraphicsCountObject {
public:
    ~GraphicsView() override { GraphicsCountObject::Release(&scene_); }

    // Draws the view's frame on the drawing thread; may throw a GraphicsException.
    virtual void render(uint64_t frame, bool job_flag) = 0;

    // Holds one reference to the scene (may be null).
    void set_scene(GraphicsScene* scene) {
        ScopedLock<GraphicsMutex> guard(scene_lock_);
        if (scene)
            scene->AddRef();
        GraphicsCountObject::Release(&scene_);
        scene_ = scene;
    }

    // The scene's tick, when the view has a scene.
    void tick(uint64_t frame) {
        ScopedLock<GraphicsMutex> guard(scene_lock_);
        if (scene_)
            scene_->tick(frame);
    }

protected:
    GraphicsScene* scene_ = nullptr;
    GraphicsMutex scene_lock_;
};

#endif  // FRAMEKIT_GRAPHICS_GRAPHICS_VIEW_H
