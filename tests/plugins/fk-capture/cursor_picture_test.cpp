// The cursor's picture from its bitmaps (the mask rule and the outline of inverting pixels), the
// cache test and the placement of cursor and decoration in a source's drawing frame.
#include "fk-capture/cursor-picture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fkcapture {
namespace {

using fkdisplay::CursorImage;
using fkdisplay::CursorKind;

constexpr uint32_t kSet = 0x00FFFFFFu;  // a set mask bit as a 32-bit DIB pixel

// Pictures drawn as text, one character a pixel: '.' transparent (0), 'B' opaque black,
// 'W' opaque white; anything else is printed as hex.
std::vector<std::string> Draw(const CursorPicture& picture) {
    std::vector<std::string> rows;
    for (int32_t y = 0; y < picture.height; ++y) {
        std::string row;
        for (int32_t x = 0; x < picture.width; ++x) {
            const uint32_t p = picture.pixels[static_cast<size_t>(y) * picture.width + x];
            row += p == 0 ? '.' : p == 0xFF000000u ? 'B' : p == 0xFFFFFFFFu ? 'W' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

// A mask from text: '1' set, anything else clear.
std::vector<uint32_t> Mask(const std::vector<std::string>& rows) {
    std::vector<uint32_t> mask;
    for (const auto& row : rows)
        for (char c : row)
            mask.push_back(c == '1' ? kSet : 0u);
    return mask;
}

CursorImage Monochrome(const std::vector<std::string>& and_rows, const std::vector<std::string>& xor_rows) {
    CursorImage image;
    image.kind = CursorKind::kMonochrome;
    image.width = static_cast<int32_t>(and_rows[0].size());
    image.height = static_cast<int32_t>(and_rows.size());
    image.mask = Mask(and_rows);
    const auto x = Mask(xor_rows);
    image.mask.insert(image.mask.end(), x.begin(), x.end());
    return image;
}

TEST(CursorPicture, MonochromeInvertingPixelsComeOutOpaqueBlackWithAOnePixelWhiteOutline) {
    // AND 1 and XOR 1: the screen is inverted there.
    const CursorImage image = Monochrome({"111111", "111111", "111111", "111111", "111111", "111111"},
                                         {"000000", "000000", "001100", "001100", "000000", "000000"});
    CursorPicture picture;
    ASSERT_TRUE(MakeCursorPicture(image, &picture));
    EXPECT_EQ(picture.width, 6);
    EXPECT_EQ(picture.height, 6) << "a monochrome mask is twice the cursor's height";
    const std::vector<std::string> expected = {"......", "..WW..", ".WBBW.", ".WBBW.", "..WW..", "......"};
    EXPECT_EQ(Draw(picture), expected);
}

TEST(CursorPicture, MonochromeWithoutInversionTakesNoOutline) {
    // AND 0 XOR 1: white; AND 0 XOR 0: black; AND 1 XOR 0: the screen as it is.
    const CursorImage image = Monochrome({"0011", "0011"}, {"1000", "0000"});
    CursorPicture picture;
    ASSERT_TRUE(MakeCursorPicture(image, &picture));
    const std::vector<std::string> expected = {"WB..", "BB.."};
    EXPECT_EQ(Draw(picture), expected);
}

TEST(CursorPicture, ColourCursorAlphaRules) {
    const struct {
        const char* name;
        std::vector<uint32_t> mask;
        std::vector<uint32_t> color;
        std::vector<uint32_t> expected;
    } cases[] = {
        // Any alpha: the colour pixels as they are, whatever the mask says.
        {"with alpha",
         {0, kSet, 0, kSet},
         {0x80102030u, 0u, 0x00405060u, 0xFF0000FFu},
         {0x80102030u, 0u, 0x00405060u, 0xFF0000FFu}},
        // No alpha anywhere: opaque where the AND mask is 0, transparent where it is set over black.
        {"without alpha", {0, 0, kSet, kSet}, {0x00123456u, 0u, 0u, 0u}, {0xFF123456u, 0xFF000000u, 0u, 0u}},
        // No alpha, and a set mask over a coloured pixel inverts the screen: black, outlined.
        {"inverting", {kSet, kSet, kSet, kSet}, {0u, 0x00ABCDEFu, 0u, 0u}, {0xFFFFFFFFu, 0xFF000000u, 0xFFFFFFFFu, 0u}},
    };
    for (const auto& c : cases) {
        CursorImage image;
        image.kind = CursorKind::kMaskColor;
        image.width = 4;
        image.height = 1;
        image.hotspot_x = 1;
        image.mask = c.mask;
        image.color = c.color;
        CursorPicture picture;
        ASSERT_TRUE(MakeCursorPicture(image, &picture)) << c.name;
        EXPECT_EQ(picture.pixels, c.expected) << c.name;
        EXPECT_EQ(picture.hotspot_x, 1);
    }
}

TEST(CursorPicture, ArgbIsKeptAndAnUnreadableColourBitmapShowsNothing) {
    CursorImage argb;
    argb.kind = CursorKind::kArgb;
    argb.width = 2;
    argb.height = 1;
    argb.color = {0x7F010203u, 0u};
    CursorPicture picture;
    ASSERT_TRUE(MakeCursorPicture(argb, &picture));
    EXPECT_EQ(picture.pixels, argb.color);

    CursorImage no_colour;
    no_colour.kind = CursorKind::kMaskColor;
    no_colour.width = 2;
    no_colour.height = 1;
    no_colour.mask = {0, 0};
    ASSERT_TRUE(MakeCursorPicture(no_colour, &picture));
    EXPECT_EQ(picture.pixels, (std::vector<uint32_t>{0u, 0u}));
}

TEST(CursorPicture, ImagesOfTheWrongShapeGiveNoPicture) {
    auto make = [](CursorKind kind, int32_t w, int32_t h, size_t mask, size_t color) {
        CursorImage image;
        image.kind = kind;
        image.width = w;
        image.height = h;
        image.mask.assign(mask, 0);
        image.color.assign(color, 0);
        return image;
    };
    const CursorImage cases[] = {
        make(CursorKind::kArgb, 0, 4, 0, 0),
        make(CursorKind::kArgb, 4, -1, 0, 0),
        make(CursorKind::kArgb, 2, 2, 0, 3),
        make(CursorKind::kMonochrome, 2, 2, 4, 0),  // the XOR rows are missing
        make(CursorKind::kMaskColor, 2, 2, 3, 4),
    };
    for (const auto& image : cases) {
        CursorPicture picture;
        picture.width = 99;
        EXPECT_FALSE(MakeCursorPicture(image, &picture));
        EXPECT_EQ(picture.width, 99) << "left as it was";
    }
}

TEST(CursorPicture, TheCachedPictureHoldsWhileTheShowingStateAndHandleStay) {
    auto info = [](bool showing, fkdisplay::CursorHandle handle) {
        fkdisplay::CursorInfo i;
        i.showing = showing;
        i.handle = handle;
        return i;
    };
    const struct {
        fkdisplay::CursorInfo cached, now;
        bool same;
    } cases[] = {
        {info(true, 7), info(true, 7), true},   {info(true, 7), info(true, 8), false},
        {info(false, 7), info(false, 8), true},  // hidden: no picture either way
        {info(false, 7), info(true, 7), false}, {info(true, 7), info(false, 7), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SameCursor(c.cached, c.now), c.same)
            << c.cached.showing << c.cached.handle << " " << c.now.showing << c.now.handle;
}

TEST(CursorPicture, PlacementInTheSourcesDrawingFrame) {
    const struct {
        int32_t width, height, hotspot_x, hotspot_y;  // the cursor picture
        int32_t px, py, ox, oy, tw, th;               // pointer, capture origin, frame size
        OverlayPlacement expected;
    } cases[] = {
        // A 32 x 32 arrow with its hotspot at the corner, on a 640 x 480 capture at the origin.
        {32, 32, 0, 0, 100, 50, 0, 0, 640, 480, {-204.0f, 174.0f, -220.0f, 190.0f}},
        // The pointer right at the capture's centre, hotspot in the middle of the picture.
        {16, 16, 8, 8, 320, 240, 0, 0, 640, 480, {0.0f, 0.0f, 0.0f, 0.0f}},
        // A second monitor to the right; odd sizes halve downwards.
        {31, 31, 3, 5, 2000, 10, 1920, 0, 1279, 719, {-547.0f, 339.0f, -559.0f, 349.0f}},
    };
    for (const auto& c : cases) {
        CursorPicture picture;
        picture.width = c.width;
        picture.height = c.height;
        picture.hotspot_x = c.hotspot_x;
        picture.hotspot_y = c.hotspot_y;
        const OverlayPlacement place = PlaceOverlay(picture, c.px, c.py, c.ox, c.oy, c.tw, c.th);
        EXPECT_EQ(place.cursor_x, c.expected.cursor_x) << c.px;
        EXPECT_EQ(place.cursor_y, c.expected.cursor_y) << c.px;
        EXPECT_EQ(place.decoration_x, c.expected.decoration_x) << c.px;
        EXPECT_EQ(place.decoration_y, c.expected.decoration_y) << c.px;
    }
}

}  // namespace
}  // namespace fkcapture
