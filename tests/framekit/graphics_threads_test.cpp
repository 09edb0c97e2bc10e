// A host thread composing textures and running filters while the render thread draws a scene:
// each thread draws with its own bound state and projection, so the scene comes out exactly as
// it does alone.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "graphics/graphics-view.h"
#include "graphics_fixture.h"

using namespace fktest;

namespace {

// ThreadedDevice only exposes list_view, so the test can list its own view.
class ThreadedDevice : public GraphicsDeviceD3D11 {
public:
    using GraphicsDeviceD3D11::GraphicsDeviceD3D11;
    void add_view(GraphicsView* view) { list_view(view); }
};

// Draws a few items into its own canvas at every frame and compares the bytes with the
// picture the same drawing gave on a quiet device.
class SceneView : public GraphicsView {
public:
    // The view builds a 16x16 stripe texture with stride 16*4 = 64 and three 60x40 items that
    // share it. The items differ in angle, position, z, transparency and circular shape. A colour
    // bar is added, and every object holds one reference that the destructor releases.
    explicit SceneView(GraphicsDeviceD3D11& dev) : dev_(dev), canvas_(dev, 160, 90) {
        const auto stripes = Stripes();
        picture_ = dev.create_texture(16, 16, stripes.data(), 64, 6);
        picture_->AddRef();
        for (int i = 0; i < 3; ++i) {
            items_[i] = new GraphicsTexItemD3D11(&dev, 60, 40);
            items_[i]->AddRef();
            items_[i]->update_tex(picture_);
        }
        items_[1]->angle = 0.3f;
        items_[1]->x = 30;
        items_[1]->z_value = 5;
        items_[2]->transparency = 0.4f;
        items_[2]->x = -35;
        items_[2]->y = 15;
        items_[2]->circular = true;
        colour_ = new GraphicsColorItemD3D11(&dev);
        colour_->AddRef();
        colour_->width = 150;
        colour_->height = 3;
        colour_->color[1] = 1;
        colour_->color[3] = 0.5f;
    }
    ~SceneView() override {
        for (auto*& item : items_)
            GraphicsCountObject::Release(&item);
        GraphicsCountObject::Release(&colour_);
        GraphicsCountObject::Release(&picture_);
    }

    // The same drawing serves as the reference on a quiet device and as the check on every render.
    std::vector<uint8_t> draw() {
        canvas_.begin({20, 20, 20, 255});
        for (auto* item : items_)
            item->draw();
        colour_->draw();
        canvas_.end();
        return canvas_.pixels();
    }

    // The frame is drawn and compared outside the lock. The waiter is woken only once both 20
    // frames and 20 host rounds have passed.
    void render(uint64_t, bool) override {
        const bool same = draw() == reference;
        std::lock_guard<std::mutex> guard(lock);
        ++frames;
        if (!same)
            ++mismatches;
        if (frames >= 20 && host_rounds.load() >= 20)
            done.notify_all();
    }

    GraphicsTexture* picture() const { return picture_; }

    std::vector<uint8_t> reference;
    std::mutex lock;
    std::condition_variable done;
    int frames = 0;
    int mismatches = 0;
    std::atomic<int> host_rounds{0};

private:
    static std::vector<uint8_t> Stripes() {
        std::vector<uint8_t> out;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                out.insert(out.end(), {uint8_t(x * 16), uint8_t(y * 16), uint8_t((x + y) * 8), 255});
        return out;
    }

    GraphicsDeviceD3D11& dev_;
    Canvas canvas_;
    GraphicsTexture* picture_ = nullptr;
    GraphicsTexItemD3D11* items_[3] = {};
    GraphicsColorItemD3D11* colour_ = nullptr;
};

TEST(GraphicsThreadsTest, HostDrawingLeavesTheRenderedSceneUntouched) {
    size_t extra = 0;
    fk_graphics_info info = ShaderInfo();
    info.extra_shader = &FixtureExtraShaders;
    info.extra_shader_user = &extra;
    ThreadedDevice dev(info);
    SceneView* view = new SceneView(dev);
    view->AddRef();
    // The reference is drawn before the loop or the host thread starts.
    view->reference = view->draw();

    Held<GraphicsTexture> target(dev.create_texture(64, 48, Solid(64, 48, {0, 0, 90, 255}).data(), 256, 7));
    Held<GraphicsFilter> filter(dev.create_filter("tint"));
    const float tint[4] = {0.5f, 1, 0.25f, 1};
    filter->update_constants(tint, sizeof(tint));
    std::atomic<bool> stop{false};

    dev.add_view(view);
    // With the rate at 0, the loop renders frames back to back without waiting.
    dev.reset_fps(0);
    dev.Start();
    // The host thread keeps composing onto its own target and filtering it until stop is set. Each
    // full round is counted.
    std::thread host([&] {
        while (!stop.load()) {
            target->draw_texture(view->picture(), 7, -3, 33, 21);
            filter->apply(target.get());
            ++view->host_rounds;
        }
    });
    {
        std::unique_lock<std::mutex> guard(view->lock);
        view->done.wait(guard, [&] { return view->frames >= 20 && view->host_rounds.load() >= 20; });
    }
    // The host thread is stopped and joined before the render loop is joined.
    stop = true;
    host.join();
    dev.Join();
    {
        std::lock_guard<std::mutex> guard(view->lock);
        EXPECT_EQ(view->mismatches, 0) << "of " << view->frames << " frames";
    }
    // destroy_view drops the list's reference, and Release then drops the test's.
    dev.destroy_view(view);  // the list's reference
    GraphicsCountObject::Release(&view);
}

}  // namespace
