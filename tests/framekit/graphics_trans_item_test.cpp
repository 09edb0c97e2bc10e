// Transition items on the software device: the two pictures each tick renders, and the host's
// transition pipeline drawing them, checked as pixels.
#include <gtest/gtest.h>

#include <cmath>

#include "graphics/d3d11/graphics-trans-item-d3d11.h"
#include "graphics/graphics-scene.h"
#include "graphics_fixture.h"

using namespace fktest;

namespace {

// The pictures and the canvas are 8 x 4, so picture() splits them at row 2: rows 0 and 1 take the
// top colour and rows 2 and 3 the bottom one.
constexpr uint32_t kW = 8, kH = 4;
// kClear is the canvas background, so a draw that produces nothing leaves every channel of every
// pixel at 0.
const Rgba kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kClear{0, 0, 0, 0};

// The host's extra pipelines: the cross-fade under the transitions' default name, and a filter
// effect under a name of its own.
struct Extras {
    // Pairs of (pipeline name, shader path), handed out in order; next is the index of the pair
    // the following NextExtra call returns.
    std::vector<std::pair<std::string, std::string>> list;
    size_t next = 0;
};

// The device's callback for extra pipelines, with user pointing at an Extras: each call hands out
// one pair and advances next, and false ends the list. With two pairs the calls return true, true,
// false. The pointers it hands out come from the strings in list, so they stay valid only while
// list is left unchanged.
bool NextExtra(const char** name, const char** path, void* user) {
    auto* extras = static_cast<Extras*>(user);
    if (extras->next == extras->list.size())
        return false;
    *name = extras->list[extras->next].first.c_str();
    *path = extras->list[extras->next].second.c_str();
    ++extras->next;
    return true;
}

std::string Shader(const char* file) {
    return std::string(FK_TEST_SHADER_DIR) + "/" + file;
}

class TransItemTest : public ::testing::Test {
protected:
    // Each test starts with the cross-fade under "trans-test" and the grayscale effect under
    // "gray"; make_device can replace this set.
    void SetUp() override { make_device({{"trans-test", Shader("crossfade.ps")}, {"gray", Shader("grayscale.ps")}}); }
    void TearDown() override { device_.reset(); }

    // Destroys the old device before extras_ is replaced, and restarts the cursor at 0 so the new
    // device is offered the whole list. info keeps the address of extras_, so extras_ must stay
    // where it is while the device lives.
    void make_device(std::vector<std::pair<std::string, std::string>> list) {
        device_.reset();
        extras_ = Extras{std::move(list), 0};
        fk_graphics_info info = ShaderInfo();
        info.extra_shader = &NextExtra;
        info.extra_shader_user = &extras_;
        device_ = std::make_unique<GraphicsDeviceD3D11>(info);
    }

    GraphicsDeviceD3D11& dev() { return *device_; }

    // A kW x kH item at the origin: the upper half `top`, the lower half `bottom`.
    GraphicsTexItem* picture(Rgba top, Rgba bottom) {
        // Fills the picture with top, then overwrites it from row kH / 2 down. With 8 x 4 the loop
        // starts at byte 8 * 4 * 2 = 64, so rows 2 and 3 get bottom.
        std::vector<uint8_t> pixels = Solid(kW, kH, top);
        for (size_t i = size_t(kW) * 4 * (kH / 2); i < pixels.size(); i += 4)
            memcpy(&pixels[i], bottom.data(), 4);
        // The row pitch is kW * 4 bytes. The Held wrapper releases this function's reference to
        // the texture when picture() returns, which is after update_tex has received it.
        Held<GraphicsTexture> texture(dev().create_texture(kW, kH, pixels.data(), kW * 4, 6));
        GraphicsTexItem* item = dev().create_tex_item(kW, kH);
        item->update_tex(texture.get());
        // The caller owns the returned item and wraps it in Held.
        return item;
    }

    // One frame: the transition's tick, then its drawing onto a transparent canvas of its size.
    std::vector<uint8_t> frame(GraphicsTransItemD3D11& trans) {
        // tick renders the from and to pictures, and draw then composites them through the
        // selected pipeline, so draw alone would show the pictures from the last tick.
        trans.tick();
        Canvas canvas(dev(), kW, kH);
        canvas.begin(kClear);
        trans.draw();
        canvas.end();
        return canvas.pixels();
    }

    std::vector<uint8_t> texture_pixels(GraphicsTextureD3D11* texture) {
        return ReadTexture(dev(), texture->d3d_texture().get());
    }

    // Members are destroyed in reverse order, so device_ goes before extras_, whose strings it was
    // given.
    Extras extras_;
    std::unique_ptr<GraphicsDeviceD3D11> device_;
};

// The row's colour at the first column, checking that the whole row has it.
Rgba RowColour(const std::vector<uint8_t>& pixels, uint32_t row) {
    // Returns the colour of column 0, and also records a failure for each other column in the row
    // that differs from it.
    const Rgba first = PixelAt(pixels, kW, 0, row);
    for (uint32_t x = 1; x < kW; ++x)
        EXPECT_EQ(PixelAt(pixels, kW, x, row), first) << "row " << row << " column " << x;
    return first;
}

// A tolerance of 1 per channel absorbs rounding. For example, 0.75 * 255 = 191.25 is expected as
// 191 and 0.25 * 255 = 63.75 as 64.
void ExpectNear(Rgba got, Rgba want, const std::string& what) {
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(got[i], want[i], 1) << what << " channel " << i;
}

// Requires every row to be uniform and to match want.
void ExpectAll(const std::vector<uint8_t>& pixels, Rgba want, const std::string& what) {
    for (uint32_t y = 0; y < kH; ++y)
        ExpectNear(RowColour(pixels, y), want, what + " row " + std::to_string(y));
}

// With nothing attached, every progress value and both pictures must stay transparent, and the
// item starts unselectable with an empty pipeline name.
TEST_F(TransItemTest, NewTransitionDrawsTwoTransparentPictures) {
    Held<GraphicsTransItem> made(dev().create_trans_item(kW, kH));
    auto& trans = static_cast<GraphicsTransItemD3D11&>(*made.get());
    EXPECT_FALSE(trans.selectable);
    EXPECT_EQ(trans.trans_name(), "");
    for (float progress : {0.0f, 0.5f, 1.0f}) {
        trans.progress = progress;
        ExpectAll(frame(trans), kClear, "progress " + std::to_string(progress));
    }
    ExpectAll(texture_pixels(trans.from_texture()), kClear, "from picture");
    ExpectAll(texture_pixels(trans.to_texture()), kClear, "to picture");
}

TEST_F(TransItemTest, CrossfadeFollowsProgressAndKeepsPicturesUpright) {
    Held<GraphicsTexItem> from(picture(kRed, kGreen)), to(picture(kBlue, kBlue));
    Held<GraphicsTransItem> made(dev().create_trans_item(kW, kH));
    auto& trans = static_cast<GraphicsTransItemD3D11&>(*made.get());
    // Worked values: from and to at 0.25 give red 0.75 * 255 ≈ 191 and blue 0.25 * 255 ≈ 64. With
    // only a from item at 0.5, the shader gives half red at alpha 0.5, and blending multiplies it
    // by that alpha again: 127.5 * 0.5 ≈ 64, with alpha 128.
    struct Case {
        bool attach_to;
        float progress;
        Rgba top, bottom;
    };
    // Drawn with source-alpha blending over a transparent canvas: colour * alpha, alpha as is.
    const Case cases[] = {
        {true, 0.0f, kRed, kGreen},
        {true, 1.0f, kBlue, kBlue},
        {true, 0.25f, {191, 0, 64, 255}, {0, 191, 64, 255}},
        // Only a from item: the shader's second picture is transparent.
        {false, 0.0f, kRed, kGreen},
        {false, 0.5f, {64, 0, 0, 128}, {0, 64, 0, 128}},
        {false, 1.0f, kClear, kClear},
    };
    for (const Case& c : cases) {
        const std::string what =
            std::string(c.attach_to ? "from and to" : "only from") + ", progress " + std::to_string(c.progress);
        // Every case re-attaches, so a case with only a from item follows one that had a to item,
        // and the to picture must then be cleared instead of keeping blue.
        trans.attach(from.get(), c.attach_to ? to.get() : nullptr);
        trans.progress = c.progress;
        const auto pixels = frame(trans);
        ExpectNear(RowColour(pixels, 0), c.top, what + ", top");
        ExpectNear(RowColour(pixels, kH - 1), c.bottom, what + ", bottom");
        if (!c.attach_to)
            ExpectAll(texture_pixels(trans.to_texture()), kClear, what + ", to picture");
    }
    // Detaching clears the pictures at the next tick.
    trans.attach(nullptr, nullptr);
    // At progress 0 a still-attached from item would draw red, so an all-clear frame shows that
    // the detach took effect.
    trans.progress = 0;
    ExpectAll(frame(trans), kClear, "detached");
}

TEST_F(TransItemTest, NameSelectsThePipelineAndEmptyMeansTheDefault) {
    Held<GraphicsTexItem> from(picture(kRed, kRed)), to(picture(kBlue, kBlue));
    Held<GraphicsTransItem> made(dev().create_trans_item(kW, kH));
    auto& trans = static_cast<GraphicsTransItemD3D11&>(*made.get());
    trans.attach(from.get(), to.get());
    trans.progress = 0;
    struct Case {
        const char* name;
        Rgba want;
    };
    const Case cases[] = {
        {"gray", {54, 54, 54, 255}},   // the from picture through the other pipeline
        {"no such pipeline", kClear},  // draws nothing
        {"", kRed},                    // back to the default
        {"trans-test", kRed},
    };
    for (const Case& c : cases) {
        // The cases run in sequence on one item, so "" coming after an unknown name shows that the
        // empty name returns to the default, rather than keeping whatever was set last.
        trans.set_trans_name(c.name);
        ExpectAll(frame(trans), c.want, std::string("name \"") + c.name + "\"");
    }
}

TEST_F(TransItemTest, WithoutTheDefaultPipelineNothingIsDrawnButThePicturesAreRendered) {
    // Registers the cross-fade only under "crossfade", so the default name finds no pipeline.
    make_device({{"crossfade", Shader("crossfade.ps")}});
    Held<GraphicsTexItem> from(picture(kRed, kGreen));
    Held<GraphicsTransItem> made(dev().create_trans_item(kW, kH));
    auto& trans = static_cast<GraphicsTransItemD3D11&>(*made.get());
    trans.attach(from.get(), nullptr);
    // progress is left at its initial value; the last check reads red at the top, as the
    // cross-fade gives at progress 0.
    ExpectAll(frame(trans), kClear, "default name");
    const auto from_pixels = texture_pixels(trans.from_texture());
    EXPECT_EQ(RowColour(from_pixels, 0), kRed);
    EXPECT_EQ(RowColour(from_pixels, kH - 1), kGreen);
    // The same from picture drawn through the named pipeline appears, so only the pipeline lookup
    // blocked the earlier draw.
    trans.set_trans_name("crossfade");
    ExpectNear(RowColour(frame(trans), 0), kRed, "named pipeline");
}

TEST_F(TransItemTest, AngleChangesNothing) {
    Held<GraphicsTexItem> from(picture(kRed, kGreen)), to(picture(kBlue, kBlue));
    Held<GraphicsTransItem> made(dev().create_trans_item(kW, kH));
    auto& trans = static_cast<GraphicsTransItemD3D11&>(*made.get());
    trans.attach(from.get(), to.get());
    trans.progress = 0.25f;
    const auto flat = frame(trans);
    trans.angle = 0.7f;
    EXPECT_EQ(frame(trans), flat);
    // The transform scales by the item's size, 8 and 4, and has 90 in the last row. It carries no
    // rotation even though angle is 0.7.
    const float expected[4][4] = {{kW * 1.f, 0, 0, 0}, {0, kH * 1.f, 0, 0}, {0, 0, 1, 0}, {0, 0, 90, 1}};
    const fkmath::Matrix m = trans.transform();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(m.m[r][c], expected[r][c]) << r << "," << c;
}

TEST_F(TransItemTest, ConstantsHoldProgressAndAspect) {
    Held<GraphicsTransItem> made(dev().create_trans_item(1280, 720));
    auto& trans = static_cast<GraphicsTransItemD3D11&>(*made.get());
    EXPECT_EQ(trans.from_texture()->description().Width, 1280u);
    EXPECT_EQ(trans.to_texture()->description().Height, 720u);
    // Before any drawing: progress 0 and the creation aspect.
    EXPECT_EQ(trans.constants().progress, 0.0f);
    // The ratio is the creation aspect, 1280 / 720 ≈ 1.7777778.
    EXPECT_FLOAT_EQ(trans.constants().ratio, 1.7777778f);
    trans.progress = 0.25f;
    // The constants are read back after draw, which is the call that fills them with the current
    // progress.
    Canvas canvas(dev(), 16, 9);
    canvas.begin();
    trans.draw();
    canvas.end();
    const auto constants = trans.constants();
    EXPECT_EQ(constants.progress, 0.25f);
    EXPECT_FLOAT_EQ(constants.ratio, 1.7777778f);
    // The stored progress is passed on as given, outside 0 to 1 too.
    trans.progress = 1.5f;
    trans.draw();
    EXPECT_EQ(trans.constants().progress, 1.5f);
}

TEST_F(TransItemTest, ResizedTransitionStretchesOntoItsCreationSizedPictures) {
    // An item of the doubled size fills the doubled frame, which lands on the unchanged pictures.
    Held<GraphicsTexItem> from(picture(kRed, kGreen));
    // Without a from item of the doubled size, the doubled frame would not be filled; together
    // with the resized transition it is.
    from->width = 2 * kW;
    from->height = 2 * kH;
    Held<GraphicsTransItem> made(dev().create_trans_item(kW, kH));
    auto& trans = static_cast<GraphicsTransItemD3D11&>(*made.get());
    trans.width = 2 * kW;
    trans.height = 2 * kH;
    trans.attach(from.get(), nullptr);
    trans.tick();
    // The pictures keep their creation width, 8, even though the transition is now 16 wide; the
    // rows still show red above and green below.
    EXPECT_EQ(trans.from_texture()->description().Width, kW);
    const auto pixels = texture_pixels(trans.from_texture());
    EXPECT_EQ(RowColour(pixels, 0), kRed);
    EXPECT_EQ(RowColour(pixels, kH - 1), kGreen);
}

TEST_F(TransItemTest, AnItemInTheSceneAndInATransitionIsTickedTwicePerFrame) {
    Held<GraphicsScene> scene(dev().create_scene(kW, kH, 0));
    Held<GraphicsTexItem> from(picture(kRed, kRed));
    Held<GraphicsTransItem> trans(dev().create_trans_item(kW, kH));
    int ticks = 0;
    // The callback counts ticks through the int passed as user.
    from->set_tick_callback([](void* user) { ++*static_cast<int*>(user); }, &ticks);
    scene->add_item(from.get());
    scene->add_item(trans.get());
    trans->attach(from.get(), nullptr);
    scene->tick(1);
    // One tick comes from the scene, which holds from directly, and one from the transition's
    // tick, which renders from as its picture.
    EXPECT_EQ(ticks, 2);
    scene->tick(2);
    EXPECT_EQ(ticks, 4);
}

}  // namespace
