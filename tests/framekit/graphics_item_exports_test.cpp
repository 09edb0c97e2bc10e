// The item, texture, capture and filter exports as a host calls them: behaviour with a null
// object and without a device, reference counts, and the texture creators' own failure lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export_host.h"
#include "graphics/graphics-item.h"
#include "graphics/graphics-screen-duplicator.h"

namespace {

using fktest::LogCapture;

// Creates a manual-draw device before each test and destroys it after. The
// ItemExportsWithoutDevice tests do not use this fixture, so they run with no device at all.
class ItemExportsTest : public ::testing::Test {
protected:
    void SetUp() override { fktest::CreateManualDevice(); }
    void TearDown() override { fk_destroy_graphics(); }
};

// With no device, every creator returns null, even when its sizes and pixels are valid.
TEST(ItemExportsWithoutDevice, CreatorsGiveNull) {
    const uint8_t pixel[4] = {1, 2, 3, 4};
    EXPECT_EQ(fk_create_graphics_tex_item(4, 4), nullptr);
    EXPECT_EQ(fk_create_graphics_trans_item(4, 4), nullptr);
    EXPECT_EQ(fk_create_graphics_texture(1, 1, pixel, 4), nullptr);
    EXPECT_EQ(fk_create_graphics_texture_bgra(1, 1, pixel, 4), nullptr);
    EXPECT_EQ(fk_create_graphics_texture_bgrx(1, 1, pixel, 4), nullptr);
    EXPECT_EQ(fk_graphics_create_duplicator(nullptr), nullptr);
    EXPECT_EQ(fk_graphics_create_winrt_capturer(nullptr), nullptr);
    EXPECT_EQ(fk_create_graphics_filter("tint"), nullptr);
}

TEST(ItemExportsWithoutDevice, NullObjectsGiveNeutralResultsAndWriteNothing) {
    // Preset to 7 and 8 so that any write through the out pointers would show.
    float x = 7, y = 8;
    fk_graphics_item_get_pos(nullptr, &x, &y);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 8);
    fk_graphics_item_get_size(nullptr, &x, &y);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 8);
    EXPECT_EQ(fk_graphics_item_get_angle(nullptr), 0.0f);
    EXPECT_EQ(fk_graphics_item_get_transparency(nullptr), 0.0f);
    EXPECT_FALSE(fk_graphics_item_is_visible(nullptr));
    EXPECT_FALSE(fk_graphics_item_is_selectable(nullptr));
    EXPECT_FALSE(fk_graphics_item_is_vertical_mirror(nullptr));
    EXPECT_FALSE(fk_graphics_item_is_horizantal_mirror(nullptr));
    // Adding a reference to null gives back null rather than failing.
    EXPECT_EQ(fk_graphics_item_add_ref(nullptr), nullptr);
    EXPECT_EQ(fk_graphics_duplicator_capture(nullptr, nullptr), nullptr);
    // Setters and actions on a null object return without touching anything.
    fk_graphics_item_set_pos(nullptr, 1, 2);
    fk_graphics_item_set_size(nullptr, 1, 2);
    fk_graphics_item_set_z_value(nullptr, 1);
    fk_graphics_item_set_angle(nullptr, 1);
    fk_graphics_item_set_transparency(nullptr, 1);
    fk_graphics_item_set_visible(nullptr, true);
    fk_graphics_item_set_selectable(nullptr, true);
    fk_graphics_item_set_vertical_mirror(nullptr, true);
    fk_graphics_item_set_horizantal_mirror(nullptr, true);
    fk_graphics_item_set_tick_callback(nullptr, nullptr, nullptr);
    fk_graphics_item_set_render_callback(nullptr, nullptr, nullptr);
    fk_graphics_tex_item_set_pixel(nullptr, nullptr, 0);
    fk_graphics_item_update_tex(nullptr, nullptr);
    fk_graphics_trans_item_attach(nullptr, nullptr, nullptr);
    fk_graphics_trans_item_set_progress(nullptr, 0.5f);
    fk_graphics_trans_set_trans_name(nullptr, "x");
    // Release accepts both a pointer to a null object and a null pointer-to-pointer.
    GraphicsItem* item = nullptr;
    fk_graphics_item_release_ref(&item);
    fk_graphics_item_release_ref(nullptr);
    GraphicsTexture* texture = nullptr;
    fk_graphics_texture_release_ref(&texture);
    GraphicsFilter* filter = nullptr;
    fk_graphics_filter_release_ref(&filter);
    GraphicsScreenDuplicator* duplicator = nullptr;
    fk_graphics_duplicator_release_ref(&duplicator);
    GraphicsWinrtCapturer* capturer = nullptr;
    fk_graphics_winrt_capturer_release_ref(&capturer);
    fk_graphics_winrt_capturer_release_ref(nullptr);
}

// A new item starts with one reference, which belongs to the caller. add_ref returns the same
// pointer and raises the count. release_ref drops one reference and nulls the caller's variable.
TEST_F(ItemExportsTest, EqualComparesPointersAndReferencesFollowTheConvention) {
    GraphicsTexItem* tex = fk_create_graphics_tex_item(16, 9);
    ASSERT_NE(tex, nullptr);
    GraphicsItem* item = tex;
    EXPECT_EQ(item->RefCount(), 1);
    EXPECT_TRUE(fk_graphics_item_equal(item, item));
    EXPECT_FALSE(fk_graphics_item_equal(item, nullptr));
    EXPECT_EQ(fk_graphics_item_add_ref(item), item);
    EXPECT_EQ(item->RefCount(), 2);
    // A second variable holding the same pointer: releasing through it nulls only that variable,
    // and the item lives on with a count of 1.
    GraphicsItem* second = item;
    fk_graphics_item_release_ref(&second);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(item->RefCount(), 1);
    fk_graphics_item_release_ref(&item);
    EXPECT_EQ(item, nullptr);
}

TEST_F(ItemExportsTest, PropertiesRoundTrip) {
    GraphicsTexItem* tex = fk_create_graphics_tex_item(16, 9);
    GraphicsItem* item = tex;
    float a = 0, b = 0;
    // An item's size starts as the size it was created with, 16 x 9.
    fk_graphics_item_get_size(item, &a, &b);
    EXPECT_EQ(a, 16);
    EXPECT_EQ(b, 9);
    fk_graphics_item_set_pos(item, 3.5f, -2);
    fk_graphics_item_get_pos(item, &a, &b);
    EXPECT_EQ(a, 3.5f);
    EXPECT_EQ(b, -2);
    fk_graphics_item_set_size(item, 40, 30);
    fk_graphics_item_get_size(item, &a, &b);
    EXPECT_EQ(a, 40);
    EXPECT_EQ(b, 30);

    // Each setter is paired with its getter. 0.375 is exactly representable as a float, so an
    // exact comparison holds.
    struct FloatCase {
        const char* what;
        void (*set)(GraphicsItem*, float);
        float (*get)(GraphicsItem*);
    };
    const FloatCase floats[] = {
        {"z value", fk_graphics_item_set_z_value, fk_graphics_item_get_z_value},
        {"angle", fk_graphics_item_set_angle, fk_graphics_item_get_angle},
        {"transparency", fk_graphics_item_set_transparency, fk_graphics_item_get_transparency},
    };
    for (const FloatCase& c : floats) {
        c.set(item, 0.375f);
        EXPECT_EQ(c.get(item), 0.375f) << c.what;
    }

    struct FlagCase {
        const char* what;
        void (*set)(GraphicsItem*, bool);
        bool (*get)(GraphicsItem*);
        bool initial;
    };
    // Each flag's default is given with it. The loop checks the default, sets the opposite and
    // reads it back.
    const FlagCase flags[] = {
        {"visible", fk_graphics_item_set_visible, fk_graphics_item_is_visible, true},
        {"selectable", fk_graphics_item_set_selectable, fk_graphics_item_is_selectable, true},
        {"vertical mirror", fk_graphics_item_set_vertical_mirror, fk_graphics_item_is_vertical_mirror, false},
        {"horizontal mirror", fk_graphics_item_set_horizantal_mirror, fk_graphics_item_is_horizantal_mirror, false},
        {"hovered", fk_graphics_item_set_hovered, fk_graphics_item_is_hovered, false},
        {"selected", fk_graphics_item_set_selected, fk_graphics_item_is_selected, false},
        {"circular", fk_graphics_item_set_circular, fk_graphics_item_is_circular, false},
        {"draw in view", fk_graphics_item_set_draw_in_view, fk_graphics_item_is_draw_in_view, false},
        {"rotate anchor", fk_graphics_item_set_rotate_anchor_visible, fk_graphics_item_rotate_anchor_is_visible, false},
    };
    for (const FlagCase& c : flags) {
        EXPECT_EQ(c.get(item), c.initial) << c.what;
        c.set(item, !c.initial);
        EXPECT_EQ(c.get(item), !c.initial) << c.what;
    }
    // Keep-aspect is reached through the tex item type, not through the base item.
    EXPECT_FALSE(fk_grpahics_item_is_keepaspect(tex));
    fk_grpahics_item_set_keepaspect(tex, true);
    EXPECT_TRUE(fk_grpahics_item_is_keepaspect(tex));
    fk_graphics_item_set_rotate_anchor_margin(item, 33);
    EXPECT_EQ(item->rotate_anchor_margin, 33);

    GraphicsTransItem* trans = fk_create_graphics_trans_item(8, 8);
    ASSERT_NE(trans, nullptr);
    // A transition item starts out not selectable, unlike the tex item, which the flag table
    // expects to start selectable.
    EXPECT_FALSE(fk_graphics_item_is_selectable(trans));
    fk_graphics_trans_item_set_progress(trans, 0.75f);
    EXPECT_EQ(trans->progress, 0.75f);
    fk_graphics_trans_set_trans_name(trans, "crossfade");
    EXPECT_EQ(trans->trans_name(), "crossfade");
    GraphicsItem* trans_item = trans;
    fk_graphics_item_release_ref(&trans_item);
    fk_graphics_item_release_ref(&item);
}

TEST_F(ItemExportsTest, CallbacksRunOnTickAndDrawAndTheAnchorTextureIsCounted) {
    GraphicsItem* item = fk_create_graphics_tex_item(4, 4);
    int ticks = 0, renders = 0;
    // Lambdas without captures convert to plain function pointers. Each one counts its calls
    // through the user pointer it is given back.
    fk_graphics_item_set_tick_callback(
        item, [](void* user) { ++*static_cast<int*>(user); }, &ticks);
    fk_graphics_item_set_render_callback(
        item, [](void* user) { ++*static_cast<int*>(user); }, &renders);
    item->tick();
    item->tick();
    item->draw();
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(renders, 1);
    // Clearing the tick callback stops the calls; ticks stays at 2 after another tick.
    fk_graphics_item_set_tick_callback(item, nullptr, nullptr);
    item->tick();
    EXPECT_EQ(ticks, 2);

    const uint8_t pixels[16] = {};
    // A 2 x 2 texture has rows of 2 * 4 = 8 bytes.
    GraphicsTexture* anchor = fk_create_graphics_texture(2, 2, pixels, 8);
    // The item holds its own reference to the anchor texture (count 2). Setting null gives it back
    // (count 1), and releasing the item gives it back as well.
    fk_graphics_item_set_rotate_anchor_texture(item, anchor);
    EXPECT_EQ(anchor->RefCount(), 2);
    fk_graphics_item_set_rotate_anchor_texture(item, nullptr);
    EXPECT_EQ(anchor->RefCount(), 1);
    fk_graphics_item_set_rotate_anchor_texture(item, anchor);
    fk_graphics_item_release_ref(&item);
    EXPECT_EQ(anchor->RefCount(), 1);
    fk_graphics_texture_release_ref(&anchor);
    EXPECT_EQ(anchor, nullptr);
}

// The getter returns a new reference for the caller, which must be released; the item keeps its
// own reference separately.
TEST_F(ItemExportsTest, FilterReferenceCounts) {
    GraphicsTexItem* item = fk_create_graphics_tex_item(4, 4);
    // Without a filter: null, and nothing is counted.
    EXPECT_EQ(fk_grpahics_item_get_filter(item), nullptr);
    GraphicsFilter* filter = fk_create_graphics_filter("color");
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->RefCount(), 1);
    fk_grpahics_item_set_filter(item, filter);
    EXPECT_EQ(filter->RefCount(), 2);
    GraphicsFilter* got = fk_grpahics_item_get_filter(item);
    EXPECT_EQ(got, filter);
    EXPECT_EQ(filter->RefCount(), 3);
    fk_graphics_filter_release_ref(&got);
    EXPECT_EQ(got, nullptr);
    // Setting the same filter again keeps one item reference.
    fk_grpahics_item_set_filter(item, filter);
    EXPECT_EQ(filter->RefCount(), 2);
    fk_grpahics_item_set_filter(item, nullptr);
    EXPECT_EQ(filter->RefCount(), 1);
    EXPECT_EQ(fk_grpahics_item_get_filter(item), nullptr);

    // The item's reference is dropped with the item.
    fk_grpahics_item_set_filter(item, filter);
    GraphicsItem* as_item = item;
    fk_graphics_item_release_ref(&as_item);
    EXPECT_EQ(filter->RefCount(), 1);

    // Eight bytes are written, but only six are asked for on reading. The last two bytes of back
    // must stay zero, so the read copies no more than the length given.
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    fk_graphics_filter_update_shader_constant_buffer(filter, bytes, sizeof bytes);
    uint8_t back[8] = {};
    fk_graphics_filter_read_shader_constant_buffer(filter, back, 6);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0, 0}));
    fk_graphics_filter_release_ref(&filter);
    EXPECT_EQ(filter, nullptr);
}

using TextureCreator = GraphicsTexture* (*)(int, int, const uint8_t*, int);

struct CreatorCase {
    const char* name;
    TextureCreator create;
};

// All three creators share one signature, so the same failure and size checks run over each of
// them.
const CreatorCase kCreators[] = {
    {"fk_create_graphics_texture", fk_create_graphics_texture},
    {"fk_create_graphics_texture_bgra", fk_create_graphics_texture_bgra},
    {"fk_create_graphics_texture_bgrx", fk_create_graphics_texture_bgrx},
};

// Every failing create must log exactly one error line. It starts with the creator's own name and
// its arguments and ends in a newline.
TEST_F(ItemExportsTest, TextureCreatorsLogTheirOwnFormatOnFailure) {
    struct SizeCase {
        int width, height, linesize;
    };
    // A size the device rejects, and a line size that would walk backwards through the rows.
    const SizeCase sizes[] = {{0, 0, 0}, {2, 2, -8}};
    // Sixteen zero bytes is enough for the 2 x 2 case, whose rows are 8 bytes each.
    const uint8_t pixels[16] = {};
    for (const CreatorCase& creator : kCreators) {
        for (const SizeCase& size : sizes) {
            LogCapture log;
            EXPECT_EQ(creator.create(size.width, size.height, pixels, size.linesize), nullptr) << creator.name;
            const auto lines = log.lines();
            ASSERT_EQ(lines.size(), 1u) << creator.name;
            EXPECT_EQ(lines[0].first, FK_LOG_ERROR);
            // For fk_create_graphics_texture with {2, 2, -8} the line must start with
            // "fk_create_graphics_texture except, width: 2, height: 2, linesize: -8, ". Only this
            // prefix is compared, because the text after it varies.
            const std::string prefix = std::string(creator.name) + " except, width: " + std::to_string(size.width) +
                                       ", height: " + std::to_string(size.height) +
                                       ", linesize: " + std::to_string(size.linesize) + ", ";
            EXPECT_EQ(lines[0].second.compare(0, prefix.size(), prefix), 0) << lines[0].second;
            EXPECT_EQ(lines[0].second.back(), '\n');
        }
    }
}

// Each creator is checked in turn: the texture keeps its 2 x 3 size, and an update with a bad line
// size leaves it usable.
TEST_F(ItemExportsTest, TexturesKeepTheirSizeAndTakeUpdates) {
    const uint8_t pixels[2 * 3 * 4] = {};
    for (const CreatorCase& creator : kCreators) {
        GraphicsTexture* texture = creator.create(2, 3, pixels, 8);
        ASSERT_NE(texture, nullptr) << creator.name;
        EXPECT_EQ(texture->RefCount(), 1);
        int w = 0, h = 0;
        fk_graphics_texture_get_size(texture, &w, &h);
        EXPECT_EQ(w, 2);
        EXPECT_EQ(h, 3);
        // A short line size is refused inside the engine and the texture stays usable.
        LogCapture log;
        // A line size of -1 is shorter than a 2-pixel row of 8 bytes. It is refused with one
        // logged line, and the update after it still works.
        fk_graphics_texture_update(texture, pixels, -1);
        EXPECT_EQ(log.lines().size(), 1u);
        fk_graphics_texture_update(texture, pixels, 8);
        fk_graphics_texture_get_size(texture, &w, &h);
        EXPECT_EQ(w, 2);
        fk_graphics_texture_release_ref(&texture);
    }
}

// The cross-fade under the transitions' default name.
bool TransitionShader(const char** name, const char** path, void* user) {
    // The flag pointed to by user makes the callback give one pipeline and then stop; the first
    // call sets it, and the next call returns false.
    static const std::string kPath = std::string(FK_TEST_SHADER_DIR) + "/crossfade.ps";
    bool* given = static_cast<bool*>(user);
    if (*given)
        return false;
    *given = true;
    *name = "trans-test";
    *path = kPath.c_str();
    return true;
}

// Collects what the render job sends back: how many frames came, their width and the rows packed
// without padding.
struct ReadBack {
    int frames = 0;
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
};

TEST(ItemExportsTransition, HostBuildsACrossfadeThroughTheExports) {
    bool given = false;
    // The device is created with the one-pipeline callback, so the transition can find its shader.
    fktest::CreateManualDevice(&TransitionShader, &given);
    const std::vector<uint8_t> red = fktest::Solid(8, 4, {255, 0, 0, 255});
    const std::vector<uint8_t> blue = fktest::Solid(8, 4, {0, 0, 255, 255});
    // Rows of 8 pixels at 4 bytes each give a line size of 32.
    GraphicsTexture* red_texture = fk_create_graphics_texture(8, 4, red.data(), 32);
    GraphicsTexture* blue_texture = fk_create_graphics_texture(8, 4, blue.data(), 32);
    GraphicsTexItem* from = fk_create_graphics_tex_item(8, 4);
    GraphicsTexItem* to = fk_create_graphics_tex_item(8, 4);
    fk_graphics_item_update_tex(from, red_texture);
    fk_graphics_item_update_tex(to, blue_texture);
    GraphicsTransItem* trans = fk_create_graphics_trans_item(8, 4);
    ASSERT_NE(trans, nullptr);
    fk_graphics_trans_item_attach(trans, from, to);
    // At 0.5 the cross-fade should give an even mix of the red and blue items.
    fk_graphics_trans_item_set_progress(trans, 0.5f);
    GraphicsScene* scene = fk_create_graphics_scene(8, 4, false);
    fk_graphics_scene_add_item(scene, trans);

    ReadBack got;
    fk_render_scene_info job{};
    // Asks for a frame only while none has arrived, so exactly one frame is rendered. Both values
    // of the pair are set to zero.
    job.next_frame = [](int32_t pair[2], void* user) {
        pair[0] = pair[1] = 0;
        return static_cast<ReadBack*>(user)->frames == 0;
    };
    // Rows arrive pitch bytes apart. Only width * 4 bytes of each row are kept, so any row padding
    // is dropped before PixelAt indexes by width.
    job.read_back = [](const uint8_t* data, uint32_t pitch, uint32_t width, uint32_t height, int32_t, int32_t,
                       void* user) {
        auto* r = static_cast<ReadBack*>(user);
        ++r->frames;
        r->width = width;
        for (uint32_t y = 0; y < height; ++y)
            r->pixels.insert(r->pixels.end(), data + size_t(y) * pitch, data + size_t(y) * pitch + width * 4);
    };
    job.user = &got;
    fk_graphics_start_render_scene(scene, &job);
    // The device draws only when asked, so the scene job runs here.
    fk_graphics_draw();
    ASSERT_EQ(got.frames, 1);
    ASSERT_EQ(got.width, 8u);
    // Half of 255 is 127.5, so red and blue must each be 128 within 1. Green must stay 0 and alpha
    // 255.
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            const fktest::Rgba p = fktest::PixelAt(got.pixels, 8, x, y);
            EXPECT_NEAR(p[0], 128, 1) << x << "," << y;
            EXPECT_EQ(p[1], 0);
            EXPECT_NEAR(p[2], 128, 1);
            EXPECT_EQ(p[3], 255);
        }

    // The scene is released first, then the items, then the textures, and the device is destroyed
    // last.
    fk_graphics_scene_release_ref(&scene);
    GraphicsItem* items[] = {trans, from, to};
    // Each release nulls only the loop's copy of the pointer, which is all that is needed here.
    for (GraphicsItem* item : items)
        fk_graphics_item_release_ref(&item);
    fk_graphics_texture_release_ref(&red_texture);
    fk_graphics_texture_release_ref(&blue_texture);
    fk_destroy_graphics();
}

}  // namespace
