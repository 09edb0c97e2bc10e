// GraphicsScreenDuplicator: copies the current picture of one monitor into a new texture.
#ifndef FRAMEKIT_GRAPHICS_GRAPHICS_SCREEN_DUPLICATOR_H
#define FRAMEKIT_GRAPHICS_GRAPHICS_SCREEN_DUPLICATOR_H

#include "core/graphics-count-object.h"

class GraphicsTexture;

class GraphicsScreenDuplicator : public GraphicsCountObject {
public:
    ~GraphicsScreenDuplicator() override = default;

    // The next desktop picture as a new texture without a reference for the caller, or null.
    // *failure is set (1 unsupported, 256 otherwise) only when the duplication cannot be opened.
    virtual GraphicsTexture* capture(int* failure) = 0;
};

#endif  // FRAMEKIT_GRAPHICS_GRAPHICS_SCREEN_DUPLICATOR_H
