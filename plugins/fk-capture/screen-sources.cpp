// Whole monitors and rectangles of the desktop: the desktop grabs of the display layer, and the
// engine's duplicator with a fallback to those grabs.
#include "capture-sources.h"

#include <cstring>
#include <new>

namespace fkcapture {

// Takes over the reference of a fresh frame, releasing the one kept before, so each source holds
// one frame at a time: the one its render draws the cursor over, until the next tick or its
// destroy.
void KeepFrame(GraphicsTexture** kept, GraphicsTexture* frame) {
    fk_graphics_texture_release_ref(kept);
    *kept = frame;
}

// Interface names are tried on every monitor first, and device names only when none matches, so an
// interface name wins over an equal device name on another monitor.
bool FindMonitorById(const char* id, fkdisplay::Monitor* monitor) {
    const std::vector<fkdisplay::Monitor> monitors = fkdisplay::display().Monitors();
    const fkdisplay::Monitor* found = nullptr;
    for (const auto& m : monitors)
        if (m.interface_name == id) {
            found = &m;
            break;
        }
    if (!found)
        for (const auto& m : monitors)
            if (m.device_name == id) {
                found = &m;
                break;
            }
    // found points into the local list, so the monitor is copied out before the list goes away; a
    // monitor with no positive mode size counts as not found, which keeps a source from being made
    // with an empty size.
    if (!found || found->mode_width <= 0 || found->mode_height <= 0)
        return false;
    *monitor = *found;
    return true;
}

namespace {

// The monitor's current handle, or 0: handles may change while a source lives.
fkdisplay::MonitorHandle MonitorHandleById(const std::string& id) {
    fkdisplay::Monitor monitor;
    return FindMonitorById(id.c_str(), &monitor) ? monitor.handle : 0;
}

// The casts to unsigned take mode sizes that FindMonitorById has already checked to be positive.
void WriteSize(FrameKitData* settings, int32_t width, int32_t height) {
    fk_core_data_set_uint(settings, "width", static_cast<uint64_t>(width));
    fk_core_data_set_uint(settings, "height", static_cast<uint64_t>(height));
}

// The grabs stand in while HDR is on, after the duplication was lost, or once more than 10
// creations failed in a row. The count resets only on a successful creation, and DuplicatorTick
// stops creating while this holds, so the 11th failure is final; only the HDR case can turn back.
bool FallbackActive(const DuplicatorSource* d) {
    return d->failures > 10 || d->lost || d->hdr;
}

// The monitor a creation's "device_id" names, with the kind's level-20 messages for a missing id
// and for one that names no monitor.
bool MonitorForCreate(FrameKitData* settings, const char* no_id, const char* not_found, const char** id,
                      fkdisplay::Monitor* monitor) {
    *id = fk_core_data_get_string(settings, "device_id");
    // not_found is a format with one %s, which takes the id.
    if (!*id) {
        fk_log(FK_LOG_WARNING, "%s", no_id);
        return false;
    }
    if (!FindMonitorById(*id, monitor)) {
        fk_log(FK_LOG_WARNING, not_found, *id);
        return false;
    }
    return true;
}

}  // namespace

// The grab rectangle is the monitor's origin with its mode size: a 2560 x 1440 monitor at (1920,
// 0) grabs {1920, 0, 2560, 1440}, and that size goes back into the settings.
void* MonitorCreate(FKVideoSource* source, FrameKitData* settings) {
    const char* id = nullptr;
    fkdisplay::Monitor monitor;
    if (!settings ||
        !MonitorForCreate(settings, "Create gdi minitor capture failed, plz input device_id",
                          "Create gdi monitor capturer failed, cannot find available device: %s", &id, &monitor))
        return nullptr;
    auto* s = new (std::nothrow) ScreenSource;
    if (!s)
        return nullptr;
    s->source = source;
    // The reference lasts until ScreenDestroy, and ScreenProperties hands this same object to the
    // engine.
    s->settings = fk_core_data_add_ref(settings);
    s->device_id = id;
    s->rect = {monitor.rect.x, monitor.rect.y, monitor.mode_width, monitor.mode_height};
    fk_video_source_set_type(source, 0);
    WriteSize(settings, monitor.mode_width, monitor.mode_height);
    return s;
}

// Unlike the monitor kinds, this one reads capture_cursor here and writes no size back, since the
// size came from the settings.
void* AreaCreate(FKVideoSource* source, FrameKitData* settings) {
    if (!settings)
        return nullptr;
    const int64_t x = fk_core_data_get_int(settings, "x");
    const int64_t y = fk_core_data_get_int(settings, "y");
    const uint64_t width = fk_core_data_get_uint(settings, "width");
    const uint64_t height = fk_core_data_get_uint(settings, "height");
    // A size that no picture can have is refused like an empty one.
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX)
        return nullptr;
    auto* s = new (std::nothrow) ScreenSource;
    if (!s)
        return nullptr;
    s->source = source;
    s->cursor.capture_cursor = fk_core_data_get_bool(settings, "capture_cursor");
    s->rect = {static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(width),
               static_cast<int32_t>(height)};
    s->settings = fk_core_data_add_ref(settings);
    fk_video_source_set_type(source, 1);
    return s;
}

// Null is passed over because DuplicatorDestroy hands in its fallback, which is null when that
// creation failed.
void ScreenDestroy(void* data) {
    auto* s = static_cast<ScreenSource*>(data);
    if (!s)
        return;
    fk_core_data_release_ref(&s->settings);
    delete s->overlay;
    fk_graphics_texture_release_ref(&s->frame);
    delete s;
}

void ScreenTick(void* data) {
    auto* s = static_cast<ScreenSource*>(data);
    fkdisplay::Rect rect;
    {
        // ScreenOriginUpdate may move the rect from another thread, so it is copied under the lock
        // and the grab runs outside it.
        std::lock_guard<std::mutex> guard(s->settings_lock);
        rect = s->rect;
    }
    fkdisplay::Image picture;
    // A failed grab leaves the previous frame on the item and under the overlay.
    if (fkdisplay::display().GrabRect(rect, &picture) != fkdisplay::Status::kOk)
        return;
    GraphicsTexture* frame =
        fk_create_graphics_texture_bgrx(picture.width, picture.height, picture.pixels.data(), picture.stride);
    if (!frame)
        return;
    KeepFrame(&s->frame, frame);
    fk_video_source_update_tex(s->source, frame);
}

void ScreenRender(void* data) {
    auto* s = static_cast<ScreenSource*>(data);
    CursorSettings cursor;
    fkdisplay::Rect rect;
    {
        // Cursor settings and origin come from one locked snapshot; the origin maps the pointer's
        // screen position into the captured picture.
        std::lock_guard<std::mutex> guard(s->settings_lock);
        cursor = s->cursor;
        rect = s->rect;
    }
    RunCursorOverlay(s->source, &s->overlay, cursor, s->frame, rect.x, rect.y);
}

void ScreenOriginUpdate(void* data, FrameKitData* settings) {
    auto* s = static_cast<ScreenSource*>(data);
    if (!settings)
        return;
    // Only the origin moves; the width and height stay as created.
    const auto x = static_cast<int32_t>(fk_core_data_get_int(settings, "x"));
    const auto y = static_cast<int32_t>(fk_core_data_get_int(settings, "y"));
    std::lock_guard<std::mutex> guard(s->settings_lock);
    s->rect.x = x;
    s->rect.y = y;
}

void ScreenCursorSettings(void* data, intptr_t value) {
    auto* s = static_cast<ScreenSource*>(data);
    CursorSettings cursor;
    bool capture_blt = false;
    // Settings that ReadCursorSettings refuses leave the previous ones in place.
    if (!ReadCursorSettings(value, &cursor, &capture_blt))
        return;
    std::lock_guard<std::mutex> guard(s->settings_lock);
    s->cursor = cursor;
    s->capture_blt = capture_blt;
}

FrameKitData* ScreenProperties(void* data) {
    return static_cast<ScreenSource*>(data)->settings;
}

// The duplication itself is opened later, by DuplicatorTick. A monitor-grab source for the same
// settings is made now as the fallback; when that fails the fallback is null and the fallback
// paths do nothing.
void* DuplicatorCreate(FKVideoSource* source, FrameKitData* settings) {
    const char* id = nullptr;
    fkdisplay::Monitor monitor;
    if (!settings || !MonitorForCreate(settings, "Create duplicator failed, plz input device_id",
                                       "Create duplicator failed, cannot find available device: %s", &id, &monitor))
        return nullptr;
    auto* d = new (std::nothrow) DuplicatorSource;
    if (!d)
        return nullptr;
    d->source = source;
    d->settings = fk_core_data_add_ref(settings);
    d->device_id = id;
    d->rect = {monitor.rect.x, monitor.rect.y, monitor.mode_width, monitor.mode_height};
    fk_video_source_set_type(source, 0);
    WriteSize(settings, monitor.mode_width, monitor.mode_height);
    d->fallback = static_cast<ScreenSource*>(MonitorCreate(source, settings));
    return d;
}

void DuplicatorDestroy(void* data) {
    auto* d = static_cast<DuplicatorSource*>(data);
    if (!d)
        return;
    fk_graphics_duplicator_release_ref(&d->duplicator);
    fk_core_data_release_ref(&d->settings);
    delete d->overlay;
    fk_graphics_texture_release_ref(&d->frame);
    ScreenDestroy(d->fallback);
    delete d;
}

void DuplicatorTick(void* data) {
    auto* d = static_cast<DuplicatorSource*>(data);
    // Every 30th tick (30, 60, ...) checks the monitor for HDR; a monitor whose handle is not
    // found keeps the previous answer.
    if (++d->ticks % 30 == 0) {
        // HDR is checked again and again: the fallback lasts only while HDR does.
        const fkdisplay::MonitorHandle handle = MonitorHandleById(d->device_id);
        if (handle)
            d->hdr = fk_graphics_check_monitor_hdr(reinterpret_cast<void*>(handle));
    }
    if (FallbackActive(d)) {
        if (d->fallback)
            ScreenTick(d->fallback);
        return;
    }
    // The handle is looked up at each attempt because it may change; a missing monitor and a
    // failed creation both count as failures.
    if (!d->duplicator) {
        const fkdisplay::MonitorHandle handle = MonitorHandleById(d->device_id);
        if (handle) {
            d->duplicator = fk_graphics_create_duplicator(reinterpret_cast<void*>(handle));
            if (!d->duplicator) {
                ++d->failures;
                return;
            }
            d->failures = 0;
        } else {
            ++d->failures;
            return;
        }
    }
    int status = 0;
    // A frame with no size is still kept, but only a non-empty one reaches the item.
    GraphicsTexture* frame = fk_graphics_duplicator_capture(d->duplicator, &status);
    if (frame) {
        KeepFrame(&d->frame, frame);
        int w = 0, h = 0;
        fk_graphics_texture_get_size(frame, &w, &h);
        if (w > 0 && h > 0)
            fk_video_source_update_tex(d->source, frame);
    } else if (status != 0) {
        // The duplication cannot be opened again: the desktop grabs take over for good.
        fk_graphics_duplicator_release_ref(&d->duplicator);
        d->lost = true;
    }
}

void DuplicatorRender(void* data) {
    auto* d = static_cast<DuplicatorSource*>(data);
    // The same test as the tick, so while the grabs run, the fallback's own frame and overlay are
    // drawn.
    if (FallbackActive(d)) {
        if (d->fallback)
            ScreenRender(d->fallback);
        return;
    }
    CursorSettings cursor;
    {
        std::lock_guard<std::mutex> guard(d->settings_lock);
        cursor = d->cursor;
    }
    // rect is read without the lock: this kind registers no update callback, so its origin never
    // changes after creation.
    RunCursorOverlay(d->source, &d->overlay, cursor, d->frame, d->rect.x, d->rect.y);
}

void DuplicatorCursorSettings(void* data, intptr_t value) {
    auto* d = static_cast<DuplicatorSource*>(data);
    CursorSettings cursor;
    if (!ReadCursorSettings(value, &cursor, nullptr))
        return;
    {
        std::lock_guard<std::mutex> guard(d->settings_lock);
        d->cursor = cursor;
    }
    // The raw value is passed on so the fallback reads its own copy, capture_blt included, and is
    // ready to take over.
    if (d->fallback)
        ScreenCursorSettings(d->fallback, value);
}

FrameKitData* DuplicatorProperties(void* data) {
    return static_cast<DuplicatorSource*>(data)->settings;
}

}  // namespace fkcapture
