/*
 * Turns a cursor image read from the display into 32-bit pixels with alpha in the top byte, and
 * works out where and how large the cursor is drawn on an item. MakeCursorPicture chooses by the
 * image's kind and runs mask-based cursors through ApplyCursorMask. SameCursor decides whether a
 * cached picture still holds, and PlaceOverlay and ScaleToItem turn pointer and frame geometry
 * into item coordinates.
 */
#include "fk-capture/cursor-picture.h"

#include <algorithm>

namespace fkcapture {

namespace {

constexpr uint32_t kRgb = 0x00FFFFFFu;
constexpr uint32_t kOpaqueBlack = 0xFF000000u;
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFFu;

}  // namespace

void ApplyCursorMask(const uint32_t* mask, uint32_t* image, int32_t width, int32_t height) {
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    bool inverting = false;
    for (size_t p = 0; p < count; ++p) {
        // Bitmaps read without alpha carry 0 in the top byte; only the colour bits decide.
        if ((mask[p] & kRgb) == kRgb) {
            if (image[p] & kRgb) {
                image[p] = kOpaqueBlack;
                inverting = true;
            } else {
                image[p] = 0;
            }
        } else {
            image[p] ^= 0xFF000000u;
        }
    }
    if (!inverting)
        return;
    // The outline looks at black pixels only, so the white it adds never feeds itself.
    std::vector<uint32_t> before(image, image + count);
    auto black = [&](int32_t x, int32_t y) {
        return x >= 0 && y >= 0 && x < width && y < height &&
               before[static_cast<size_t>(y) * width + x] == kOpaqueBlack;
    };
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint32_t& pixel = image[static_cast<size_t>(y) * width + x];
            // A transparent pixel with black above, below or beside it turns white: a row of 0,
            // black, 0 becomes white, black, white.
            if (pixel == 0 && (black(x, y - 1) || black(x, y + 1) || black(x - 1, y) || black(x + 1, y)))
                pixel = kOpaqueWhite;
        }
}

bool MakeCursorPicture(const fkdisplay::CursorImage& image, CursorPicture* picture) {
    if (image.width < 1 || image.height < 1)
        return false;
    const size_t count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    CursorPicture out;
    out.width = image.width;
    out.height = image.height;
    out.hotspot_x = image.hotspot_x;
    out.hotspot_y = image.hotspot_y;
    switch (image.kind) {
    case fkdisplay::CursorKind::kMaskColor:
        if (image.mask.size() != count)
            return false;
        if (image.color.size() != count) {
            // The colour bitmap could not be read: the cursor is there but shows nothing.
            out.pixels.assign(count, 0);
            break;
        }
        out.pixels = image.color;
        // A colour bitmap with any alpha is taken as it is; only one whose alpha bytes are all 0
        // goes through the mask.
        if (std::none_of(out.pixels.begin(), out.pixels.end(), [](uint32_t c) { return (c >> 24) != 0; }))
            ApplyCursorMask(image.mask.data(), out.pixels.data(), out.width, out.height);
        break;
    case fkdisplay::CursorKind::kMonochrome:
        if (image.mask.size() != 2 * count)
            return false;
        // The mask holds two bitmaps of count pixels each: the first is the mask and the second
        // the picture.
        out.pixels.assign(image.mask.begin() + static_cast<std::ptrdiff_t>(count), image.mask.end());
        ApplyCursorMask(image.mask.data(), out.pixels.data(), out.width, out.height);
        break;
    case fkdisplay::CursorKind::kArgb:
        if (image.color.size() != count)
            return false;
        out.pixels = image.color;
        break;
    default: return false;
    }
    *picture = std::move(out);
    return true;
}

bool SameCursor(const fkdisplay::CursorInfo& cached, const fkdisplay::CursorInfo& now) {
    // Handles are compared only while the cursor shows, so two hidden states match whatever their
    // handles.
    return cached.showing == now.showing && (!now.showing || cached.handle == now.handle);
}

// The hotspot sits on the pointer, so the picture's centre is offset by half its size minus the
// hotspot, then made relative to the frame's centre with y growing upward. A 32x32 picture with
// hotspot (0, 0), pointer (100, 50) and a 200x100 frame at (0, 0) gives centre (116, 66), the
// cursor at (16, -16) and the decoration at (0, 0), on the pointer.
OverlayPlacement PlaceOverlay(const CursorPicture& picture, int32_t px, int32_t py, int32_t ox, int32_t oy, int32_t tw,
                              int32_t th) {
    // Integer halves, as the picture's pixels are whole.
    const int32_t centre_x = picture.width / 2 + px - picture.hotspot_x;
    const int32_t centre_y = picture.height / 2 + py - picture.hotspot_y;
    OverlayPlacement place;
    place.cursor_x = static_cast<float>(centre_x - (ox + tw / 2));
    place.cursor_y = static_cast<float>((th / 2 + oy) - centre_y);
    place.decoration_x = static_cast<float>(px - ox - tw / 2);
    place.decoration_y = static_cast<float>(th / 2 + oy - py);
    return place;
}

ItemScale ScaleToItem(int32_t tw, int32_t th, int32_t iw, int32_t ih, bool keep_aspect) {
    ItemScale scale;
    // Any non-positive size returns the default scale.
    if (tw <= 0 || th <= 0 || iw <= 0 || ih <= 0)
        return scale;
    float shown_w = static_cast<float>(iw), shown_h = static_cast<float>(ih);
    if (keep_aspect) {
        const float picture_aspect = static_cast<float>(tw) / static_cast<float>(th);
        // Keeping aspect, the picture fits inside the item: 1920x1080 in 400x400 is shown at
        // 400x225, and both scales are 0.2083.
        if (picture_aspect >= shown_w / shown_h)
            shown_h = shown_w / picture_aspect;
        else
            shown_w = shown_h * picture_aspect;
    }
    scale.x = shown_w / static_cast<float>(tw);
    scale.y = shown_h / static_cast<float>(th);
    return scale;
}

}  // namespace fkcapture
