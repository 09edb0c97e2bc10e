// The decoration's geometry: the shadow disc and its colour, the pie halves by the buttons held,
// the ring's growth after a click, and the radius rules. Checked by shape and area, pixel by pixel
// where a pixel is wholly inside or outside.
#include "fk-capture/decoration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace fkcapture {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Pixel {
    int b, g, r, a;
};

class Picture {
public:
    Picture(size_t side, const DecorationSettings& settings, const DecorationMoment& moment) : side_(side) {
        painted_ = PaintDecoration(side, settings, moment, &bytes_);
    }
    bool painted() const { return painted_; }
    Pixel At(size_t x, size_t y) const {
        const uint8_t* p = bytes_.data() + (y * side_ + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
    // The covered area in pixels (alpha summed over every pixel, as a share of `full_alpha`).
    double Area(int full_alpha) const {
        double sum = 0;
        for (size_t p = 0; p < side_ * side_; ++p)
            sum += bytes_[p * 4 + 3];
        return sum / full_alpha;
    }
    // Alpha along the row through the centre, from the centre to the right edge, in pixels.
    double RightOfCentre(int full_alpha) const {
        double sum = 0;
        for (size_t x = side_ / 2; x < side_; ++x)
            sum += At(x, side_ / 2).a;
        return sum / full_alpha;
    }
    // Every pixel whose centre lies at least a pixel inside the circle of radius `inside` and at
    // least a pixel outside the one of radius `outside_of` (both about the centre) has `alpha`.
    void ExpectBand(double outside_of, double inside, int alpha) const {
        const double c = side_ / 2.0;
        for (size_t y = 0; y < side_; ++y)
            for (size_t x = 0; x < side_; ++x) {
                const double d = std::hypot(x + 0.5 - c, y + 0.5 - c);
                if (d < inside - 1 && d > outside_of + 1) {
                    ASSERT_EQ(At(x, y).a, alpha) << x << "," << y << " at " << d;
                }
            }
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    size_t side_;
    bool painted_ = false;
    std::vector<uint8_t> bytes_;
};

TEST(Decoration, ColoursTurnFromRgbaToArgb) {
    const struct {
        uint32_t rgba, argb;
    } cases[] = {{0xFF000080u, 0x80FF0000u}, {0x11223344u, 0x44112233u}, {0x000000FFu, 0xFF000000u}, {0u, 0u}};
    for (const auto& c : cases)
        EXPECT_EQ(RgbaToArgb(c.rgba), c.argb) << std::hex << c.rgba;
}

TEST(Decoration, ShadowIsADiscFillingTheSquareInItsColour) {
    DecorationSettings settings;
    settings.shadow = true;
    settings.radius = 20;
    settings.shadow_color = 0xFF000080u;  // red at half opacity
    Picture picture(40, settings, {});
    ASSERT_TRUE(picture.painted());

    const Pixel centre = picture.At(20, 20);
    EXPECT_EQ(centre.r, 255);
    EXPECT_EQ(centre.g, 0);
    EXPECT_EQ(centre.b, 0);
    EXPECT_EQ(centre.a, 128);
    // Outside the disc: transparent white, as the picture was cleared.
    const Pixel corner = picture.At(0, 0);
    EXPECT_EQ(corner.a, 0);
    EXPECT_EQ(corner.r, 255);
    EXPECT_EQ(corner.g, 255);
    EXPECT_EQ(corner.b, 255);
    // The edge is smoothed: some pixels are partly covered, and the area is the disc's.
    picture.ExpectBand(-2, 20, 128);
    picture.ExpectBand(20, 100, 0);
    EXPECT_NEAR(picture.Area(128), kPi * 20 * 20, kPi * 20 * 20 * 0.01);
    int partial = 0;
    for (size_t x = 0; x < 40; ++x)
        for (size_t y = 0; y < 40; ++y)
            partial += picture.At(x, y).a > 0 && picture.At(x, y).a < 128;
    EXPECT_GT(partial, 0);
}

TEST(Decoration, PieFillsTheHalvesOfTheButtonsHeldDown) {
    const struct {
        bool left, right;
        double expected_area;
    } cases[] = {
        {false, false, 0.0},
        {true, false, kPi * 16 * 16 / 2},
        {false, true, kPi * 16 * 16 / 2},
        {true, true, kPi * 16 * 16},
    };
    DecorationSettings settings;
    settings.radius = 16;
    settings.animation = CursorAnimation::kPie;
    settings.animation_color = 0x00FF00FFu;  // opaque green
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "left " << c.left << " right " << c.right);
        DecorationMoment moment;
        moment.left_down = c.left;
        moment.right_down = c.right;
        Picture picture(32, settings, moment);
        ASSERT_TRUE(picture.painted());
        EXPECT_NEAR(picture.Area(255), c.expected_area, 4.0);
        // Inside the disc, each half by its own button; the halves meet at the centre column.
        EXPECT_EQ(picture.At(8, 16).a, c.left ? 255 : 0);
        EXPECT_EQ(picture.At(15, 16).a, c.left ? 255 : 0);
        EXPECT_EQ(picture.At(16, 16).a, c.right ? 255 : 0);
        EXPECT_EQ(picture.At(24, 16).a, c.right ? 255 : 0);
        if (c.left) {
            const Pixel p = picture.At(8, 16);
            EXPECT_EQ(p.g, 255);
            EXPECT_EQ(p.r, 0);
            EXPECT_EQ(p.b, 0);
        }
    }
}

TEST(Decoration, PieLiesOverTheShadowWithStraightAlpha) {
    DecorationSettings settings;
    settings.shadow = true;
    settings.radius = 16;
    settings.shadow_color = 0xFF000080u;  // half-transparent red
    settings.animation = CursorAnimation::kPie;
    settings.animation_color = 0x0000FF80u;  // half-transparent blue
    DecorationMoment moment;
    moment.left_down = true;
    Picture picture(32, settings, moment);

    // Source-over of 50 % blue on 50 % red: alpha 1 - 0.5 x 0.5, colours weighted by their share.
    const Pixel left = picture.At(8, 16);
    EXPECT_NEAR(left.a, 191, 1);
    EXPECT_NEAR(left.b, 170, 1);
    EXPECT_NEAR(left.r, 85, 1);
    EXPECT_EQ(left.g, 0);
    // No button on the right: the shadow alone.
    const Pixel right = picture.At(24, 16);
    EXPECT_EQ(right.a, 128);
    EXPECT_EQ(right.r, 255);
    EXPECT_EQ(right.b, 0);
}

TEST(Decoration, RingIsADiscBelowEightPixelsThenAFourPixelRingAndGoneAfter300Ms) {
    // Radius 32: the picture is 64 pixels wide and the diameter grows by 64 / 300 per millisecond.
    const struct {
        uint64_t since_click;
        double outer, inner;  // radii of the filled band; inner < 0: a disc; outer 0: nothing
    } cases[] = {
        {0, 0, -1},
        {30, 3.2, -1},                  // diameter 6.4
        {37, 64 * 37 / 300.0 / 2, -1},  // diameter 7.9
        {38, 64 * 38 / 300.0 / 2, 64 * 38 / 300.0 / 2 - 4},
        {150, 16, 12},
        {300, 32, 28},
        {301, 0, -1},
        {5000, 0, -1},
    };
    DecorationSettings settings;
    settings.radius = 32;
    settings.animation = CursorAnimation::kRing;
    settings.animation_color = 0x0000FFFFu;  // opaque blue
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.since_click << " ms after the click");
        DecorationMoment moment;
        moment.click_ms = 10000;
        moment.now_ms = 10000 + c.since_click;
        Picture picture(64, settings, moment);
        ASSERT_TRUE(picture.painted());
        const double inner = c.inner < 0 ? 0 : c.inner;
        const double area = kPi * (c.outer * c.outer - inner * inner);
        EXPECT_NEAR(picture.Area(255), area, 1.0 + area * 0.02);
        if (c.outer == 0)
            continue;
        if (c.inner < 0) {
            EXPECT_EQ(picture.At(32, 32).a, 255) << "a disc covers the centre";
        } else {
            if (c.inner > 2) {
                EXPECT_EQ(picture.At(32, 32).a, 0) << "the ring is hollow";
            }
            EXPECT_NEAR(picture.RightOfCentre(255), 4.0, 0.3) << "4 pixels wide";
            picture.ExpectBand(c.inner, c.outer, 255);
            picture.ExpectBand(-2, c.inner, 0);
        }
        picture.ExpectBand(c.outer, 100, 0);
    }
}

TEST(Decoration, RingWithoutAClickOrWithAClickStampedAfterTheFrameDrawsNothing) {
    DecorationSettings settings;
    settings.radius = 32;
    settings.animation = CursorAnimation::kRing;
    settings.animation_color = 0x0000FFFFu;
    const struct { uint64_t now, click; } cases[] = {{123456, 0}, {1000, 1005}};
    for (const auto& c : cases) {
        DecorationMoment moment;
        moment.now_ms = c.now;
        moment.click_ms = c.click;
        Picture picture(64, settings, moment);
        ASSERT_TRUE(picture.painted());
        EXPECT_EQ(picture.Area(255), 0.0) << c.now << " " << c.click;
    }
}

TEST(Decoration, RadiusRules) {
    const struct {
        bool shadow;
        CursorAnimation animation;
        uint32_t radius;
        uint32_t expected;
    } cases[] = {
        {false, CursorAnimation::kNone, 10, 0},  // nothing to draw
        {true, CursorAnimation::kNone, 0, 0},    // shadow of radius 0
        {false, CursorAnimation::kRing, 0, 0},   // an animation of radius 0: no 0 x 0 picture
        {true, CursorAnimation::kPie, 0, 0},
        {true, CursorAnimation::kNone, 10, 10},
        {false, CursorAnimation::kPie, 10, 10},
        {false, CursorAnimation::kRing, 512, 512},
        {true, CursorAnimation::kRing, 513, 512},  // clamped
        {true, CursorAnimation::kNone, 100000, 512},
        {false, CursorAnimation::kPie, 0xFFFFFFFFu, 512},  // 2r x 2r x 4 would wrap in 32 bits
    };
    for (const auto& c : cases) {
        DecorationSettings settings;
        settings.shadow = c.shadow;
        settings.animation = c.animation;
        settings.radius = c.radius;
        EXPECT_EQ(DecorationRadius(settings), c.expected)
            << c.shadow << " " << static_cast<int>(c.animation) << " " << c.radius;
    }

    std::vector<uint8_t> bytes(16, 1);
    EXPECT_FALSE(PaintDecoration(0, DecorationSettings{}, {}, &bytes));
    EXPECT_TRUE(bytes.empty());

    // The largest picture is painted whole.
    DecorationSettings huge;
    huge.shadow = true;
    huge.radius = 0xFFFFFFFFu;
    huge.shadow_color = 0xFFFFFFFFu;
    const size_t side = 2 * static_cast<size_t>(DecorationRadius(huge));
    Picture picture(side, huge, {});
    ASSERT_TRUE(picture.painted());
    EXPECT_EQ(picture.bytes().size(), size_t{1024} * 1024 * 4);
    EXPECT_EQ(picture.At(512, 512).a, 255);
    EXPECT_NEAR(picture.Area(255), kPi * 512 * 512, kPi * 512 * 512 * 0.005);
}

TEST(Decoration, AnimationTextsAreMatchedExactly) {
    const struct {
        const char* text;
        CursorAnimation expected;
    } cases[] = {
        {"pie", CursorAnimation::kPie},    {"ring", CursorAnimation::kRing},  {"Pie", CursorAnimation::kNone},
        {"rings", CursorAnimation::kNone}, {"RING", CursorAnimation::kNone},  {"", CursorAnimation::kNone},
        {" pie", CursorAnimation::kNone},  {nullptr, CursorAnimation::kNone},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseCursorAnimation(c.text), c.expected) << (c.text ? c.text : "(none)");
}

}  // namespace
}  // namespace fkcapture
