// The cursor overlay step every capture source runs from its render callback: the cursor's
// picture, cached until the cursor changes, and the decoration under it.
#pragma once

#include <framekit.h>

#include "fk-capture/cursor-picture.h"
#include "fk-capture/decoration.h"

namespace fkcapture {

// What a source's cursor-settings callback reads.
struct CursorSettings {
    bool capture_cursor = false;
    DecorationSettings decoration;
};

// The cursor-settings callback's reading: `value` carries a FrameKitData* (null is ignored, false).
// Reads "capture_cursor", "cursor_shadow", "cursor_shadow_radius", "cursor_shadow_color",
// "cursor_animation" and "cursor_animation_color", and "capture_blt" when `capture_blt` is given;
// missing keys read as off, 0 and no animation.
bool ReadCursorSettings(intptr_t value, CursorSettings* out, bool* capture_blt);

// One per source, from its first frame with the cursor on until the cursor is turned off or the
// source goes. Render thread only.
class CursorOverlay {
public:
    CursorOverlay() = default;
    ~CursorOverlay();
    CursorOverlay(const CursorOverlay&) = delete;
    CursorOverlay& operator=(const CursorOverlay&) = delete;

    // The current cursor's texture (still owned by the overlay) with its placement inputs, or
    // null when the cursor is hidden or cannot be read.
    GraphicsTexture* Capture(fkdisplay::CursorInfo* info);
    const CursorPicture& picture() const { return picture_; }

private:
    void Forget();

    GraphicsTexture* texture_ = nullptr;
    bool cached_ = false;
    fkdisplay::CursorInfo last_;
    CursorPicture picture_;
};

// Draws cursor and decoration over `source`'s picture. `frame` is the source's current picture
// (may be null), whose top-left corner lies at (ox, oy) on the virtual screen. With the cursor
// off, the overlay is destroyed.
void RunCursorOverlay(FKVideoSource* source, CursorOverlay** overlay, const CursorSettings& settings,
                      GraphicsTexture* frame, int32_t ox, int32_t oy);

}  // namespace fkcapture
