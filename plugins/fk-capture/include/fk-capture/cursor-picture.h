// The cursor as a capture source draws it: the cursor's bitmaps turned into one straight-alpha
// picture, whether the cached picture is still the cursor's, and where picture and decoration go.
#pragma once

#include "display/display.h"

#include <cstdint>
#include <vector>

namespace fkcapture {

// Straight-alpha pixels 0xAARRGGBB (blue, green, red, alpha in memory), rows top-down.
struct CursorPicture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t hotspot_x = 0;
    int32_t hotspot_y = 0;
    std::vector<uint32_t> pixels;
};

// The mask rule, in place over width x height pixels read as 0x00RRGGBB: where the mask shows
// the screen through (0x00FFFFFF), a pixel that was 0 turns transparent and any other one inverts
// the screen, which a picture cannot do: it turns opaque black and is marked. Elsewhere the pixel
// turns opaque. When anything was marked, every transparent pixel next to an opaque black one
// (above, below, left or right) turns opaque white, so that the cursor stays visible on black.
void ApplyCursorMask(const uint32_t* mask, uint32_t* image, int32_t width, int32_t height);

// The picture of a cursor image:
// - mask and colour bitmaps: the colour pixels as they are when any of them has alpha, else the
//   colour pixels under the mask rule; a missing colour bitmap leaves the picture transparent;
// - monochrome: the XOR rows under the mask rule with the AND rows;
// - ARGB: the pixels as they are.
// False when the image has no pixels or its bitmaps are not the sizes its kind calls for.
bool MakeCursorPicture(const fkdisplay::CursorImage& image, CursorPicture* picture);

// Whether a picture made for `cached` still shows `now`: the same showing state and, while
// showing, the same cursor handle. A hidden cursor has no picture whatever its handle.
bool SameCursor(const fkdisplay::CursorInfo& cached, const fkdisplay::CursorInfo& now);

// Where a source draws the cursor and its decoration, in its drawing frame: origin at the centre
// of the captured picture (tw x th, whose top-left corner is at (ox, oy) on the screen), y up.
// The cursor picture is placed by its centre; the decoration is centred on the pointer position
// (px, py), where the hotspot is.
struct OverlayPlacement {
    float cursor_x = 0;
    float cursor_y = 0;
    float decoration_x = 0;
    float decoration_y = 0;
};
OverlayPlacement PlaceOverlay(const CursorPicture& picture, int32_t px, int32_t py, int32_t ox, int32_t oy, int32_t tw,
                              int32_t th);

// How many item units one captured pixel takes across and down, for a picture of tw x th shown
// by an item of iw x ih: stretched over the whole item, or with `keep_aspect` fitted inside it
// (as the item draws it). An item of no size yet draws at the picture's own size (1, 1).
struct ItemScale {
    float x = 1;
    float y = 1;
};
ItemScale ScaleToItem(int32_t tw, int32_t th, int32_t iw, int32_t ih, bool keep_aspect);

}  // namespace fkcapture
