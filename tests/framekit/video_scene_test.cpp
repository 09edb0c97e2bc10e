// Video scenes through the exports: z values by order of adding and band, the renumbering that
// keeps bands apart however many sources come and go, layer up and down, the source list and
// its references, and a scene destroyed while a view still shows its graphics scene.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <vector>

#include "graphics/graphics-scene.h"
#include "video_test_support.h"

using fktest::Rgba;
using videotest::DeviceTest;
using videotest::MakeSource;
using videotest::Probe;
using videotest::SceneViewer;

namespace {

// Layer n of a band as single-precision arithmetic gives it.
float Layer(float base, int n) {
    // The value is computed in float, just as the tests expect the library to compute it, so
    // EXPECT_EQ can demand exact equality. For example Layer(20, 3) is 0.03f + 20.0f, which is
    // close to 20.03.
    return static_cast<float>(n) / 100.0f + base;
}

// The count is taken first. Each item handed back by items() is then released through
// GraphicsCountObject::Release.
size_t ItemCount(GraphicsScene* scene) {
    std::list<GraphicsItem*> items = scene->items();
    const size_t n = items.size();
    for (GraphicsItem* item : items)
        GraphicsCountObject::Release(&item);
    return n;
}

class VideoSceneTest : public DeviceTest {
protected:
    // A source of the probe kind; the test keeps the probe and the host's reference.
    FKVideoSource* Source(int type = 0, bool background = false, int size = 8) {
        // A deque keeps earlier Probe references valid as more are added, and MakeSource is given
        // probes_.back().
        probes_.emplace_back();
        FKVideoSource* source = MakeSource(probes_.back(), size, size);
        EXPECT_NE(source, nullptr);
        // The type and background flag are set before the source is added, so the scene's
        // placement sees them.
        fk_video_source_set_type(source, type);
        fk_video_source_set_background(source, background);
        sources_.push_back(source);
        return source;
    }
    // TearDown drops the reference held for every source in sources_ before the base class tears
    // down.
    void TearDown() override {
        for (FKVideoSource*& source : sources_)
            fk_video_source_release_ref(&source);
        DeviceTest::TearDown();
    }

    std::deque<Probe> probes_;
    std::vector<FKVideoSource*> sources_;
};

// Without division, ordinary sources go in band 20 and the background in band 10. The counter n
// runs over every add, so the background, added fourth, gets 10.04. Only the background's item is
// selected.
TEST_F(VideoSceneTest, UndividedSceneLayersByOrderOfAdding) {
    FKVideoScene* scene = fk_create_video_scene(64, 64);
    FKVideoSource* a = Source();
    FKVideoSource* b = Source();
    FKVideoSource* c = Source();
    FKVideoSource* background = Source(0, true);
    for (FKVideoSource* s : {a, b, c, background})
        fk_video_scene_add_source(scene, s);
    EXPECT_EQ(fk_video_source_get_z_value(a), Layer(20, 1));
    EXPECT_EQ(fk_video_source_get_z_value(b), Layer(20, 2));
    EXPECT_EQ(fk_video_source_get_z_value(c), Layer(20, 3));
    EXPECT_EQ(fk_video_source_get_z_value(background), Layer(10, 4));
    EXPECT_FLOAT_EQ(fk_video_source_get_z_value(a), 20.01f);
    EXPECT_FLOAT_EQ(fk_video_source_get_z_value(c), 20.03f);
    EXPECT_FLOAT_EQ(fk_video_source_get_z_value(background), 10.04f);
    for (FKVideoSource* s : {a, b, c})
        EXPECT_FALSE(s->item()->selected);
    EXPECT_TRUE(background->item()->selected);
    int w = 0, h = 0;
    fk_video_scene_get_size(scene, &w, &h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 64);
    fk_video_scene_release_ref(&scene);
}

// With division on, types 2, 4, 6 and -1 go to 50, type 5 to 30, type 3 to 40, and types 0 and 1
// to 20. Being a background moves only type 3, to 10. The counter n is shared by every band.
TEST_F(VideoSceneTest, DividedSceneBandsBySourceType) {
    const struct {
        int type;
        bool background;
        float base;
    } cases[] = {{2, false, 50}, {5, false, 30}, {0, true, 20},   {0, false, 20}, {1, true, 20}, {3, true, 10},
                 {3, false, 40}, {4, false, 50}, {-1, false, 50}, {6, true, 50},  {5, true, 30}};
    FKVideoScene* scene = fk_create_video_scene(64, 64);
    fk_video_scene_set_divide(scene, true);
    int n = 0;
    for (const auto& c : cases) {
        FKVideoSource* source = Source(c.type, c.background);
        fk_video_scene_add_source(scene, source);
        EXPECT_EQ(fk_video_source_get_z_value(source), Layer(c.base, ++n))
            << "type " << c.type << (c.background ? ", background" : "");
    }
    // Divide changes later adds only.
    fk_video_scene_set_divide(scene, false);
    FKVideoSource* plain = Source(2);
    fk_video_scene_add_source(scene, plain);
    EXPECT_EQ(fk_video_source_get_z_value(plain), Layer(20, ++n));
    EXPECT_EQ(fk_video_source_get_z_value(sources_[0]), Layer(50, 1));
    fk_video_scene_release_ref(&scene);
}

struct Band {
    int type;
    bool background;
    float base;
};

// Every listed source lies inside its band, and later adds lie above earlier ones of the band.
void ExpectBandsInOrder(const std::vector<std::pair<FKVideoSource*, float>>& in_add_order) {
    std::map<float, float> highest;
    for (const auto& entry : in_add_order) {
        const float z = fk_video_source_get_z_value(entry.first);
        const float base = entry.second;
        EXPECT_GT(z, base);
        EXPECT_LT(z, base + 10);
        auto it = highest.find(base);
        if (it != highest.end()) {
            EXPECT_GT(z, it->second) << "band " << base;
        }
        highest[base] = z;
    }
}

// n % 5 cycles through the bands. Up to add 999 every value is exactly Layer(base, n). Add 1000
// would give 20 + 1000 / 100 = 30, the base of another band, so from then on only the band rule is
// checked.
TEST_F(VideoSceneTest, ThousandAndOneAddsKeepEveryBandApart) {
    const Band bands[] = {{0, false, 20}, {2, false, 50}, {5, false, 30}, {3, true, 10}, {3, false, 40}};
    FKVideoScene* scene = fk_create_video_scene(8, 8);
    fk_video_scene_set_divide(scene, true);
    std::vector<std::pair<FKVideoSource*, float>> listed;
    for (int n = 1; n <= 1001; ++n) {
        const Band& band = bands[n % 5];
        FKVideoSource* source = Source(band.type, band.background, 2);
        fk_video_scene_add_source(scene, source);
        listed.emplace_back(source, band.base);
        if (n == 999) {
            // Up to here every value is the designed one.
            for (size_t i = 0; i < listed.size(); ++i)
                ASSERT_EQ(fk_video_source_get_z_value(listed[i].first), Layer(listed[i].second, int(i) + 1));
        }
    }
    ExpectBandsInOrder(listed);
    fk_video_scene_release_ref(&scene);
}

// Sources come and go for 1001 adds in one band; the first stays all along. Every source keeps
// its place and the newest one is still drawn on top.
TEST_F(VideoSceneTest, SourcesThatComeAndGoStayInTheirBandAndVisible) {
    // All 1001 sources go into band 20. Once more than four are listed, the second entry is
    // removed, so the first stays and four remain. The shade is n wrapped to 8 bits, and 1001
    // gives 233.
    FKVideoScene* scene = fk_create_video_scene(4, 4);
    GraphicsScene* graphics = fk_video_scene_get_graphics_scene(scene);
    std::vector<std::pair<FKVideoSource*, float>> listed;
    for (int n = 1; n <= 1001; ++n) {
        FKVideoSource* source = Source(0, false, 4);
        Probe& probe = probes_.back();
        const uint8_t shade = static_cast<uint8_t>(n);
        // The shade is captured by value, so each probe paints its own colour on every tick.
        probe.on_tick = [shade](Probe& p) {
            std::vector<uint8_t> picture = fktest::Solid(4, 4, {shade, shade, 0, 255});
            fk_video_source_update_pixel(p.source, picture.data(), 16);
        };
        fk_video_scene_add_source(scene, source);
        listed.emplace_back(source, 20.0f);
        if (listed.size() > 4) {
            fk_video_scene_remove_source(scene, listed[1].first);
            listed.erase(listed.begin() + 1);
        }
    }
    ExpectBandsInOrder(listed);
    EXPECT_EQ(ItemCount(graphics), 4u);
    {
        SceneViewer viewer(graphics);
        // The scene is drawn twice, and only the second frame is checked.
        viewer.Draw();
        std::vector<uint8_t> frame = viewer.Draw();
        const uint8_t newest = static_cast<uint8_t>(1001);
        EXPECT_EQ(viewer.Pixel(frame, 2, 2), (Rgba{newest, newest, 0, 255}));
    }
    fk_graphics_scene_release_ref(&graphics);
    fk_video_scene_release_ref(&scene);
}

// The background was added first and is lowest, followed by a, b and c. Moving a down or c up
// changes nothing, because the background is never a partner.
TEST_F(VideoSceneTest, LayerUpAndDownSwapWithTheNearestOrdinarySource) {
    FKVideoScene* scene = fk_create_video_scene(64, 64);
    FKVideoSource* background = Source(0, true);
    FKVideoSource* a = Source();
    FKVideoSource* b = Source();
    FKVideoSource* c = Source();
    for (FKVideoSource* s : {background, a, b, c})
        fk_video_scene_add_source(scene, s);
    auto z = [](FKVideoSource* s) { return fk_video_source_get_z_value(s); };
    const float zbg = z(background), za = z(a), zb = z(b), zc = z(c);

    fk_video_scene_down_source_layer(scene, a);  // lowest ordinary one: the background is no partner
    fk_video_scene_up_source_layer(scene, c);    // highest
    EXPECT_EQ(z(a), za);
    EXPECT_EQ(z(c), zc);
    EXPECT_EQ(z(background), zbg);

    // c moving down swaps values with b. Then a moving up meets c at zb, so a takes zb and c takes
    // za. The background keeps zbg throughout.
    fk_video_scene_down_source_layer(scene, c);
    EXPECT_EQ(z(c), zb);
    EXPECT_EQ(z(b), zc);
    fk_video_scene_up_source_layer(scene, a);  // the nearest above a is c now
    EXPECT_EQ(z(a), zb);
    EXPECT_EQ(z(c), za);
    EXPECT_EQ(z(background), zbg);
    fk_video_scene_release_ref(&scene);
}

// A count of 2 means the test's reference plus the scene's. Adding null changes nothing, so two
// items remain.
TEST_F(VideoSceneTest, SourceListHoldsOneReferencePerEntry) {
    FKVideoScene* scene = fk_create_video_scene(64, 64);
    GraphicsScene* graphics = fk_video_scene_get_graphics_scene(scene);
    FKVideoSource* a = Source();
    FKVideoSource* b = Source();
    FKVideoSource* outsider = Source();
    fk_video_scene_add_source(scene, a);
    fk_video_scene_add_source(scene, b);
    fk_video_scene_add_source(scene, nullptr);
    EXPECT_EQ(a->RefCount(), 2);
    EXPECT_EQ(ItemCount(graphics), 2u);

    FKVideoSource* none[2] = {nullptr, nullptr};
    // A capacity of 0 writes nothing and takes no reference.
    fk_video_scene_get_all_source(scene, none, 0);
    EXPECT_EQ(none[0], nullptr);
    EXPECT_EQ(a->RefCount(), 2);
    FKVideoSource* all[4] = {nullptr, nullptr, outsider, outsider};
    // With room for 3, only the two listed entries are written, each with an added reference,
    // which raises a to 3. Those references are dropped just below.
    fk_video_scene_get_all_source(scene, all, 3);
    EXPECT_EQ(all[0], a);
    EXPECT_EQ(all[1], b);
    EXPECT_EQ(all[2], outsider);  // beyond the list: untouched
    EXPECT_EQ(a->RefCount(), 3);
    fk_video_source_release_ref(&all[0]);
    fk_video_source_release_ref(&all[1]);

    // A lookup by item also adds a reference, and an item the scene does not hold gives null.
    FKVideoSource* found = fk_video_scene_get_source(scene, b->item());
    EXPECT_EQ(found, b);
    EXPECT_EQ(b->RefCount(), 3);
    fk_video_source_release_ref(&found);
    EXPECT_EQ(fk_video_scene_get_source(scene, outsider->item()), nullptr);

    // Only the first removal of a drops the scene's reference. Removing it again, or removing a
    // source never added, leaves the counts alone.
    fk_video_scene_remove_source(scene, a);
    fk_video_scene_remove_source(scene, a);
    fk_video_scene_remove_source(scene, outsider);
    EXPECT_EQ(a->RefCount(), 1);
    EXPECT_EQ(ItemCount(graphics), 1u);
    fk_graphics_scene_release_ref(&graphics);
    fk_video_scene_release_ref(&scene);
    // Releasing the scene drops its reference to b, leaving the test's reference only.
    EXPECT_EQ(b->RefCount(), 1);
}

// A view may outlive the video scene it shows: the released sources must leave its picture.
TEST_F(VideoSceneTest, DestroyedSceneTakesItsSourcesOutOfTheGraphicsScene) {
    // The graphics scene is held past the video scene's release, so the release must take the red
    // source's item out of it.
    FKVideoScene* scene = fk_create_video_scene(4, 4);
    GraphicsScene* graphics = fk_video_scene_get_graphics_scene(scene);
    FKVideoSource* source = Source(0, false, 4);
    probes_.back().on_tick = [](Probe& p) {
        std::vector<uint8_t> red = fktest::Solid(4, 4, {255, 0, 0, 255});
        fk_video_source_update_pixel(p.source, red.data(), 16);
    };
    fk_video_scene_add_source(scene, source);
    SceneViewer viewer(graphics);
    viewer.Draw();
    EXPECT_EQ(viewer.Pixel(viewer.Draw(), 1, 1), (Rgba{255, 0, 0, 255}));

    fk_video_scene_release_ref(&scene);
    // Releasing the last reference sets the caller's pointer to null.
    EXPECT_EQ(scene, nullptr);
    EXPECT_EQ(ItemCount(graphics), 0u);
    EXPECT_EQ(source->RefCount(), 1);
    // This releases the entry in sources_ that TearDown walks later. Afterwards the probe must
    // have been destroyed once, and the view draws only opaque black.
    fk_video_source_release_ref(&sources_.back());
    EXPECT_EQ(probes_.back().destroys, 1);
    EXPECT_EQ(viewer.Draw(), fktest::Solid(4, 4, {0, 0, 0, 255}));
    fk_graphics_scene_release_ref(&graphics);
}

}  // namespace
