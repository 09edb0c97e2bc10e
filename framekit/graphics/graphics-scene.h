// The part of a scene that the device's render loop and render job use. A scene draws its
// items into a canvas of its own; views show it and the render job reads it back.
#ifndef FRAMEKIT_GRAPHICS_GRAPHICS_SCENE_H
#define FRAMEKIT_GRAPHICS_GRAPHICS_SCENE_H

#include <cstdint>

#include "core/graphics-count-object.h"

class GraphicsScene : public GraphicsCountObject {
public:
    GraphicsScene(uint32_t width, uint32_t height) : width(width), height(height) {}
    ~GraphicsScene() override = default;

    virtual void tick(uint64_t frame) = 0;
    virtual void render(uint64_t frame) = 0;
    // Ends the scene's output, if one runs (the render job stops it when the job ends).
    virtual void stop_output() {}

    const uint32_t width;
    const uint32_t height;
};

#endif  // FRAMEKIT_GRAPHICS_GRAPHICS_SCENE_H
