// What the video-source and video-scene tests share: the process's device made through the
// exports in manual-draw mode, a test kind whose instances report every callback into a probe,
// and frames drawn through a headless view and read from the scene's RGBA output.
#ifndef TESTS_FRAMEKIT_VIDEO_TEST_SUPPORT_H
#define TESTS_FRAMEKIT_VIDEO_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "exports/graphics-exports.h"
#include "framekit.h"
#include "graphics/d3d11/graphics-device-d3d11.h"
#include "graphics/d3d11/graphics-tex-item-d3d11.h"
#include "graphics/d3d11/graphics-texture-d3d11.h"
#include "graphics/graphics-item.h"
#include "graphics_fixture.h"
#include "video/video-source.h"

namespace videotest {

// One instance's view of its callbacks. The kind's create takes the probe set in NextProbe();
// with none set it refuses the instance.
struct Probe {
    FKVideoSource* source = nullptr;
    FrameKitData* settings = nullptr;
    int ticks = 0;
    int renders = 0;
    int destroys = 0;
    intptr_t external = 0;
    std::string external_text;
    std::function<void(Probe&)> on_tick;
    std::function<void(Probe&)> on_render;
};

inline Probe*& NextProbe() {
    static Probe* next = nullptr;
    return next;
}

// Counts destroy calls of instances whatever their probe.
inline int& DestroyCalls() {
    static int calls = 0;
    return calls;
}

inline int& CreateCalls() {
    static int calls = 0;
    return calls;
}

constexpr const char* kProbeKind = "test_probe";

inline void RegisterProbeKind() {
    fk_video_source_info info{};
    info.id = kProbeKind;
    info.create = [](FKVideoSource* source, FrameKitData* settings) -> void* {
        ++CreateCalls();
        Probe* probe = NextProbe();
        NextProbe() = nullptr;
        if (probe) {
            probe->source = source;
            probe->settings = settings;
        }
        return probe;
    };
    info.destroy = [](void* data) {
        ++DestroyCalls();
        static_cast<Probe*>(data)->destroys++;
    };
    info.video_tick = [](void* data) {
        auto* probe = static_cast<Probe*>(data);
        probe->ticks++;
        if (probe->on_tick)
            probe->on_tick(*probe);
    };
    info.video_render = [](void* data) {
        auto* probe = static_cast<Probe*>(data);
        probe->renders++;
        if (probe->on_render)
            probe->on_render(*probe);
    };
    info.get_properties = [](void* data) { return static_cast<Probe*>(data)->settings; };
    info.set_external_property = [](void* data, intptr_t value) {
        auto* probe = static_cast<Probe*>(data);
        probe->external = value;
        // The value is a FrameKitData* in the host's hands: read it as one.
        probe->external_text = fk_core_data_get_string(reinterpret_cast<FrameKitData*>(value), "text");
    };
    fk_register_video_source(&info);
}

// A source of the probe kind reporting into the probe, or null.
inline FKVideoSource* MakeSource(Probe& probe, int width, int height, FrameKitData* settings = nullptr) {
    NextProbe() = &probe;
    FKVideoSource* source = fk_create_video_source(kProbeKind, settings, width, height);
    NextProbe() = nullptr;
    return source;
}

// The device for one test, made and destroyed through the exports as a host does.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterProbeKind();
        fk_graphics_info info = fktest::ShaderInfo();
        info.extra_shader = &fktest::FixtureExtraShaders;
        info.extra_shader_user = &extra_next_;
        ASSERT_EQ(fk_create_graphics(&info), 0);
        device_ = dynamic_cast<GraphicsDeviceD3D11*>(fkexports::Device());
        ASSERT_NE(device_, nullptr);
    }
    void TearDown() override { fk_destroy_graphics(); }

    // The rows of the item's current texture, tightly packed RGBA.
    std::vector<uint8_t> ItemPixels(FKVideoSource* source) {
        auto* item = dynamic_cast<GraphicsTexItemD3D11*>(source->item());
        GraphicsTextureD3D11* texture = item->texture();
        std::vector<uint8_t> pixels = fktest::ReadTexture(*device_, texture->d3d_texture().get());
        GraphicsCountObject::Release(&texture);
        return pixels;
    }

    // A texture of one colour, with a reference for the caller.
    GraphicsTexture* SolidTexture(uint32_t width, uint32_t height, fktest::Rgba colour) {
        std::vector<uint8_t> pixels = fktest::Solid(width, height, colour);
        GraphicsTexture* texture = device_->create_texture(width, height, pixels.data(), width * 4, 6);
        texture->AddRef();
        return texture;
    }

    size_t extra_next_ = 0;
    GraphicsDeviceD3D11* device_ = nullptr;
};

// A headless view showing a scene; each Draw() is one frame of the device, and returns the
// scene's picture as its RGBA output delivered it.
class SceneViewer {
public:
    explicit SceneViewer(GraphicsScene* scene) : scene_(scene) {
        fk_graphics_scene_get_size(scene, &width_, &height_);
        view_ = fk_create_graphics_view(nullptr, width_, height_, 0, false);
        fk_graphics_view_set_scene(view_, scene);
    }
    ~SceneViewer() { fk_graphics_view_release_ref(&view_); }
    SceneViewer(const SceneViewer&) = delete;
    SceneViewer& operator=(const SceneViewer&) = delete;

    std::vector<uint8_t> Draw() {
        frame_.clear();
        fk_graphics_scene_start_output_rgba(scene_, &SceneViewer::OnFrame, this);
        fk_graphics_draw();
        // The stop hands over what is still queued before it returns.
        fk_graphics_scene_stop_output(scene_);
        std::lock_guard<std::mutex> guard(lock_);
        return frame_;
    }

    fktest::Rgba Pixel(const std::vector<uint8_t>& frame, int x, int y) const {
        return fktest::PixelAt(frame, static_cast<uint32_t>(width_), static_cast<uint32_t>(x),
                               static_cast<uint32_t>(y));
    }

private:
    static void OnFrame(unsigned char* data, unsigned int linesize, unsigned int width, unsigned int height, long long,
                        void* user) {
        auto* self = static_cast<SceneViewer*>(user);
        std::lock_guard<std::mutex> guard(self->lock_);
        self->frame_.resize(size_t(width) * height * 4);
        for (unsigned int y = 0; y < height; ++y)
            memcpy(&self->frame_[size_t(y) * width * 4], data + size_t(y) * linesize, size_t(width) * 4);
    }

    GraphicsScene* scene_;
    GraphicsView* view_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    std::mutex lock_;
    std::vector<uint8_t> frame_;
};

}  // namespace videotest

#endif  // TESTS_FRAMEKIT_VIDEO_TEST_SUPPORT_H
