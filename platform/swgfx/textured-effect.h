// The textured item's pixel arithmetic, shared by its effect and by the rasteriser's textured
// spans, so that both give the same bytes. Internal to the software device.
#ifndef SWGFX_TEXTURED_EFFECT_H
#define SWGFX_TEXTURED_EFFECT_H

#include <cstring>

#include "swgfx/swgfx.h"

namespace swgfx {

// Constant buffers are read as floats; what lies beyond the bound buffer reads as 0.
inline float ConstantAt(const uint8_t* constants, uint32_t size, uint32_t index) {
    if (!constants || (index + 1) * 4 > size)
        return 0.f;
    float f;
    memcpy(&f, constants + 4 * index, 4);
    return f;
}

// The constants: transparency, vertical mirror, horizontal mirror, width/height.
struct TexturedParams {
    float transparency;
    bool vertical, horizontal;
    float ratio;
};

inline TexturedParams ReadTexturedParams(const uint8_t* constants, uint32_t size) {
    return {ConstantAt(constants, size, 0), ConstantAt(constants, size, 1) != 0.f,
            ConstantAt(constants, size, 2) != 0.f, ConstantAt(constants, size, 3)};
}

// The picture is sampled upright (quads carry v = 0 on their lower edge, textures start with their
// top row) and mirrored as asked: the texture coordinates of the interpolated (u, v).
inline float TexturedU(const TexturedParams& p, float u) {
    return p.horizontal ? 1.f - u : u;
}
inline float TexturedT(const TexturedParams& p, float v) {
    return p.vertical ? v : 1.f - v;
}

// The transparency and the circular mask applied to the sampled colour.
inline void TexturedFinish(const TexturedParams& p, bool circular, const float var[2], Float4& c) {
    if (p.transparency != 0.f)
        c.a *= 1.f - p.transparency;
    if (circular) {
        // The circle fills the shorter side; the longer one is stretched by the ratio so that the
        // mask stays round on a rectangular item.
        float dx = var[0] - 0.5f, dy = var[1] - 0.5f;
        if (p.ratio >= 1.f)
            dx *= p.ratio;
        else if (p.ratio > 0.f)
            dy /= p.ratio;
        if (dx * dx + dy * dy > 0.25f)
            c.a = 0.f;
    }
}

template <typename SampleFn>
inline Float4 TexturedColour(const float var[2], const uint8_t* constants, uint32_t size, bool circular,
                             SampleFn sample) {
    const TexturedParams p = ReadTexturedParams(constants, size);
    Float4 c = sample(TexturedU(p, var[0]), TexturedT(p, var[1]));
    TexturedFinish(p, circular, var, c);
    return c;
}

}  // namespace swgfx

#endif  // SWGFX_TEXTURED_EFFECT_H
