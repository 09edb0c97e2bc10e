// What the capture plug-in's host tests share: settings objects, a source shown alone in a scene
// of its own size on the manual-draw device, and the colours of the RGBA output.
#ifndef TESTS_FK_CAPTURE_PLUGIN_HOST_H
#define TESTS_FK_CAPTURE_PLUGIN_HOST_H

#include <framekit.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace pluginhost {

using Rgba = std::array<int, 4>;

// A settings object of the test's own, released at the end of its scope.
struct Settings {
    FrameKitData* data = fk_create_core_data();
    Settings() = default;
    ~Settings() { fk_core_data_release_ref(&data); }
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;
    Settings& Str(const char* key, const char* value) {
        fk_core_data_set_string(data, key, value);
        return *this;
    }
    Settings& Int(const char* key, int64_t value) {
        fk_core_data_set_int(data, key, value);
        return *this;
    }
    Settings& Uint(const char* key, uint64_t value) {
        fk_core_data_set_uint(data, key, value);
        return *this;
    }
    Settings& Bool(const char* key, bool value) {
        fk_core_data_set_bool(data, key, value);
        return *this;
    }
};

// A source shown alone in a scene of its own size and ticked every frame.
class Shown {
public:
    Shown(FKVideoSource* source, int width, int height) : source_(source), width_(width), height_(height) {
        fk_video_source_set_preview(source_, true);  // ticked every frame
        scene_ = fk_create_video_scene(width, height);
        fk_video_scene_add_source(scene_, source_);
        graphics_ = fk_video_scene_get_graphics_scene(scene_);
        view_ = fk_create_graphics_view(nullptr, width, height, 0, false);
        fk_graphics_view_set_scene(view_, graphics_);
    }
    ~Shown() {
        fk_graphics_view_release_ref(&view_);
        fk_graphics_scene_release_ref(&graphics_);
        fk_video_scene_remove_source(scene_, source_);
        fk_video_scene_release_ref(&scene_);
    }
    Shown(const Shown&) = delete;
    Shown& operator=(const Shown&) = delete;

    // One frame of the device; the scene's picture as its RGBA output delivered it.
    const std::vector<uint8_t>& Draw() {
        frame_.clear();
        fk_graphics_scene_start_output_rgba(graphics_, &Shown::OnFrame, this);
        fk_graphics_draw();
        fk_graphics_scene_stop_output(graphics_);
        return frame_;
    }
    // The first frame shows the engine's placeholder; the plug-in's picture comes from the next.
    const std::vector<uint8_t>& DrawCaptured() {
        if (!placeholder_done_) {
            Draw();
            placeholder_done_ = true;
        }
        return Draw();
    }
    Rgba At(int x, int y) const {
        const uint8_t* p = frame_.data() + (static_cast<size_t>(y) * width_ + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }

private:
    static void OnFrame(unsigned char* data, unsigned int linesize, unsigned int width, unsigned int height, long long,
                        void* user) {
        auto* self = static_cast<Shown*>(user);
        self->frame_.resize(static_cast<size_t>(width) * height * 4);
        for (unsigned int y = 0; y < height; ++y)
            std::memcpy(&self->frame_[static_cast<size_t>(y) * width * 4], data + static_cast<size_t>(y) * linesize,
                        static_cast<size_t>(width) * 4);
    }

    FKVideoSource* source_;
    int width_, height_;
    FKVideoScene* scene_ = nullptr;
    GraphicsScene* graphics_ = nullptr;
    GraphicsView* view_ = nullptr;
    std::vector<uint8_t> frame_;
    bool placeholder_done_ = false;
};

// The output colour of a BGRX desktop colour (0xXXRRGGBB).
inline Rgba Opaque(uint32_t bgrx) {
    return {static_cast<int>((bgrx >> 16) & 0xFF), static_cast<int>((bgrx >> 8) & 0xFF), static_cast<int>(bgrx & 0xFF),
            255};
}

inline void ExpectNear(const Rgba& got, const Rgba& want, int tolerance, const char* what) {
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(got[k], want[k], tolerance)
            << what << ": got " << got[0] << "," << got[1] << "," << got[2] << "," << got[3];
}

}  // namespace pluginhost

#endif  // TESTS_FK_CAPTURE_PLUGIN_HOST_H
