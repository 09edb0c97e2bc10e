/*
 * Draws the cursor and its shadow or click decoration over a source's picture on each render.
 * RunCursorOverlay makes the overlay on demand and takes from Capture a texture that is rebuilt
 * only when SameCursor sees a change. It places that texture in captured pixels with PlaceOverlay
 * and converts to the item's units with ScaleToItem. The overlay owns its texture and picture
 * until Forget or its destruction.
 */
#include "cursor-overlay.h"

#include "fk-capture/click-clock.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace fkcapture {

bool ReadCursorSettings(intptr_t value, CursorSettings* out, bool* capture_blt) {
    // The settings arrive packed in the integer; on null nothing in out is touched.
    auto* settings = reinterpret_cast<FrameKitData*>(value);
    if (!settings)
        return false;
    out->capture_cursor = fk_core_data_get_bool(settings, "capture_cursor");
    out->decoration.shadow = fk_core_data_get_bool(settings, "cursor_shadow");
    out->decoration.radius = static_cast<uint32_t>(fk_core_data_get_uint(settings, "cursor_shadow_radius"));
    out->decoration.shadow_color = static_cast<uint32_t>(fk_core_data_get_uint(settings, "cursor_shadow_color"));
    out->decoration.animation = ParseCursorAnimation(fk_core_data_get_string(settings, "cursor_animation"));
    out->decoration.animation_color = static_cast<uint32_t>(fk_core_data_get_uint(settings, "cursor_animation_color"));
    // A null pointer skips the key, for callers that keep no capture_blt.
    if (capture_blt)
        *capture_blt = fk_core_data_get_bool(settings, "capture_blt");
    return true;
}

CursorOverlay::~CursorOverlay() {
    fk_graphics_texture_release_ref(&texture_);
}

void CursorOverlay::Forget() {
    // Releasing the texture and resetting the picture together keeps picture() from describing a
    // texture that is gone.
    fk_graphics_texture_release_ref(&texture_);
    cached_ = false;
    picture_ = CursorPicture();
}

GraphicsTexture* CursorOverlay::Capture(fkdisplay::CursorInfo* info) {
    fkdisplay::Display& display = fkdisplay::display();
    if (!display.GetCursorInfo(info))
        return nullptr;
    // An unchanged cursor reuses the texture, so each frame asks the display only for the cursor's
    // state, not its image.
    if (cached_ && SameCursor(last_, *info))
        return texture_;
    Forget();
    if (!info->showing) {
        // A hidden cursor is a valid state with no picture.
        cached_ = true;
        last_ = *info;
        return nullptr;
    }
    // A failure leaves nothing cached, so the next frame tries again.
    fkdisplay::CursorImage image;
    CursorPicture picture;
    if (!display.GetCursorImage(info->handle, &image) || !MakeCursorPicture(image, &picture))
        return nullptr;
    texture_ = fk_create_graphics_texture_bgra(
        picture.width, picture.height, reinterpret_cast<const uint8_t*>(picture.pixels.data()), picture.width * 4);
    if (!texture_)
        return nullptr;
    // These are set only once the texture exists, so picture() matches what Capture returned.
    picture_ = std::move(picture);
    cached_ = true;
    last_ = *info;
    return texture_;
}

void RunCursorOverlay(FKVideoSource* source, CursorOverlay** overlay, const CursorSettings& settings,
                      GraphicsTexture* frame, int32_t ox, int32_t oy) {
    if (!settings.capture_cursor) {
        delete *overlay;
        *overlay = nullptr;
        return;
    }
    if (!frame)
        return;
    int tw = 0, th = 0;
    fk_graphics_texture_get_size(frame, &tw, &th);
    if (tw <= 0 || th <= 0)
        return;
    if (!*overlay)
        *overlay = new (std::nothrow) CursorOverlay;
    if (!*overlay)
        return;
    fkdisplay::CursorInfo info;
    GraphicsTexture* cursor = (*overlay)->Capture(&info);
    const CursorPicture& picture = (*overlay)->picture();
    if (!cursor || picture.width <= 0 || picture.height <= 0)
        return;
    const OverlayPlacement place = PlaceOverlay(picture, info.x, info.y, ox, oy, tw, th);
    // The placement is in captured pixels; the item shows the picture at its own size (a preview
    // smaller than the screen, a window kept in its aspect), and the source draws in the item's
    // units: positions and sizes follow the picture's scale there.
    int iw = 0, ih = 0;
    fk_video_source_get_size(source, &iw, &ih);
    const ItemScale scale = ScaleToItem(tw, th, iw, ih, fk_video_source_is_keepaspect(source));
    // Rounded sizes are kept at 1 at least: width 1 at scale 0.25 rounds to 0 and becomes 1.
    auto scaled = [](int size, float factor) { return std::max(1, static_cast<int>(std::lround(size * factor))); };

    // No decoration for a radius of 0; the cursor is drawn all the same.
    const uint32_t radius = DecorationRadius(settings.decoration);
    if (radius > 0) {
        // The decoration is a square twice the radius across, with its disc touching all four
        // sides; DecorationRadius has already capped the radius.
        const size_t side = 2 * static_cast<size_t>(radius);
        const fkdisplay::Buttons buttons = fkdisplay::display().GetButtons();
        DecorationMoment moment;
        moment.left_down = buttons.left;
        moment.right_down = buttons.right;
        // Both times come from the same clock, so the ring's age is their difference.
        moment.now_ms = ClickClockNow();
        moment.click_ms = LastClickTime();
        std::vector<uint8_t> bgra;
        if (PaintDecoration(side, settings.decoration, moment, &bgra)) {
            const int s = static_cast<int>(side);
            GraphicsTexture* decoration = fk_create_graphics_texture_bgra(s, s, bgra.data(), s * 4);
            if (decoration) {
                // Positions are offsets from the frame's centre with y flipped, as PlaceOverlay
                // gives them, scaled like the cursor's.
                fk_video_source_draw_texture(source, decoration, place.decoration_x * scale.x,
                                             place.decoration_y * scale.y, scaled(s, scale.x), scaled(s, scale.y));
                // The decoration changes with the buttons and the time, so its texture is made and
                // released every frame.
                fk_graphics_texture_release_ref(&decoration);
            }
        }
    }
    // Drawn last, so the cursor lies over its decoration.
    fk_video_source_draw_texture(source, cursor, place.cursor_x * scale.x, place.cursor_y * scale.y,
                                 scaled(picture.width, scale.x), scaled(picture.height, scale.y));
}

}  // namespace fkcapture
