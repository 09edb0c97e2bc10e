// Video sources through the exports: the placeholder and the tick rule, the render callback and
// draw texture, the float window pair, refused instances, external properties carrying
// pointers, and the item pass-throughs with and without a graphics device.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "video_test_support.h"

using fktest::Rgba;
using videotest::DeviceTest;
using videotest::MakeSource;
using videotest::Probe;
using videotest::SceneViewer;

namespace {

// Log lines of one level, collected while the object lives.
class LogCapture {
public:
    // Installs Handler with this object as its parameter, so every log line goes to this capture
    // until the destructor hands logging back to the default sink. A second capture made while one
    // lives replaces its handler, and either destructor restores the default sink, not the other
    // capture.
    explicit LogCapture(int level) : level_(level) { fk_set_log_handle(&LogCapture::Handler, this); }
    ~LogCapture() { fk_set_log_handle(fkrt::DefaultLogSink, nullptr); }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    // Every line is formatted whatever its level, and one longer than 511 characters is cut short
    // by vsnprintf. Only lines whose level equals level_ are kept, and they are stored in arrival
    // order.
    static void Handler(int level, const char* format, va_list args, void* param) {
        auto* self = static_cast<LogCapture*>(param);
        char text[512];
        vsnprintf(text, sizeof(text), format, args);
        if (level == self->level_)
            self->lines_.push_back(text);
    }
    // The one level kept; lines at any other level are formatted and then dropped.
    int level_;
    std::vector<std::string> lines_;
};

// Each test gets the device from DeviceTest; Show() adds one source in a scene with a viewer, and
// TearDown releases whatever Show made before the device itself is destroyed.
class VideoSourceTest : public DeviceTest {
protected:
    // A video scene of the given size showing one source of the probe kind at its centre.
    void Show(Probe& probe, int source_w, int source_h, int scene_w, int scene_h) {
        // A failed ASSERT here only leaves Show, so the scene, graphics scene and viewer stay
        // unset for that test.
        source_ = MakeSource(probe, source_w, source_h);
        ASSERT_NE(source_, nullptr);
        scene_ = fk_create_video_scene(scene_w, scene_h);
        fk_video_scene_add_source(scene_, source_);
        graphics_ = fk_video_scene_get_graphics_scene(scene_);
        viewer_ = std::make_unique<SceneViewer>(graphics_);
    }
    // The viewer goes first because its view is set on the graphics scene. The graphics scene,
    // video scene and source references follow, and the device is destroyed last of all.
    void TearDown() override {
        viewer_.reset();
        fk_graphics_scene_release_ref(&graphics_);
        fk_video_scene_release_ref(&scene_);
        fk_video_source_release_ref(&source_);
        DeviceTest::TearDown();
    }

    // The members below are filled only by Show(); tests that build their own sources leave them
    // null.
    FKVideoSource* source_ = nullptr;
    FKVideoScene* scene_ = nullptr;
    GraphicsScene* graphics_ = nullptr;
    std::unique_ptr<SceneViewer> viewer_;
};

// The first draw only swaps the source's initial texture for a placeholder of opaque black at the
// source's own 3x2 size. The plug-in is not ticked, and the comparison with `before` shows the
// texture really changed.
TEST_F(VideoSourceTest, FirstTickShowsOpaqueBlackWithoutTickingThePlugin) {
    Probe probe;
    Show(probe, 3, 2, 8, 8);
    std::vector<uint8_t> before = ItemPixels(source_);
    viewer_->Draw();
    EXPECT_EQ(probe.ticks, 0);
    EXPECT_EQ(ItemPixels(source_), fktest::Solid(3, 2, {0, 0, 0, 255}));
    EXPECT_NE(before, ItemPixels(source_));
}

// The tick rule: the first tick after the placeholder always reaches the plug-in; later ones
// only while the source is previewed or recorded.
TEST_F(VideoSourceTest, TickRuleFollowsPreviewAndRecording) {
    // Flags applied just before one draw, and the probe's total tick count expected after that
    // draw.
    struct Step {
        bool preview;
        bool recording;
        int ticks_after;
    };
    // Tracing "neither flag": draw 1 is the placeholder (0 ticks) and draw 2 is the guaranteed
    // first tick (1). Draws 3 and 4 stay at 1 while nothing is previewed or recorded. Recording
    // adds one tick per draw (2, 3), turning it off holds at 3, and preview gives 4.
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"neither flag",
         {{false, false, 0},
          {false, false, 1},
          {false, false, 1},
          {false, false, 1},
          {false, true, 2},
          {false, true, 3},
          {false, false, 3},
          {true, false, 4}}},
        {"default flags", {{true, false, 0}, {true, false, 1}, {true, false, 2}, {true, false, 3}}},
        {"recording only", {{false, true, 0}, {false, true, 1}, {false, true, 2}}},
    };
    // Each case builds its own probe, source and scene, so tick counts never carry over between
    // cases.
    for (const auto& c : cases) {
        Probe probe;
        FKVideoSource* source = MakeSource(probe, 4, 4);
        ASSERT_NE(source, nullptr);
        // Because a new source starts previewed, the "default flags" case ticks on every draw
        // after the placeholder.
        EXPECT_TRUE(fk_video_source_is_preview(source)) << "initially previewed";
        FKVideoScene* scene = fk_create_video_scene(4, 4);
        fk_video_scene_add_source(scene, source);
        GraphicsScene* graphics = fk_video_scene_get_graphics_scene(scene);
        {
            SceneViewer viewer(graphics);
            int step = 0;
            for (const Step& s : c.steps) {
                fk_video_source_set_preview(source, s.preview);
                fk_video_source_set_recording(source, s.recording);
                viewer.Draw();
                ++step;
                EXPECT_EQ(probe.ticks, s.ticks_after) << c.name << ", frame " << step;
                // Render counts every draw, including the placeholder draw that does not tick.
                EXPECT_EQ(probe.renders, step) << c.name << ": the render callback runs at every draw";
            }
        }
        fk_graphics_scene_release_ref(&graphics);
        fk_video_scene_release_ref(&scene);
        fk_video_source_release_ref(&source);
        // The source is destroyed exactly once, after the scene and the test have both given up
        // their references.
        EXPECT_EQ(probe.destroys, 1) << c.name;
    }
}

// The tick uploads a 4x2 red picture with a row pitch of 16 bytes (4 pixels × 4 bytes). Because
// the scene matches the source's size, the whole second frame should be red.
TEST_F(VideoSourceTest, PluginPictureReplacesThePlaceholder) {
    Probe probe;
    probe.on_tick = [](Probe& p) {
        std::vector<uint8_t> red = fktest::Solid(4, 2, {255, 0, 0, 255});
        fk_video_source_update_pixel(p.source, red.data(), 16);
    };
    Show(probe, 4, 2, 4, 2);
    // The first draw is the placeholder frame, so even with an on_tick set the pixel is still
    // black and no tick has run.
    EXPECT_EQ(viewer_->Pixel(viewer_->Draw(), 1, 1), (Rgba{0, 0, 0, 255}));
    std::vector<uint8_t> frame = viewer_->Draw();
    EXPECT_EQ(probe.ticks, 1);
    EXPECT_EQ(frame, fktest::Solid(4, 2, {255, 0, 0, 255}));
}

// Draw texture from the render callback: an offset of exactly half the item's side draws the
// texture centred on the item's edge; anything beyond draws nothing.
TEST_F(VideoSourceTest, DrawTextureReachesExactlyToTheItemsEdge) {
    // The source is 32x16, centred in a 64x32 scene, so its item covers columns 16–47 and rows
    // 8–23. The 4x4 texture is centred at the item's centre (32,16) plus the offset. For x = 16 it
    // is centred at column 48 and covers columns 46–49, so pixel 49 turns red. For y = 8 it covers
    // rows 6–9, so a positive y moves it towards row 0.
    const struct {
        float x, y;
        int check_x, check_y;  // a scene pixel the texture covers outside the source's item
        bool drawn;
    } cases[] = {
        {16.0f, 0.0f, 49, 15, true},   {-16.0f, 0.0f, 14, 15, true},  {0.0f, 8.0f, 31, 6, true},
        {16.25f, 0.0f, 49, 15, false}, {-16.5f, 0.0f, 14, 15, false}, {0.0f, -8.01f, 31, 25, false},
    };
    // Released at the end of the test; the render callback only borrows it.
    GraphicsTexture* red = SolidTexture(4, 4, {255, 0, 0, 255});
    Probe probe;
    float x = 0, y = 0;
    // x and y are captured by reference, so each draw uses the offset the loop set just before it.
    probe.on_render = [&](Probe& p) { fk_video_source_draw_texture(p.source, red, x, y, 4, 4); };
    Show(probe, 32, 16, 64, 32);
    // Gets the placeholder frame out of the way before the cases are checked.
    viewer_->Draw();
    for (const auto& c : cases) {
        x = c.x;
        y = c.y;
        std::vector<uint8_t> frame = viewer_->Draw();
        // Every check pixel lies outside the item, so an undrawn texture leaves the scene's own
        // opaque black there.
        const Rgba expected = c.drawn ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 0, 255};
        EXPECT_EQ(viewer_->Pixel(frame, c.check_x, c.check_y), expected) << "offset " << c.x << ", " << c.y;
    }
    GraphicsCountObject::Release(&red);
}

// Records each free call with which function ran and on which pointer. It is global because a free
// function receives only the value.
struct FreedValues {
    std::vector<std::pair<std::string, void*>> calls;
};
FreedValues g_freed;

void FreeFirst(void* value) {
    g_freed.calls.emplace_back("first", value);
}

void FreeSecond(void* value) {
    g_freed.calls.emplace_back("second", value);
}

// Replacing a float window frees the previous value at once with the function given alongside it.
// Releasing the source frees the current value, so each value is freed exactly once.
TEST_F(VideoSourceTest, FloatWindowIsFreedOnceWithItsOwnFunction) {
    g_freed.calls.clear();
    int a = 0, b = 0;
    Probe probe;
    FKVideoSource* source = MakeSource(probe, 2, 2);
    fk_video_source_set_float_window(source, &a, FreeFirst);
    EXPECT_EQ(fk_video_source_get_float_window(source), &a);
    fk_video_source_set_float_window(source, &b, FreeSecond);
    ASSERT_EQ(g_freed.calls.size(), 1u);
    EXPECT_EQ(g_freed.calls[0], std::make_pair(std::string("first"), static_cast<void*>(&a)));
    EXPECT_EQ(fk_video_source_get_float_window(source), &b);
    fk_video_source_release_ref(&source);
    ASSERT_EQ(g_freed.calls.size(), 2u);
    EXPECT_EQ(g_freed.calls[1], std::make_pair(std::string("second"), static_cast<void*>(&b)));

    // A value without a free function stays the host's.
    source = MakeSource(probe, 2, 2);
    // With no free function given, neither the replacement nor the release adds a call, so the
    // count stays at the 2 from above.
    fk_video_source_set_float_window(source, &a, nullptr);
    fk_video_source_set_float_window(source, &b, nullptr);
    fk_video_source_release_ref(&source);
    EXPECT_EQ(g_freed.calls.size(), 2u);
}

// A known kind whose create returns null counts one create call and gets no destroy call. An
// unknown kind never reaches any create, so the count stays the same.
TEST_F(VideoSourceTest, RefusedCreateNeverCallsDestroy) {
    const int destroys = videotest::DestroyCalls();
    const int creates = videotest::CreateCalls();
    EXPECT_EQ(fk_create_video_source(videotest::kProbeKind, nullptr, 4, 4), nullptr);  // no probe: create refuses
    EXPECT_EQ(videotest::CreateCalls(), creates + 1);
    EXPECT_EQ(videotest::DestroyCalls(), destroys);
    EXPECT_EQ(fk_create_video_source("no_such_kind", nullptr, 4, 4), nullptr);
    EXPECT_EQ(videotest::CreateCalls(), creates + 1);
}

// An empty size would make the first tick ask the allocator for nothing, which is fatal: such a
// source is refused before the plug-in is asked for it.
TEST_F(VideoSourceTest, EmptyOrNegativeSizeIsRefusedWithAWarning) {
    // Zero and negative sides are refused, along with a width of 16385. Each one is refused before
    // the kind's create runs, so CreateCalls does not change.
    const int sizes[][2] = {{0, 8}, {8, 0}, {0, 0}, {-1, 8}, {8, -3}, {16385, 1}};
    for (const auto& size : sizes) {
        Probe probe;
        const int creates = videotest::CreateCalls();
        // A new capture in each iteration means every size's single warning is counted on its own.
        // The warning must name the kind.
        LogCapture warnings(FK_LOG_WARNING);
        EXPECT_EQ(MakeSource(probe, size[0], size[1]), nullptr) << size[0] << "x" << size[1];
        EXPECT_EQ(videotest::CreateCalls(), creates);
        ASSERT_EQ(warnings.lines().size(), 1u);
        EXPECT_NE(warnings.lines()[0].find("test_probe"), std::string::npos) << warnings.lines()[0];
    }
}

// The intptr_t must come through as the same pointer value: the probe's callback reads "text"
// through it during the call. The data is released only afterwards.
TEST_F(VideoSourceTest, ExternalPropertyCarriesAPointerIntact) {
    Probe probe;
    FKVideoSource* source = MakeSource(probe, 2, 2);
    FrameKitData* data = fk_create_core_data();
    fk_core_data_set_string(data, "text", "carried");
    fk_video_source_set_external_property(source, reinterpret_cast<intptr_t>(data));
    EXPECT_EQ(probe.external, reinterpret_cast<intptr_t>(data));
    EXPECT_EQ(probe.external_text, "carried");
    fk_core_data_release_ref(&data);
    fk_video_source_release_ref(&source);
}

// The settings give an origin size of 640x360, apart from the 2x2 size the source was created
// with.
TEST_F(VideoSourceTest, OptionalCallbacksAndPropertiesReachThePlugin) {
    Probe probe;
    FrameKitData* settings = fk_create_core_data();
    fk_core_data_set_uint(settings, "width", 640);
    fk_core_data_set_uint(settings, "height", 360);
    FKVideoSource* source = MakeSource(probe, 2, 2, settings);
    EXPECT_EQ(fk_video_source_get_origin_width(source), 640);
    EXPECT_EQ(fk_video_source_get_origin_height(source), 360);
    // The probe hands back the settings it received at create, and the test releases the reference
    // that comes with them.
    FrameKitData* properties = fk_video_source_get_property(source);
    EXPECT_EQ(properties, settings);
    fk_core_data_release_ref(&properties);
    // The probe kind has none of these: each is a no-op giving 0.
    EXPECT_EQ(fk_video_source_activate(source), 0);
    EXPECT_EQ(fk_video_source_deactivate(source), 0);
    EXPECT_EQ(fk_video_source_read_pixel(source, 1, 1), 0);
    // The probe kind has no update callback, so this call must simply return.
    fk_video_source_update(source, settings);
    // The type and the flags below are kept by the source itself and read back unchanged.
    fk_video_source_set_type(source, 5);
    EXPECT_EQ(fk_video_source_get_type(source), 5);
    fk_video_source_set_background(source, true);
    EXPECT_TRUE(fk_video_source_is_background(source));
    fk_video_source_set_float_in_desktop(source, true);
    EXPECT_TRUE(fk_video_source_is_float_in_desktop(source));
    fk_video_source_set_mirror_in_dekstop(source, true);
    EXPECT_TRUE(fk_video_source_is_mirror_in_dekstop(source));
    fk_video_source_release_ref(&source);
    fk_core_data_release_ref(&settings);
}

// Halves round away from zero on both signs: 2.5 gives 3, -2.5 gives -3 and -0.5 gives -1, while
// 2.49 gives 2 and 0.49 gives 0.
TEST_F(VideoSourceTest, PositionAndSizeRoundHalvesAwayFromZero) {
    const struct {
        float value;
        int rounded;
    } cases[] = {{2.5f, 3}, {-2.5f, -3}, {2.49f, 2}, {-0.5f, -1}, {0.49f, 0}, {7.0f, 7}, {-7.5f, -8}};
    Probe probe;
    FKVideoSource* source = MakeSource(probe, 2, 2);
    // The item exists only because the fixture made a graphics device.
    GraphicsTexItem* item = source->item();
    for (const auto& c : cases) {
        item->x = c.value;
        // y and height take the negated value, so each case checks both signs in the same pass.
        item->y = -c.value;
        item->width = c.value;
        item->height = -c.value;
        // The 99s show that the getters really wrote their outputs.
        int x = 99, y = 99, w = 99, h = 99;
        fk_video_source_get_pos(source, &x, &y);
        fk_video_source_get_size(source, &w, &h);
        EXPECT_EQ(x, c.rounded) << c.value;
        EXPECT_EQ(y, -c.rounded) << c.value;
        EXPECT_EQ(w, c.rounded) << c.value;
        EXPECT_EQ(h, -c.rounded) << c.value;
    }
    fk_video_source_set_pos(source, -12, 40);
    EXPECT_EQ(item->x, -12.0f);
    EXPECT_EQ(item->y, 40.0f);
    fk_video_source_resize(source, 30, 20);
    EXPECT_EQ(item->width, 30.0f);
    EXPECT_EQ(item->height, 20.0f);
    // Resetting with no settings still resizes the item to the given 50x60.
    fk_video_source_reset(source, nullptr, 50, 60);
    EXPECT_EQ(item->width, 50.0f);
    EXPECT_EQ(item->height, 60.0f);
    fk_video_source_set_z_value(source, 33.5f);
    EXPECT_EQ(fk_video_source_get_z_value(source), 33.5f);
    // The enabled flag is the item's selectable flag.
    fk_video_source_set_enabled(source, false);
    EXPECT_FALSE(item->selectable);
    EXPECT_FALSE(fk_video_source_is_enabled(source));
    fk_video_source_set_horizantal_mirror(source, true);
    EXPECT_TRUE(fk_video_source_is_horizantal_mirror(source));
    fk_video_source_set_vertical_mirror(source, true);
    EXPECT_TRUE(fk_video_source_is_vertical_mirror(source));
    fk_video_source_set_circular(source, true);
    EXPECT_TRUE(fk_video_source_is_circular(source));
    fk_video_source_set_keepaspect(source, true);
    EXPECT_TRUE(fk_video_source_is_keepaspect(source));
    fk_video_source_set_visible(source, false);
    EXPECT_FALSE(fk_video_source_is_visible(source));
    fk_video_source_release_ref(&source);
}

// Setting a filter makes the item hold a reference, getting one hands out another, and setting
// null drops the item's reference.
TEST_F(VideoSourceTest, FilterPassesThroughWithReferences) {
    Probe probe;
    FKVideoSource* source = MakeSource(probe, 2, 2);
    EXPECT_EQ(fk_video_source_get_filter(source), nullptr);
    GraphicsFilter* filter = device_->create_filter("grayscale");
    ASSERT_NE(filter, nullptr);
    // As with SolidTexture, AddRef here gives the test its own single reference.
    filter->AddRef();
    fk_video_source_set_filter(source, filter);
    GraphicsFilter* got = fk_video_source_get_filter(source);
    EXPECT_EQ(got, filter);
    EXPECT_EQ(filter->RefCount(), 3);  // the test's, the item's and the one just handed out
    GraphicsCountObject::Release(&got);
    fk_video_source_set_filter(source, nullptr);
    // Only the test's own reference is left once the item's is dropped and the handed-out one has
    // been released.
    EXPECT_EQ(filter->RefCount(), 1);
    GraphicsCountObject::Release(&filter);
    fk_video_source_release_ref(&source);
}

// Without a graphics device a source has no item: the pass-throughs give neutral values and
// scenes ignore it.
TEST(VideoSourceWithoutDevice, HasNoItemAndScenesIgnoreIt) {
    videotest::RegisterProbeKind();
    Probe probe;
    FKVideoSource* source = MakeSource(probe, 4, 4);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->item(), nullptr);
    // The 5s show that the getters write zeros rather than leaving their outputs untouched.
    int x = 5, y = 5, w = 5, h = 5;
    fk_video_source_get_pos(source, &x, &y);
    fk_video_source_get_size(source, &w, &h);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    fk_video_source_set_pos(source, 3, 3);
    fk_video_source_set_z_value(source, 3);
    EXPECT_EQ(fk_video_source_get_z_value(source), 0.0f);
    // Setters without an item are ignored, so the flags read back false and the z value reads back
    // 0.
    fk_video_source_set_visible(source, true);
    EXPECT_FALSE(fk_video_source_is_visible(source));
    EXPECT_FALSE(fk_video_source_is_enabled(source));
    EXPECT_FALSE(fk_video_source_is_horizantal_mirror(source));
    EXPECT_FALSE(fk_video_source_is_vertical_mirror(source));
    // Pixel and texture updates and resize must simply return when there is no item.
    const uint8_t pixel[4] = {1, 2, 3, 4};
    fk_video_source_update_pixel(source, pixel, 4);
    fk_video_source_update_tex(source, nullptr);
    fk_video_source_resize(source, 8, 8);

    // A scene made without a device ignores the added source. It lists nothing, has no graphics
    // scene and reports a size of 0x0.
    FKVideoScene* scene = fk_create_video_scene(16, 16);
    fk_video_scene_add_source(scene, source);
    FKVideoSource* listed[2] = {nullptr, nullptr};
    fk_video_scene_get_all_source(scene, listed, 2);
    EXPECT_EQ(listed[0], nullptr);
    EXPECT_EQ(fk_video_scene_get_graphics_scene(scene), nullptr);
    w = h = 5;
    fk_video_scene_get_size(scene, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    fk_video_scene_release_ref(&scene);
    fk_video_source_release_ref(&source);
    // The source is still destroyed once, even though no scene ever held it.
    EXPECT_EQ(probe.destroys, 1);
}

}  // namespace
