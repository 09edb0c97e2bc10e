// Items, textures and filters drawn on the software device, checked byte by byte.
#include <gtest/gtest.h>

#include <cmath>

#include "graphics/graphics-exception.h"
#include "graphics_fixture.h"

using namespace fktest;

namespace {

// Angles in these tests are radians, so kPi / 2 is the quarter turn that the outline and
// colour-rectangle cases use.
constexpr float kPi = 3.14159265358979f;

// Fixture for the item, texture and filter tests on the shared software device. It adds one helper
// for solid-colour textures.
class ItemsTest : public GraphicsTest {
protected:
    // Builds a w x h texture of one colour with tightly packed rows (a pitch of w * 4 bytes). code
    // is the format code; 6, 7 and 8 are the RGBA, BGRA and BGRX codes that the later tables name.
    // The Solid buffer lives only until the statement ends, so create_texture must take its bytes
    // during the call.
    GraphicsTexture* texture(uint32_t w, uint32_t h, Rgba c, int code = 6) {
        return dev().create_texture(w, h, Solid(w, h, c).data(), w * 4, code);
    }
};

// ---- Item model -----------------------------------------------------------------------------

TEST_F(ItemsTest, NewItemsStartVisibleSelectableAtTheOrigin) {
    // A textured item takes its width from its creation size, and every placement field starts at
    // zero.
    Held<GraphicsTexItem> item(dev().create_tex_item(640, 360));
    EXPECT_TRUE(item->visible);
    EXPECT_TRUE(item->selectable);
    EXPECT_EQ(item->x, 0.f);
    EXPECT_EQ(item->y, 0.f);
    EXPECT_EQ(item->z_value, 0.f);
    EXPECT_EQ(item->angle, 0.f);
    EXPECT_EQ(item->transparency, 0.f);
    EXPECT_EQ(item->width, 640.f);
    // A colour item has no size until one is set, and its colour starts with alpha 1, so a fresh
    // colour item is opaque.
    Held<GraphicsColorItem> colour(dev().create_color_item());
    EXPECT_EQ(colour->width, 0.f);
    EXPECT_EQ(colour->color[3], 1.f);
}

// The order vector records callback ids. A transition's tick runs the from item's callback, then
// the to item's, then its own.
TEST_F(ItemsTest, TransitionTicksBothItemsThenItself) {
    std::vector<int> order;
    Held<GraphicsTexItem> from(dev().create_tex_item(2, 2)), to(dev().create_tex_item(2, 2));
    // Each tag pairs the shared order vector with an id, so one function can serve all three
    // callbacks through the user pointer.
    struct Tag {
        std::vector<int>* order;
        int id;
    } tags[3] = {{&order, 1}, {&order, 2}, {&order, 3}};
    // The lambda captures nothing, so it converts to the plain function pointer that
    // set_tick_callback takes.
    auto tagged = [](void* user) {
        auto* tag = static_cast<Tag*>(user);
        tag->order->push_back(tag->id);
    };
    from->set_tick_callback(tagged, &tags[0]);
    to->set_tick_callback(tagged, &tags[1]);
    // A transition item is made directly rather than through the device. Unlike the items above,
    // it starts not selectable.
    GraphicsTransItem trans(10, 10);
    EXPECT_FALSE(trans.selectable);
    trans.set_tick_callback(tagged, &tags[2]);
    trans.attach(from.get(), to.get());
    trans.tick();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    // A null callback silences only the transition's own tick. The attached items still tick, so
    // only 1 and 2 are appended.
    trans.set_tick_callback(nullptr, &order);
    trans.tick();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 1, 2}));
}

// The count of 3 is made up of the holder's reference, the item's from set_filter and the one that
// get_filter hands out. Release then gives back that last one.
TEST_F(ItemsTest, FilterReferencesAndConstantBytes) {
    Held<GraphicsTexItem> item(dev().create_tex_item(4, 4));
    EXPECT_EQ(item->get_filter(), nullptr);
    Held<GraphicsFilter> filter(dev().create_filter("tint"));
    item->set_filter(filter.get());
    GraphicsFilter* got = item->get_filter();
    EXPECT_EQ(got, filter.get());
    EXPECT_EQ(filter->RefCount(), 3);
    GraphicsCountObject::Release(&got);

    // read_constants copies at most the caller's size and returns how many bytes it copied. Here
    // that is 8 of the 16 into small, and all 16 into the 32-byte buffer, whose tail stays zero.
    const uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    filter->update_constants(bytes, 16);
    uint8_t small[8] = {};
    EXPECT_EQ(filter->read_constants(small, 8), 8u);
    EXPECT_EQ(small[7], 8);
    uint8_t large[32] = {};
    EXPECT_EQ(filter->read_constants(large, 32), 16u);
    EXPECT_EQ(large[15], 16);
}

// ---- Colour items -----------------------------------------------------------------------------

// Every pixel of the canvas that is not (0, 0, 0, 0), as (column, row) pairs.
std::vector<std::pair<uint32_t, uint32_t>> Covered(const std::vector<uint8_t>& pixels, uint32_t width) {
    // Pixels are read in 4-byte steps. Pixel i sits at column i % width and row i / width, so i =
    // 205 on a 200-wide canvas is (5, 1).
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t i = 0; i < pixels.size() / 4; ++i)
        if (pixels[4 * i] || pixels[4 * i + 1] || pixels[4 * i + 2] || pixels[4 * i + 3])
            out.emplace_back(i % width, i / width);
    return out;
}

TEST_F(ItemsTest, ColourItemCoversExactlyItsRectangle) {
    // Worked for the flat case: x -50..50 maps to column edges 50..150, whose pixel centres
    // 50.5..149.5 give columns 50..149. y 49..51 maps to row edges 49..51, giving rows 49 and 50.
    struct Case {
        const char* what;
        float angle;
        uint32_t x0, x1, y0, y1;  // the covered canvas pixels, inclusive
    };
    // On a 200 x 200 canvas scene x maps to column x + 100 and y to row 100 - y.
    const Case cases[] = {
        {"flat: x -50..50, y 49..51", 0, 50, 149, 49, 50},
        {"turned by pi/2: x -1..1, y 0..100", kPi / 2, 99, 100, 0, 99},
    };
    // z plays no part in a colour item: values a depth would clip (far beyond either end of a
    // textured item's range included) cover the same pixels.
    for (const float z : {0.0f, 50.0f, 95.0f, -300.0f, 1000.0f})
        for (const Case& c : cases) {
            // SCOPED_TRACE adds the current z to any failure in this iteration, since the case
            // name alone does not tell the z values apart.
            SCOPED_TRACE(z);
            // A fresh canvas for each case and z, so pixels from an earlier draw cannot be
            // counted.
            Canvas canvas(dev(), 200, 200);
            Held<GraphicsColorItem> item(dev().create_color_item());
            item->width = 100;
            item->height = 2;
            item->x = 0;
            item->y = 50;
            item->angle = c.angle;
            item->color[0] = 1;
            item->z_value = z;
            canvas.begin();
            item->draw();
            canvas.end();
            const auto pixels = canvas.pixels();
            const auto covered = Covered(pixels, 200);
            // The count is the rectangle's area: 100 x 2 = 200 pixels flat and 2 x 100 turned.
            // With the bounds check below, this leaves no room for a gap or a stray pixel.
            EXPECT_EQ(covered.size(), size_t(c.x1 - c.x0 + 1) * (c.y1 - c.y0 + 1)) << c.what;
            for (auto [x, y] : covered) {
                EXPECT_TRUE(x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1) << c.what << " at " << x << "," << y;
                // color[0] = 1 with the default alpha of 1 gives full opaque red on every covered
                // pixel.
                EXPECT_EQ(PixelAt(pixels, 200, x, y), (Rgba{255, 0, 0, 255})) << c.what;
            }
        }
}

// The 8 x 8 item at the origin covers the whole 8 x 8 canvas. Black at alpha 0.5 over white gives
// 255 x 0.5 = 127.5, rounded to 128, while alpha stays 255.
TEST_F(ItemsTest, HalfTransparentColourOverWhiteGivesTheAverage) {
    Canvas canvas(dev(), 8, 8);
    Held<GraphicsColorItem> item(dev().create_color_item());
    item->width = 8;
    item->height = 8;
    item->color[3] = 0.5f;
    canvas.begin({255, 255, 255, 255});
    item->draw();
    canvas.end();
    EXPECT_EQ(canvas.pixels(), Solid(8, 8, {128, 128, 128, 255}));
}

TEST_F(ItemsTest, AdjacentQuadsLeaveNoGapAndNoDoubleBlend) {
    // Shared and outer edges run through pixel centres (x = 0.5 is column 100's centre), where
    // only the fill rule decides which quad takes the pixel.
    Canvas canvas(dev(), 200, 200);
    // Both quads are 10 x 10 and sit half a pixel off the grid. The left one spans x -9.5..0.5,
    // the right one 0.5..10.5, and both span y -4.5..5.5.
    Held<GraphicsColorItem> left(dev().create_color_item()), right(dev().create_color_item());
    for (GraphicsColorItem* item : {left.get(), right.get()}) {
        item->width = 10;
        item->height = 10;
        item->y = 0.5f;
        item->color[0] = 1;
        item->color[3] = 0.5f;
    }
    // Canvas column is x + 100, so the quads cover column edges 90.5..100.5 and 100.5..110.5. The
    // shared edge at 100.5 passes through column 100's centre, and exactly one quad must take that
    // column.
    left->x = -4.5f;
    right->x = 5.5f;
    canvas.begin();
    left->draw();
    right->draw();
    canvas.end();
    const auto pixels = canvas.pixels();
    const auto covered = Covered(pixels, 200);
    // 20 columns (90..109) by 10 rows (94..103) make 200. A gap would lower the count, and a pixel
    // blended by both half-transparent quads would come out redder than 128.
    ASSERT_EQ(covered.size(), 200u);
    for (auto [x, y] : covered) {
        EXPECT_TRUE(x >= 90 && x <= 109 && y >= 94 && y <= 103) << x << "," << y;
        EXPECT_EQ(PixelAt(pixels, 200, x, y), (Rgba{128, 0, 0, 128})) << x << "," << y;
    }
}

// ---- Textured items ----------------------------------------------------------------------------

TEST_F(ItemsTest, TextureSizesFollowUpdateTexWhileTheItemKeepsItsSize) {
    // The item keeps its own 640 x 360 size. Only the texture size reported by tex_width and
    // tex_height follows update_tex, and before any texture is given it equals the creation size.
    Held<GraphicsTexItem> item(dev().create_tex_item(640, 360));
    EXPECT_EQ(item->tex_width(), 640u);
    EXPECT_EQ(item->tex_height(), 360u);
    Held<GraphicsTexture> big(dev().create_texture(1920, 1080, nullptr, 0, 6));
    item->update_tex(big.get());
    EXPECT_EQ(item->tex_width(), 1920u);
    EXPECT_EQ(item->tex_height(), 1080u);
    EXPECT_EQ(item->width, 640.f);
    EXPECT_EQ(item->height, 360.f);
}

// cols and rows are the expected drawn size of a tw x th picture fitted into a 400 x 400 item.
TEST_F(ItemsTest, KeepAspectFitsThePictureInsideTheItem) {
    struct Case {
        uint32_t tw, th;
        uint32_t cols, rows;
    };
    // Worked: 1920 x 1080 scales by min(400/1920, 400/1080) = 400/1920, giving 400 x 225. The tall
    // picture gives 225 x 400.
    for (const Case& c : {Case{1920, 1080, 400, 225}, Case{1080, 1920, 225, 400}}) {
        Held<GraphicsTexture> picture(texture(c.tw, c.th, {255, 255, 255, 255}));
        Held<GraphicsTexItem> item(dev().create_tex_item(400, 400));
        item->keep_aspect = true;
        item->update_tex(picture.get());
        // The transform's diagonal holds the drawn size, so m[0][0] and m[1][1] equal cols and
        // rows. The cast reaches transform() on the Direct3D 11 item class.
        auto* d3d = dynamic_cast<GraphicsTexItemD3D11*>(item.get());
        const fkmath::Matrix m = d3d->transform();
        EXPECT_FLOAT_EQ(m.m[0][0], float(c.cols));
        EXPECT_FLOAT_EQ(m.m[1][1], float(c.rows));
        Canvas canvas(dev(), 400, 400);
        canvas.begin();
        item->draw();
        canvas.end();
        // The white opaque picture covers exactly cols x rows pixels, which is 90,000 in both
        // cases.
        EXPECT_EQ(Covered(canvas.pixels(), 400).size(), size_t(c.cols) * c.rows);
    }
}

TEST_F(ItemsTest, OutlinePointsTurnWithTheItem) {
    // Made on the stack so the corner functions can be called on the concrete class directly.
    GraphicsTexItemD3D11 item(&dev(), 100, 50);
    item.AddRef();
    item.x = 10;
    item.y = 20;
    // Scene y grows upward: a 100 x 50 item at (10, 20) has its top-left corner at (10 - 50, 20 +
    // 25) = (-40, 45).
    EXPECT_FLOAT_EQ(item.top_left().x, -40);
    EXPECT_FLOAT_EQ(item.top_left().y, 45);
    EXPECT_FLOAT_EQ(item.bottom_right().x, 60);
    EXPECT_FLOAT_EQ(item.bottom_right().y, -5);
    // Worked: the top-left offset (-50, 25), turned by a quarter turn, becomes (25, 50), so the
    // corner moves to (35, 70). A positive angle therefore turns the outline clockwise.
    item.angle = kPi / 2;
    EXPECT_NEAR(item.top_left().x, 35, 1e-4);
    EXPECT_NEAR(item.top_left().y, 70, 1e-4);
}

TEST_F(ItemsTest, DecorationsShowHoverSelectionAndTheRotateAnchor) {
    Held<GraphicsTexture> anchor_picture(texture(18, 18, {0, 255, 0, 255}));
    // The selected cases expect pure red on the border and handle, matching the colour passed to
    // draw_in_view.
    const float red[4] = {1, 0, 0, 1};
    struct Case {
        const char* what;
        bool hovered, selected, anchor;
        Rgba border, handle, anchor_pixel;
    };
    const Rgba none{0, 0, 0, 0}, blue{0, 0, 255, 255}, redb{255, 0, 0, 255}, green{0, 255, 0, 255};
    const Case cases[] = {
        {"plain", false, false, false, none, none, none},
        {"hovered", true, false, false, blue, none, none},
        {"selected", false, true, false, redb, redb, none},
        {"selected with anchor", false, true, true, redb, redb, green},
    };
    // The checked positions use column = x + 100 and row = 100 - y. Scene (-50, 0) is column 50,
    // row 100; (-53, 28) is column 47, row 72; and (0, 45) is column 100, row 55.
    for (const Case& c : cases) {
        Held<GraphicsTexItem> item(dev().create_tex_item(100, 50));
        item->hovered = c.hovered;
        item->selected = c.selected;
        item->rotate_anchor_visible = c.anchor;
        // The anchor picture is green, so green at the anchor point shows only when selected and
        // rotate_anchor_visible are both set.
        item->set_rotate_anchor_texture(anchor_picture.get());
        Canvas canvas(dev(), 200, 200);
        canvas.begin();
        item->draw_in_view(2, 8, 1, red);
        canvas.end();
        const auto pixels = canvas.pixels();
        // Left border line at x = -50, a handle's corner beyond it at (-53, 28), the anchor at (0, 45).
        EXPECT_EQ(PixelAt(pixels, 200, 50, 100), c.border) << c.what;
        EXPECT_EQ(PixelAt(pixels, 200, 47, 72), c.handle) << c.what;
        EXPECT_EQ(PixelAt(pixels, 200, 100, 55), c.anchor_pixel) << c.what;
    }
}

// Both items use one texture, so a set_pixel through a reaches that texture and shows when b is
// drawn.
TEST_F(ItemsTest, SetPixelWritesIntoTheSharedTexture) {
    Held<GraphicsTexture> shared(texture(2, 2, {0, 0, 0, 255}));
    Held<GraphicsTexItem> a(dev().create_tex_item(2, 2)), b(dev().create_tex_item(2, 2));
    a->update_tex(shared.get());
    b->update_tex(shared.get());
    const auto fresh = Solid(2, 2, {9, 8, 7, 255});
    // 8 is the row pitch: 2 pixels of 4 bytes.
    a->set_pixel(fresh.data(), 8);
    auto* t = dynamic_cast<GraphicsTextureD3D11*>(shared.get());
    EXPECT_EQ(ReadTexture(dev(), t->d3d_texture().get()), fresh);
    Canvas canvas(dev(), 2, 2);
    canvas.begin();
    b->draw();
    canvas.end();
    EXPECT_EQ(canvas.pixels(), fresh);
}

// Tint multiplies each channel by its constant: (200, 100, 50) x (1, 0.5, 0) = (200, 50, 0), with
// alpha times 1.
TEST_F(ItemsTest, FilterTakesEffectAtTheNextUpdateTex) {
    Held<GraphicsTexture> picture(texture(4, 4, {200, 100, 50, 255}));
    Held<GraphicsFilter> tint(dev().create_filter("tint"));
    const float half_green[4] = {1, 0.5f, 0, 1};
    tint->update_constants(half_green, sizeof(half_green));
    Held<GraphicsTexItem> item(dev().create_tex_item(4, 4));
    // Draws on a fresh canvas on each call and samples one pixel inside the 4 x 4 item.
    auto shown = [&]() {
        Canvas canvas(dev(), 4, 4);
        canvas.begin();
        item->draw();
        canvas.end();
        return PixelAt(canvas.pixels(), 4, 1, 1);
    };
    item->update_tex(picture.get());
    // set_filter alone changes nothing that is drawn. The item shows the unfiltered texture until
    // update_tex runs it through the filter.
    item->set_filter(tint.get());
    EXPECT_EQ(shown(), (Rgba{200, 100, 50, 255}));
    item->update_tex(picture.get());
    EXPECT_EQ(shown(), (Rgba{200, 50, 0, 255}));
    // Removing the filter likewise leaves the filtered picture in place until the next update_tex.
    item->set_filter(nullptr);
    EXPECT_EQ(shown(), (Rgba{200, 50, 0, 255}));
    item->update_tex(picture.get());
    EXPECT_EQ(shown(), (Rgba{200, 100, 50, 255}));
}

TEST_F(ItemsTest, MirrorsAndTransparencyShowInThePixels) {
    // Texels: top row A B, bottom row C D.
    const Rgba A{255, 0, 0, 255}, B{0, 255, 0, 255}, C{0, 0, 255, 255}, D{255, 255, 255, 255};
    // The texels are packed row by row into a 2 x 2 picture with 8-byte rows.
    std::vector<uint8_t> texels;
    for (const Rgba& t : {A, B, C, D})
        texels.insert(texels.end(), t.begin(), t.end());
    Held<GraphicsTexture> picture(dev().create_texture(2, 2, texels.data(), 8, 6));
    struct Case {
        const char* what;
        bool vertical, horizontal;
        float transparency;
        std::array<Rgba, 4> expected;
    };
    // horizontal_mirror swaps columns and vertical_mirror swaps rows. Transparency 0.5 halves each
    // channel over the transparent canvas, alpha included: for example, 255 x 0.5 = 127.5, rounded
    // to 128.
    const Case cases[] = {
        {"upright", false, false, 0, {A, B, C, D}},
        {"horizontal mirror", false, true, 0, {B, A, D, C}},
        {"vertical mirror", true, false, 0, {C, D, A, B}},
        {"both", true, true, 0, {D, C, B, A}},
        {"half transparent",
         false,
         false,
         0.5f,
         {Rgba{128, 0, 0, 128}, Rgba{0, 128, 0, 128}, Rgba{0, 0, 128, 128}, Rgba{128, 128, 128, 128}}},
    };
    for (const Case& c : cases) {
        Held<GraphicsTexItem> item(dev().create_tex_item(2, 2));
        item->update_tex(picture.get());
        item->vertical_mirror = c.vertical;
        item->horizontal_mirror = c.horizontal;
        item->transparency = c.transparency;
        Canvas canvas(dev(), 2, 2);
        canvas.begin();
        item->draw();
        canvas.end();
        const auto pixels = canvas.pixels();
        // expected lists the top row first: pixel i is column i % 2, row i / 2.
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(PixelAt(pixels, 2, i % 2, i / 2), c.expected[i]) << c.what << " pixel " << i;
    }
}

// The 8 x 8 white picture is stretched over a 200 x 100 item. The mask is a circle whose diameter
// is the short side, not an ellipse filling the item.
TEST_F(ItemsTest, CircularMaskStaysRoundOnAWideItem) {
    Held<GraphicsTexture> white(texture(8, 8, {255, 255, 255, 255}));
    Held<GraphicsTexItem> item(dev().create_tex_item(200, 100));
    item->update_tex(white.get());
    item->circular = true;
    Canvas canvas(dev(), 200, 100);
    canvas.begin();
    item->draw();
    canvas.end();
    const auto pixels = canvas.pixels();
    uint32_t across = 0, down = 0;
    for (uint32_t x = 0; x < 200; ++x)
        across += PixelAt(pixels, 200, x, 50)[3] != 0;
    for (uint32_t y = 0; y < 100; ++y)
        down += PixelAt(pixels, 200, 100, y)[3] != 0;
    // Both the middle row and the middle column cross about 100 covered pixels. The tolerance of 2
    // allows for edge pixels.
    EXPECT_NEAR(across, 100u, 2);
    EXPECT_NEAR(down, 100u, 2);
    EXPECT_EQ(PixelAt(pixels, 200, 10, 50), (Rgba{0, 0, 0, 0}));  // outside, left of the circle
    EXPECT_EQ(PixelAt(pixels, 200, 100, 50), (Rgba{255, 255, 255, 255}));
    // (145, 10) lies inside the item's rectangle but is √(45² + 40²) ≈ 60 pixels from the centre
    // (100, 50), beyond the radius of 50.
    EXPECT_EQ(PixelAt(pixels, 200, 145, 10), (Rgba{0, 0, 0, 0}));  // toward the item's corner
}

// near is drawn first, so only the depth test can keep far out of the overlap.
TEST_F(ItemsTest, LargerZCoversSmallerWithADepthBuffer) {
    Held<GraphicsTexture> red(texture(4, 4, {255, 0, 0, 255})), green(texture(4, 4, {0, 255, 0, 255}));
    Held<GraphicsTexItem> far(dev().create_tex_item(20, 20)), near(dev().create_tex_item(20, 20));
    far->update_tex(red.get());
    near->update_tex(green.get());
    far->z_value = 10;
    near->z_value = 20;
    // Column is x + 20. near spans scene x -5..15 and far spans -10..10, so column 20 is in both
    // and column 12 (x = -7.5) is only in far.
    near->x = 5;
    Canvas canvas(dev(), 40, 40);
    canvas.begin();
    near->draw();
    far->draw();
    canvas.end();
    const auto pixels = canvas.pixels();
    EXPECT_EQ(PixelAt(pixels, 40, 20, 20), (Rgba{0, 255, 0, 255}));  // overlap: the nearer one
    EXPECT_EQ(PixelAt(pixels, 40, 12, 20), (Rgba{255, 0, 0, 255}));  // the far one alone
}

// ---- Textures ---------------------------------------------------------------------------------

TEST_F(ItemsTest, BgraTextureSwapsRedAndBlueAfterUpdate) {
    // Code 7 reads the bytes as B, G, R, A, so the drawn red is 30 and the drawn blue is 10.
    const auto bytes = Solid(2, 2, {10, 20, 30, 255});
    Held<GraphicsTexture> texture(dev().create_texture(2, 2, bytes.data(), 8, 7));
    Held<GraphicsTexItem> item(dev().create_tex_item(2, 2));
    // Calls update_tex every time so the item picks up whatever the texture object holds now.
    auto drawn = [&]() {
        item->update_tex(texture.get());
        Canvas canvas(dev(), 2, 2);
        canvas.begin();
        item->draw();
        canvas.end();
        return PixelAt(canvas.pixels(), 2, 0, 0);
    };
    EXPECT_EQ(drawn(), (Rgba{30, 20, 10, 255}));
    // After update with the same bytes, the colours come out unswapped because update reads them
    // as R, G, B, A. Width and height stay 2.
    texture->update(bytes.data(), 8);
    EXPECT_EQ(drawn(), (Rgba{10, 20, 30, 255}));
    EXPECT_EQ(texture->width, 2u);
    EXPECT_EQ(texture->height, 2u);
}

// Row pitch 12 for 2-pixel rows: the 4 bytes of 99 after each 8-byte row are skipped.
TEST_F(ItemsTest, LongerRowsSkipTheirTail) {
    const uint8_t rows[] = {1, 2, 3, 4, 5, 6, 7, 8, 99, 99, 99, 99, 9, 10, 11, 12, 13, 14, 15, 16, 99, 99, 99, 99};
    Held<GraphicsTexture> texture(dev().create_texture(2, 2, rows, 12, 6));
    auto* t = dynamic_cast<GraphicsTextureD3D11*>(texture.get());
    EXPECT_EQ(ReadTexture(dev(), t->d3d_texture().get()),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
}

// x is measured from the target's centre. A 32-wide source at x 0 on a 100-wide target starts at
// column 50 - 16 = 34 and ends at 65. At x 50 it starts at 84 and is clipped at column 99.
TEST_F(ItemsTest, DrawTextureComposesInTheTexturesOwnFormat) {
    struct Case {
        const char* what;
        int code;
        float x;
        uint32_t first, last;  // columns (and rows) the source covers
        Rgba background_bytes, source_bytes;
    };
    // A blue picture with a red 32 x 32 source drawn into it; bytes in the texture's own order.
    const Case cases[] = {
        {"RGBA, centred", 6, 0, 34, 65, {0, 0, 255, 255}, {255, 0, 0, 255}},
        {"RGBA, half outside", 6, 50, 84, 99, {0, 0, 255, 255}, {255, 0, 0, 255}},
        {"BGRA, centred", 7, 0, 34, 65, {255, 0, 0, 255}, {0, 0, 255, 255}},
        {"BGRX, centred", 8, 0, 34, 65, {255, 0, 0, 255}, {0, 0, 255, 255}},
    };
    // One opaque red RGBA source serves every case. What is stored in the target depends only on
    // the target's byte order.
    Held<GraphicsTexture> source(texture(32, 32, {255, 0, 0, 255}));
    for (const Case& c : cases) {
        // In BGRA and BGRX targets, blue is stored as (255, 0, 0, 255) and the red source as (0,
        // 0, 255, 255), as the table lists.
        Held<GraphicsTexture> target(texture(100, 100, c.background_bytes, c.code));
        target->draw_texture(source.get(), c.x, 0, 32, 32);
        EXPECT_EQ(target->width, 100u);
        auto* t = dynamic_cast<GraphicsTextureD3D11*>(target.get());
        const auto pixels = ReadTexture(dev(), t->d3d_texture().get());
        for (uint32_t x = 0; x < 100; ++x) {
            const bool in = x >= c.first && x <= c.last;
            EXPECT_EQ(PixelAt(pixels, 100, x, 50), in ? c.source_bytes : c.background_bytes) << c.what << " x " << x;
        }
        // The column check runs at the first covered column. Since y is 0 in every case, rows
        // 34..65 carry the source there.
        for (uint32_t y = 0; y < 100; ++y) {
            const bool in = y >= 34 && y <= 65;
            EXPECT_EQ(PixelAt(pixels, 100, c.first, y), in ? c.source_bytes : c.background_bytes)
                << c.what << " y " << y;
        }
    }
}

TEST_F(ItemsTest, FailedUpdateKeepsTheOldPicture) {
    const auto old_bytes = Solid(4, 4, {1, 2, 3, 255});
    Held<GraphicsTexture> texture(dev().create_texture(4, 4, old_bytes.data(), 16, 7));
    auto* t = dynamic_cast<GraphicsTextureD3D11*>(texture.get());
    // The injected failure makes the update throw with the out-of-memory code.
    dev().d3d_device()->InjectTextureFailure(swgfx::kOutOfMemory);
    const auto new_bytes = Solid(4, 4, {9, 9, 9, 255});
    try {
        texture->update(new_bytes.data(), 16);
        ADD_FAILURE() << "the update did not fail";
    } catch (const HrException& e) {
        EXPECT_EQ(e.GetErrorCode(), fkhr::kOutOfMemory);
    }
    // After the failure, the texture keeps its BGRA format and its old bytes, and it still gives
    // an item its 4-pixel size.
    EXPECT_EQ(t->description().Format, swgfx::FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(ReadTexture(dev(), t->d3d_texture().get()), old_bytes);
    Held<GraphicsTexItem> item(dev().create_tex_item(4, 4));
    item->update_tex(texture.get());
    EXPECT_EQ(item->tex_width(), 4u);
}

// ---- Filters ----------------------------------------------------------------------------------

TEST_F(ItemsTest, FilterOutputFollowsTheInputSize) {
    // apply keeps one output per filter and remakes it only when the input size changes.
    Held<GraphicsFilter> filter(dev().create_filter("tint"));
    Held<GraphicsTexture> hd1(dev().create_texture(1280, 720, nullptr, 0, 6));
    Held<GraphicsTexture> hd2(dev().create_texture(1280, 720, nullptr, 0, 6));
    Held<GraphicsTexture> small(dev().create_texture(640, 360, nullptr, 0, 6));
    Held<GraphicsTexItem> item(dev().create_tex_item(10, 10));
    item->set_filter(filter.get());
    item->update_tex(hd1.get());
    GraphicsTexture* first = filter->apply(hd1.get());
    // hd2 has the same size as hd1, so apply returns the same output texture as before.
    EXPECT_EQ(filter->apply(hd2.get()), first);
    GraphicsTexture* second = filter->apply(small.get());
    EXPECT_NE(second, first);
    EXPECT_EQ(second->width, 640u);
    EXPECT_EQ(second->height, 360u);
    // The item still holds the old output.
    EXPECT_EQ(item->tex_width(), 1280u);
    // A null input gives a null output.
    EXPECT_EQ(filter->apply(nullptr), nullptr);
}

TEST_F(ItemsTest, FilterConstantsDecideTheOutput) {
    Held<GraphicsTexture> picture(texture(4, 4, {200, 100, 50, 255}));
    // Worked for grayscale: 0.2126 x 200 + 0.7152 x 100 + 0.0722 x 50 = 117.65, rounded to 118.
    // The 20-byte case ends up with no buffer because the software device refuses a constant
    // buffer of that size.
    struct Case {
        const char* what;
        const char* pipeline;
        std::vector<float> constants;
        Rgba expected;
    };
    const Case cases[] = {
        {"tint reads its four floats", "tint", {1, 0.5f, 0, 1}, {200, 50, 0, 255}},
        {"no constant buffer reads zeros", "tint", {}, {0, 0, 0, 0}},
        {"20 bytes make no buffer: transparent", "tint", {1, 1, 1, 1, 1}, {0, 0, 0, 0}},
        {"a pipeline the host did not supply: transparent", "sepia", {1, 1, 1, 1}, {0, 0, 0, 0}},
        {"grayscale", "grayscale", {}, {118, 118, 118, 255}},
    };
    for (const Case& c : cases) {
        Held<GraphicsFilter> filter(dev().create_filter(c.pipeline));
        // An empty vector gives a size of 0, which stands for no constants.
        filter->update_constants(c.constants.data(), static_cast<uint32_t>(c.constants.size() * sizeof(float)));
        auto* output = dynamic_cast<GraphicsTextureD3D11*>(filter->apply(picture.get()));
        ASSERT_NE(output, nullptr) << c.what;
        const auto pixels = ReadTexture(dev(), output->d3d_texture().get());
        EXPECT_EQ(pixels, Solid(4, 4, c.expected)) << c.what;
    }
}

// The callback draws into another texture and runs a filter while the scene is being drawn. If
// either pass left its own target bound, the scene would differ from the run without the callback.
TEST_F(ItemsTest, PassesNestedInARenderCallbackLeaveTheScenePassBound) {
    Held<GraphicsTexture> red(texture(8, 8, {255, 0, 0, 255})), green(texture(8, 8, {0, 255, 0, 255}));
    Held<GraphicsTexture> target(texture(16, 16, {0, 0, 255, 255}, 7));
    Held<GraphicsFilter> filter(dev().create_filter("grayscale"));
    struct Nested {
        GraphicsTexture* target;
        GraphicsTexture* source;
        GraphicsFilter* filter;
    } nested{target.get(), red.get(), filter.get()};
    auto draw_scene = [&](bool with_callback) {
        Held<GraphicsTexItem> first(dev().create_tex_item(20, 20)), second(dev().create_tex_item(20, 20));
        first->update_tex(red.get());
        second->update_tex(green.get());
        // second, at x 10 with z 1, overlaps first. Column 25 (scene x 5.5) lies in both, and the
        // larger z shows green.
        second->x = 10;
        second->z_value = 1;
        if (with_callback) {
            first->set_render_callback(
                [](void* user) {
                    auto* n = static_cast<Nested*>(user);
                    n->target->draw_texture(n->source, 0, 0, 4, 4);
                    n->filter->apply(n->target);
                },
                &nested);
        }
        Canvas canvas(dev(), 40, 40);
        canvas.begin();
        first->draw();
        second->draw();
        canvas.end();
        return canvas.pixels();
    };
    const auto alone = draw_scene(false);
    EXPECT_EQ(draw_scene(true), alone);
    EXPECT_EQ(PixelAt(alone, 40, 25, 20), (Rgba{0, 255, 0, 255}));
}

}  // namespace
