#include "fk-capture/decoration.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace fkcapture {

namespace {

// A filled region: a disc, or a disc's left or right half, or the band between two concentric
// circles (filling two nested circles with the alternate rule leaves the inner one empty).
struct Shape {
    double cx = 0;
    double cy = 0;
    double outer = 0;
    double inner = -1;  // below 0: no hole
    int half = 0;       // -1 the left half (x < cx), +1 the right half (x >= cx), 0 all

    bool Contains(double x, double y) const {
        const double dx = x - cx;
        const double dy = y - cy;
        const double d2 = dx * dx + dy * dy;
        if (d2 > outer * outer)
            return false;
        if (inner >= 0 && d2 < inner * inner)
            return false;
        if (half < 0 && x >= cx)
            return false;
        if (half > 0 && x < cx)
            return false;
        return true;
    }

    // The share of pixel (i, j), the unit square from (i, j) to (i + 1, j + 1), inside the shape.
    // Pixels no edge passes through are wholly in or out; the others are sampled 4 x 4.
    float Coverage(size_t i, size_t j) const {
        constexpr double kHalfDiagonal = 0.7072;
        const double x = static_cast<double>(i) + 0.5;
        const double y = static_cast<double>(j) + 0.5;
        const double d = std::hypot(x - cx, y - cy);
        const bool edge = std::fabs(d - outer) < kHalfDiagonal ||
                          (inner >= 0 && std::fabs(d - inner) < kHalfDiagonal) ||
                          (half != 0 && std::fabs(x - cx) < 0.5);
        if (!edge)
            return Contains(x, y) ? 1.0f : 0.0f;
        int inside = 0;
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b)
                inside += Contains(static_cast<double>(i) + (a + 0.5) / 4.0, static_cast<double>(j) + (b + 0.5) / 4.0);
        return inside / 16.0f;
    }
};

// Source-over of an ARGB colour at a coverage onto a straight-alpha BGRA pixel.
void Blend(uint8_t* pixel, uint32_t argb, float coverage) {
    const float sa = static_cast<float>(argb >> 24) / 255.0f * coverage;
    if (sa <= 0.0f)
        return;
    const float da = pixel[3] / 255.0f;
    const float oa = sa + da * (1.0f - sa);
    const uint32_t source[3] = {argb & 0xFFu, (argb >> 8) & 0xFFu, (argb >> 16) & 0xFFu};  // B, G, R
    for (int k = 0; k < 3; ++k) {
        const float c = (static_cast<float>(source[k]) * sa + pixel[k] * da * (1.0f - sa)) / oa;
        pixel[k] = static_cast<uint8_t>(std::lround(std::clamp(c, 0.0f, 255.0f)));
    }
    pixel[3] = static_cast<uint8_t>(std::lround(std::clamp(oa * 255.0f, 0.0f, 255.0f)));
}

void Fill(std::vector<uint8_t>& bgra, size_t side, const Shape& shape, uint32_t argb) {
    if (shape.outer <= 0 || (argb >> 24) == 0)
        return;
    // Only the rows and columns the outer circle reaches.
    const double lo_x = std::max(0.0, std::floor(shape.cx - shape.outer - 1));
    const double hi_x = std::min(static_cast<double>(side), std::ceil(shape.cx + shape.outer + 1));
    const double lo_y = std::max(0.0, std::floor(shape.cy - shape.outer - 1));
    const double hi_y = std::min(static_cast<double>(side), std::ceil(shape.cy + shape.outer + 1));
    for (size_t j = static_cast<size_t>(lo_y); j < static_cast<size_t>(hi_y); ++j) {
        uint8_t* row = bgra.data() + j * side * 4;
        for (size_t i = static_cast<size_t>(lo_x); i < static_cast<size_t>(hi_x); ++i) {
            const float coverage = shape.Coverage(i, j);
            if (coverage > 0.0f)
                Blend(row + i * 4, argb, coverage);
        }
    }
}

}  // namespace

CursorAnimation ParseCursorAnimation(const char* text) {
    if (!text)
        return CursorAnimation::kNone;
    if (std::strcmp(text, "pie") == 0)
        return CursorAnimation::kPie;
    if (std::strcmp(text, "ring") == 0)
        return CursorAnimation::kRing;
    return CursorAnimation::kNone;
}

uint32_t DecorationRadius(const DecorationSettings& settings) {
    if (!settings.shadow && settings.animation == CursorAnimation::kNone)
        return 0;
    return std::min(settings.radius, kMaxDecorationRadius);
}

bool PaintDecoration(size_t side, const DecorationSettings& settings, const DecorationMoment& moment,
                     std::vector<uint8_t>* bgra) {
    bgra->clear();
    if (side == 0)
        return false;
    // Cleared to transparent white, as the decoration has always been.
    bgra->resize(side * side * 4);
    for (size_t p = 0; p < side * side; ++p) {
        uint8_t* pixel = bgra->data() + p * 4;
        pixel[0] = pixel[1] = pixel[2] = 0xFF;
        pixel[3] = 0;
    }

    const double centre = static_cast<double>(side) / 2.0;
    Shape disc;
    disc.cx = disc.cy = centre;
    disc.outer = centre;

    if (settings.shadow)
        Fill(*bgra, side, disc, RgbaToArgb(settings.shadow_color));

    const uint32_t color = RgbaToArgb(settings.animation_color);
    if (settings.animation == CursorAnimation::kPie) {
        Shape half = disc;
        if (moment.left_down) {
            half.half = -1;
            Fill(*bgra, side, half, color);
        }
        if (moment.right_down) {
            half.half = +1;
            Fill(*bgra, side, half, color);
        }
    } else if (settings.animation == CursorAnimation::kRing && moment.click_ms != 0) {
        // A click stamped after this frame read the clock counts as happening now.
        const double t = moment.now_ms > moment.click_ms ? static_cast<double>(moment.now_ms - moment.click_ms) : 0.0;
        if (t <= static_cast<double>(kRingMilliseconds)) {
            // The diameter grows from 0 to the whole square; from 8 pixels on only its outer
            // 4 pixels are filled.
            const double d = t / static_cast<double>(kRingMilliseconds) * static_cast<double>(side);
            Shape ring = disc;
            ring.outer = d / 2.0;
            if (d >= 8.0)
                ring.inner = (d - 8.0) / 2.0;
            Fill(*bgra, side, ring, color);
        }
    }
    return true;
}

}  // namespace fkcapture
