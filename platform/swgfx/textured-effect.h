// The textured item's pixel arithmetic, shared by its effect and by the rasteriser's textured
// spans, so that both give the same bytes. Internal to the software device.
#ifndef SWGFX_TEXTURED_EFFECT_H
#define SWGFX_TEXTURED_EFFECT_H

#include <cstring>

#include "swgfx.h"

namespace swgfx {

// Constant buffers are read as floats; what lies beyond the bound buffer reads as 0.
inline float ConstantAt(const uint8_t* constants, uint32_t size, uint32_t index) {
    if (!constants || (index + 1) * 4 > size)
        return 0.f;
    float f;
    memcpy(&f, constants + 4 * index, 4);
    return f;
}

// The constants: transparency, vertical mirror, horizontal mirror, width/height. The picture is
// sampled upright (quads carry v = 0 on their lower edge, textures start with their top row).
template <typename SampleFn>
inline Float4 TexturedColour(const float var[2], const uint8_t* constants, uint32_t size, bool circular,
                             SampleFn sample) {
    const float transparency = ConstantAt(constants, size, 0);
    const bool vertical = ConstantAt(constants, size, 1) != 0.f;
    const bool horizontal = ConstantAt(constants, size, 2) != 0.f;
    const float ratio = ConstantAt(constants, size, 3);
    const float u = horizontal ? 1.f - var[0] : var[0];
    const float t = vertical ? var[1] : 1.f - var[1];
    Float4 c = sample(u, t);
    if (transparency != 0.f)
        c.a *= 1.f - transparency;
    if (circular) {
        // The circle fills the shorter side; the longer one is stretched by the ratio so that the
        // mask stays round on a rectangular item.
        float dx = var[0] - 0.5f, dy = var[1] - 0.5f;
        if (ratio >= 1.f)
            dx *= ratio;
        else if (ratio > 0.f)
            dy /= ratio;
        if (dx * dx + dy * dy > 0.25f)
            c.a = 0.f;
    }
    return c;
}

}  // namespace swgfx

#endif  // SWGFX_TEXTURED_EFFECT_H
