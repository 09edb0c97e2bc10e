// FKVideoScene: the host's composition of video sources over a graphics scene of its own. Each
// added source's item joins the graphics scene with a z value that follows the order of adding,
// within a band chosen by the source's background flag or, in a divided scene, by its type.
#ifndef FRAMEKIT_VIDEO_VIDEO_SCENE_H
#define FRAMEKIT_VIDEO_VIDEO_SCENE_H

#include <cstdint>
#include <vector>

#include "core/graphics-count-object.h"
#include "framekit.h"
#include "graphics/graphics-mutex.h"

class FKVideoSource;
class GraphicsItem;
class GraphicsScene;

class FKVideoScene : public GraphicsCountObject {
public:
    // The layer counter restarts below this value (see add_source): a band is 10 wide and a
    // layer 0.01, so 1000 layers would reach the next band.
    static constexpr uint32_t kLayerLimit = 1000;

    // The graphics scene is made through the device's exports: null while no device exists.
    FKVideoScene(int width, int height);
    // Takes the sources' items out of the graphics scene, which views may still show, then
    // drops the sources and the scene.
    ~FKVideoScene() override;

    // The source must have an item.
    void add_source(FKVideoSource* source);
    void remove_source(FKVideoSource* source);
    void layer_up(FKVideoSource* source);
    void layer_down(FKVideoSource* source);
    // The first min(max, count) sources in the order of adding, each with a reference.
    void all_sources(FKVideoSource** out, uint32_t max);
    // The first source shown by the item, with a reference for the caller, or null.
    FKVideoSource* source_of(GraphicsItem* item);
    void set_divide(bool divide);
    // No reference added.
    GraphicsScene* graphics_scene() const { return scene_; }

    // The band base of a source as the next add would choose it.
    static float BandBase(bool divide, int32_t type, bool background);

private:
    // Swaps z values with the nearest non-background source below (down) or above (up).
    void swap_layer(FKVideoSource* source, bool up);
    // Gives the listed sources the layers 1 to k of their own bands, in their present z order,
    // and lets the counter go on from the largest k.
    void renumber_layers();

    GraphicsScene* scene_ = nullptr;
    std::vector<FKVideoSource*> sources_;
    GraphicsMutex lock_;
    uint32_t layer_counter_ = 0;
    bool divide_ = false;
};

#endif  // FRAMEKIT_VIDEO_VIDEO_SCENE_H
