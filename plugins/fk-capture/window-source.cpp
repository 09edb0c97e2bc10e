// One window: its client area through the display layer, or the whole window through the
// engine's window capturer (capture mode 1).
#include "capture-sources.h"
#include "fk-capture/window-size.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace fkcapture {

namespace {

// The handle is stored under "hwnd" as an integer and cast back.
fkdisplay::WindowHandle ReadWindowHandle(FrameKitData* settings) {
    return static_cast<fkdisplay::WindowHandle>(fk_core_data_get_int(settings, "hwnd"));
}

// The client area's top-left w x h pixels; what lies beyond the client area is black.
GraphicsTexture* ClientFrame(fkdisplay::WindowHandle window, int32_t w, int32_t h) {
    fkdisplay::Image client;
    if (fkdisplay::display().GrabClient(window, &client) != fkdisplay::Status::kOk)
        return nullptr;
    const size_t row = static_cast<size_t>(w) * 4;
    // The buffer starts as opaque black, every fourth byte 0xFF, and only the overlap is copied,
    // row by row at the grab's own stride: a 1023 x 767 client shown at 1016 x 766 loses 7 columns
    // and 1 row, and a 5-pixel-wide one shown 8 wide gets 3 black columns.
    std::vector<uint8_t> pixels(row * static_cast<size_t>(h), 0);
    for (size_t p = 3; p < pixels.size(); p += 4)
        pixels[p] = 0xFF;
    const int32_t copy_w = std::min(w, client.width);
    const int32_t copy_h = std::min(h, client.height);
    for (int32_t y = 0; y < copy_h; ++y)
        std::memcpy(pixels.data() + static_cast<size_t>(y) * row,
                    client.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(client.stride),
                    static_cast<size_t>(copy_w) * 4);
    return fk_create_graphics_texture_bgrx(w, h, pixels.data(), w * 4);
}

}  // namespace

void* WindowCreate(FKVideoSource* source, FrameKitData* settings) {
    if (!settings)
        return nullptr;
    auto* w = new (std::nothrow) WindowSource;
    if (!w)
        return nullptr;
    w->source = source;
    w->window = ReadWindowHandle(settings);
    w->cursor.capture_cursor = fk_core_data_get_bool(settings, "capture_cursor");
    // capture_mode 1 makes the engine's window capturer once, here, for the handle given now; when
    // it cannot be made the source gets no frames. Any other mode grabs the client area at each
    // tick.
    w->whole_window = fk_core_data_get_int(settings, "capture_mode") == 1;
    if (w->whole_window)
        w->capturer = fk_graphics_create_winrt_capturer(reinterpret_cast<void*>(w->window));
    w->settings = fk_core_data_add_ref(settings);
    fk_video_source_set_type(source, 2);
    // Keep aspect is a property of the source's item, and a source made before the graphics
    // device has none: it then keeps nothing rather than touching an item that is not there.
    int item_w = 0, item_h = 0;
    fk_video_source_get_size(source, &item_w, &item_h);
    if (item_w > 0 && item_h > 0)
        fk_video_source_set_keepaspect(source, true);
    return w;
}

void WindowDestroy(void* data) {
    auto* w = static_cast<WindowSource*>(data);
    if (!w)
        return;
    fk_log(FK_LOG_DEBUG, "destroy window source\n");
    fk_core_data_release_ref(&w->settings);
    delete w->overlay;
    fk_graphics_texture_release_ref(&w->frame);
    fk_graphics_winrt_capturer_release_ref(&w->capturer);
    delete w;
}

void WindowTick(void* data) {
    auto* w = static_cast<WindowSource*>(data);
    fkdisplay::Display& display = fkdisplay::display();
    fkdisplay::WindowHandle window;
    {
        // WindowHandleUpdate may change the handle from another thread, so it is copied under the
        // lock.
        std::lock_guard<std::mutex> guard(w->settings_lock);
        window = w->window;
    }
    GraphicsTexture* frame = nullptr;
    if (w->whole_window) {
        fkdisplay::Rect rect;
        // In whole-window mode the overlay origin is the window's top-left corner; when the rect
        // cannot be read the previous origin stays.
        if (display.GetWindowRect(window, &rect)) {
            w->ox = rect.x;
            w->oy = rect.y;
        }
        if (w->capturer)
            frame = fk_graphics_winrt_capturer_get_last_frame(w->capturer);
    } else {
        // A window that is gone or hidden keeps its last picture on show.
        if (!display.WindowExists(window) || !display.WindowVisible(window))
            return;
        fkdisplay::Rect client;
        if (!display.GetClientRect(window, &client))
            return;
        // The origin is the client area's corner, so the cursor lands where it is within the
        // picture.
        w->ox = client.x;
        w->oy = client.y;
        int32_t width = 0, height = 0;
        WindowCaptureSize(client.width, client.height, &width, &height);
        frame = ClientFrame(window, width, height);
    }
    if (!frame)
        return;
    KeepFrame(&w->frame, frame);
    fk_video_source_update_tex(w->source, frame);
}

void WindowRender(void* data) {
    auto* w = static_cast<WindowSource*>(data);
    CursorSettings cursor;
    {
        std::lock_guard<std::mutex> guard(w->settings_lock);
        cursor = w->cursor;
    }
    // ox and oy are the ones the latest tick found.
    RunCursorOverlay(w->source, &w->overlay, cursor, w->frame, w->ox, w->oy);
}

void WindowHandleUpdate(void* data, FrameKitData* settings) {
    auto* w = static_cast<WindowSource*>(data);
    if (!settings)
        return;
    // Only the stored handle changes: the next tick's client grab and window-rect lookup follow
    // it, while a capturer made at creation stays with its window.
    const fkdisplay::WindowHandle window = ReadWindowHandle(settings);
    std::lock_guard<std::mutex> guard(w->settings_lock);
    w->window = window;
}

void WindowCursorSettings(void* data, intptr_t value) {
    auto* w = static_cast<WindowSource*>(data);
    CursorSettings cursor;
    bool capture_blt = false;
    if (!ReadCursorSettings(value, &cursor, &capture_blt))
        return;
    std::lock_guard<std::mutex> guard(w->settings_lock);
    w->cursor = cursor;
    w->capture_blt = capture_blt;
}

FrameKitData* WindowProperties(void* data) {
    return static_cast<WindowSource*>(data)->settings;
}

}  // namespace fkcapture
