// The cursor's decoration: a disc under it (the shadow) and a click effect, a half-disc per mouse
// button held down ("pie") or a circle growing for 300 ms after a click ("ring"). Painted every
// frame into a square picture centred on the cursor's hotspot, 2r pixels wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fkcapture {

enum class CursorAnimation : uint32_t {
    kNone = 0,
    kPie = 1,
    kRing = 2,
};

// "pie" and "ring", matched exactly (case included); anything else, or no text, is kNone.
CursorAnimation ParseCursorAnimation(const char* text);

// The decoration settings a source keeps. Colours are RGBA: red in the top byte, alpha in the
// low byte.
struct DecorationSettings {
    bool shadow = false;
    uint32_t radius = 0;
    uint32_t shadow_color = 0;
    CursorAnimation animation = CursorAnimation::kNone;
    uint32_t animation_color = 0;
};

// The largest radius drawn: a radius from the settings is clamped to it, which keeps the picture
// at most 1024 x 1024 and its byte count far from any overflow.
constexpr uint32_t kMaxDecorationRadius = 512;

// How long a click's ring grows, in milliseconds.
constexpr uint64_t kRingMilliseconds = 300;

// RGBA to the ARGB order the decoration's colours are drawn in.
constexpr uint32_t RgbaToArgb(uint32_t rgba) {
    return (rgba << 24) | (rgba >> 8);
}

// The radius the decoration is drawn with, or 0 when there is nothing to draw: no shadow and no
// animation, or a radius of 0 (a 0 x 0 picture would be no picture at all).
uint32_t DecorationRadius(const DecorationSettings& settings);

// What changes from frame to frame.
struct DecorationMoment {
    bool left_down = false;  // the buttons held down now ("pie")
    bool right_down = false;
    uint64_t now_ms = 0;    // the click clock now and at the latest click ("ring");
    uint64_t click_ms = 0;  // 0: no click yet
};

// Paints the decoration into `bgra`: side x side pixels of straight-alpha BGRA, rows top-down,
// side x 4 bytes apart, with anti-aliased edges. Pixels nothing covers are transparent white
// (0x00FFFFFF). The shadow is a disc filling the square; the pie halves and the ring lie over it.
// False, leaving `bgra` empty, for a side of 0.
bool PaintDecoration(size_t side, const DecorationSettings& settings, const DecorationMoment& moment,
                     std::vector<uint8_t>* bgra);

}  // namespace fkcapture
