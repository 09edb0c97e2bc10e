#include "video/video-scene.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "graphics/graphics-item.h"
#include "graphics/graphics-scene.h"
#include "video/video-source.h"

namespace {

// Layer n of a band: n / 100 above its base, computed in single precision as hosts see it.
float LayerZ(float base, uint32_t n) {
    return static_cast<float>(static_cast<double>(n)) / 100.0f + base;
}

// The band a z value lies in: bands are 10 wide and start at multiples of 10.
float BandOf(float z) {
    return std::floor(z / 10.0f) * 10.0f;
}

}  // namespace

FKVideoScene::FKVideoScene(int width, int height) : scene_(fk_create_graphics_scene(width, height, true)) {}

FKVideoScene::~FKVideoScene() {
    {
        ScopedLock<GraphicsMutex> guard(lock_);
        for (FKVideoSource* source : sources_) {
            // A view may go on showing the graphics scene after this video scene is gone: the
            // released sources must not stay in it as stale pictures.
            if (scene_ && source->item())
                scene_->remove_item(source->item());
            GraphicsCountObject::Release(&source);
        }
        sources_.clear();
    }
    GraphicsCountObject::Release(&scene_);
}

float FKVideoScene::BandBase(bool divide, int32_t type, bool background) {
    if (!divide)
        return background ? 10.0f : 20.0f;
    switch (type) {
    case 0:
    case 1: return 20.0f;
    case 3: return background ? 10.0f : 40.0f;
    case 5: return 30.0f;
    default: return 50.0f;
    }
}

void FKVideoScene::add_source(FKVideoSource* source) {
    if (!source || !source->item())
        return;
    ScopedLock<GraphicsMutex> guard(lock_);
    for (FKVideoSource* listed : sources_)
        if (listed->item())
            listed->item()->selected = false;
    source->AddRef();
    sources_.push_back(source);
    GraphicsTexItem* item = source->item();
    item->selected = true;

    // Left to grow, the counter would carry later sources into the next band and, past z 90.9,
    // out of the projection's depth range altogether: the sources listed now take the lowest
    // layers of their bands again before it gets that far.
    if (layer_counter_ + 1 >= kLayerLimit)
        renumber_layers();
    const uint32_t n = ++layer_counter_;
    item->z_value = LayerZ(BandBase(divide_, source->type.load(), source->background.load()), n);
    if (scene_)
        scene_->add_item(item);
}

void FKVideoScene::renumber_layers() {
    // The newest entry (the source being added) gets its layer afterwards. A source listed
    // twice has one item and is numbered once.
    std::vector<GraphicsTexItem*> items;
    for (size_t i = 0; i + 1 < sources_.size(); ++i) {
        GraphicsTexItem* item = sources_[i]->item();
        if (item && std::find(items.begin(), items.end(), item) == items.end())
            items.push_back(item);
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const GraphicsItem* a, const GraphicsItem* b) { return a->z_value < b->z_value; });
    std::map<float, uint32_t> layers_in_band;
    uint32_t highest = 0;
    for (GraphicsTexItem* item : items) {
        const float base = BandOf(item->z_value);
        const uint32_t n = ++layers_in_band[base];
        item->z_value = LayerZ(base, n);
        highest = std::max(highest, n);
    }
    layer_counter_ = highest;
}

void FKVideoScene::remove_source(FKVideoSource* source) {
    ScopedLock<GraphicsMutex> guard(lock_);
    auto it = std::find(sources_.begin(), sources_.end(), source);
    if (it == sources_.end())
        return;
    if (scene_ && source->item())
        scene_->remove_item(source->item());
    sources_.erase(it);
    GraphicsCountObject::Release(&source);
}

void FKVideoScene::layer_up(FKVideoSource* source) {
    swap_layer(source, true);
}

void FKVideoScene::layer_down(FKVideoSource* source) {
    swap_layer(source, false);
}

void FKVideoScene::swap_layer(FKVideoSource* source, bool up) {
    if (!source || !source->item())
        return;
    GraphicsTexItem* own = source->item();
    const float z = own->z_value;
    ScopedLock<GraphicsMutex> guard(lock_);
    GraphicsTexItem* best = nullptr;
    float best_z = 0;
    for (FKVideoSource* other : sources_) {
        if (other == source || other->background.load() || !other->item())
            continue;
        const float c = other->item()->z_value;
        if (up ? !(c > z) : !(c < z))
            continue;
        // A candidate at z 0 is no candidate: any other one replaces it.
        if (!best || best_z == 0 || (up ? c < best_z : c > best_z)) {
            best = other->item();
            best_z = c;
        }
    }
    if (best && best_z > 0) {
        best->z_value = z;
        own->z_value = best_z;
    }
}

void FKVideoScene::all_sources(FKVideoSource** out, uint32_t max) {
    if (!out)
        return;
    ScopedLock<GraphicsMutex> guard(lock_);
    const size_t n = std::min<size_t>(max, sources_.size());
    for (size_t i = 0; i < n; ++i) {
        sources_[i]->AddRef();
        out[i] = sources_[i];
    }
}

FKVideoSource* FKVideoScene::source_of(GraphicsItem* item) {
    ScopedLock<GraphicsMutex> guard(lock_);
    for (FKVideoSource* source : sources_)
        if (source->item() && source->item() == item) {
            source->AddRef();
            return source;
        }
    return nullptr;
}

void FKVideoScene::set_divide(bool divide) {
    ScopedLock<GraphicsMutex> guard(lock_);
    divide_ = divide;
}
