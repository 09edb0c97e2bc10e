// The plug-in's four source kinds: their instances and callbacks. Every callback runs on the
// thread the engine calls it on (create, destroy, update and the cursor settings on the host's,
// ticks and renders on the drawing thread). What a host may change while frames are drawn (the
// area, the window, the cursor settings) is guarded by the instance's settings lock: updates
// write it under the lock, and each tick and render takes one consistent copy under it.
#pragma once

#include <framekit.h>

#include "display/display.h"

#include <mutex>
#include <string>

#include "cursor-overlay.h"

namespace fkcapture {

// Releases a frame texture and keeps the new one.
void KeepFrame(GraphicsTexture** kept, GraphicsTexture* frame);

// The monitor with that "device_id": the interface names of every monitor are compared first,
// then their device names. False when nothing matched or the mode has no size.
bool FindMonitorById(const char* id, fkdisplay::Monitor* monitor);

// "monitor_capturer" and "monitor_area_capturer".
struct ScreenSource {
    std::mutex settings_lock;  // rect, capture_blt and cursor
    FKVideoSource* source = nullptr;
    FrameKitData* settings = nullptr;
    fkdisplay::Rect rect;
    std::string device_id;     // the monitor kind's
    bool capture_blt = false;  // read and kept; an X server has nothing it would change
    CursorSettings cursor;
    CursorOverlay* overlay = nullptr;
    GraphicsTexture* frame = nullptr;
};
void* MonitorCreate(FKVideoSource* source, FrameKitData* settings);
void* AreaCreate(FKVideoSource* source, FrameKitData* settings);
void ScreenDestroy(void* data);
void ScreenTick(void* data);
void ScreenRender(void* data);
void ScreenOriginUpdate(void* data, FrameKitData* settings);
void ScreenCursorSettings(void* data, intptr_t value);
FrameKitData* ScreenProperties(void* data);

// "monitor_duplicator".
struct DuplicatorSource {
    std::mutex settings_lock;  // cursor
    FKVideoSource* source = nullptr;
    FrameKitData* settings = nullptr;
    GraphicsScreenDuplicator* duplicator = nullptr;
    std::string device_id;
    fkdisplay::Rect rect;
    CursorSettings cursor;
    CursorOverlay* overlay = nullptr;
    GraphicsTexture* frame = nullptr;
    bool lost = false;
    bool hdr = false;
    uint32_t failures = 0;  // consecutive failures to make the duplicator
    uint32_t ticks = 0;
    ScreenSource* fallback = nullptr;
};
void* DuplicatorCreate(FKVideoSource* source, FrameKitData* settings);
void DuplicatorDestroy(void* data);
void DuplicatorTick(void* data);
void DuplicatorRender(void* data);
void DuplicatorCursorSettings(void* data, intptr_t value);
FrameKitData* DuplicatorProperties(void* data);

// "window_capturer".
struct WindowSource {
    std::mutex settings_lock;  // window, capture_blt and cursor
    FKVideoSource* source = nullptr;
    FrameKitData* settings = nullptr;
    fkdisplay::WindowHandle window = 0;
    int32_t ox = 0;  // where the captured picture's top-left corner is on the screen
    int32_t oy = 0;
    bool whole_window = false;  // capture mode 1: the engine's window capturer
    GraphicsWinrtCapturer* capturer = nullptr;
    bool capture_blt = false;
    CursorSettings cursor;
    CursorOverlay* overlay = nullptr;
    GraphicsTexture* frame = nullptr;
};
void* WindowCreate(FKVideoSource* source, FrameKitData* settings);
void WindowDestroy(void* data);
void WindowTick(void* data);
void WindowRender(void* data);
void WindowHandleUpdate(void* data, FrameKitData* settings);
void WindowCursorSettings(void* data, intptr_t value);
FrameKitData* WindowProperties(void* data);

}  // namespace fkcapture
