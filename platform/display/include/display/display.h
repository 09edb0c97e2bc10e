// display: the desktop as the media engine's capture sees it.
//
// The engine and the capture plug-in enumerate monitors, copy rectangles of the desktop, follow
// one monitor through an output duplication (a picture when something changed, "no change"
// otherwise), look at windows (existence, visibility, client and window rectangles, client-area
// pictures), capture a whole window through a frame source that calls back on the backend's own
// thread, and read the mouse cursor and buttons. Monitor, window and cursor handles are
// pointer-sized values; under X11 a window handle carries the X window id.
//
// Pictures are 32-bit BGRX: four bytes per pixel in the order blue, green, red, unused (the
// unused byte is 255), rows top-down, `stride` bytes apart.
//
// The backend is picked once per process from the environment: FK_DISPLAY=x11 or synthetic; when
// unset, X11. The synthetic backend that tests script through display-synthetic.h is only ever
// taken when FK_DISPLAY=synthetic asks for it: a process without a display must not capture a
// desktop that is not there. Every call may come from any thread.
#ifndef PLATFORM_DISPLAY_DISPLAY_H
#define PLATFORM_DISPLAY_DISPLAY_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kx-export.h"

#if defined(FKDISPLAY_BUILDING)
#define FKDISPLAY_API KX_EXPORT
#else
#define FKDISPLAY_API KX_IMPORT
#endif

namespace fkdisplay {

using MonitorHandle = uintptr_t;
using WindowHandle = uintptr_t;
using CursorHandle = uintptr_t;

enum class Status {
    kOk = 0,
    kNoChange,     // a duplication: nothing changed since its last picture
    kAccessLost,   // a duplication: it cannot go on; open a new one
    kNotFound,     // no such monitor or window
    kUnsupported,  // the backend cannot do this for that monitor or window
    kFailed,       // anything else (the display went away, the server refused)
};

FKDISPLAY_API const char* StatusText(Status status);

// Virtual-screen coordinates: the primary monitor's top-left corner is (0, 0).
struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const Rect& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
    bool operator!=(const Rect& o) const { return !(*this == o); }
};

struct FKDISPLAY_API Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;  // bytes per row, at least width * 4
    std::vector<uint8_t> pixels;

    // A width x height picture with every pixel `bgrx` (0xXXRRGGBB as a 32-bit value, so the bytes
    // in memory are blue, green, red, unused).
    static Image Filled(int32_t width, int32_t height, uint32_t bgrx);
    uint32_t At(int32_t x, int32_t y) const;
    void Set(int32_t x, int32_t y, uint32_t bgrx);
};

struct Monitor {
    MonitorHandle handle = 0;
    std::string device_name;     // the GDI-style name, "\\.\DISPLAY1" and so on
    std::string interface_name;  // the display-device interface name (X11: the output's name)
    Rect rect;                   // where the monitor lies on the virtual screen
    int32_t mode_width = 0;      // the current mode's size in pixels
    int32_t mode_height = 0;
    bool hdr = false;  // the monitor shows HDR (never under X11)
};

// One monitor followed picture by picture. The first Acquire after opening gives a picture;
// later ones give kNoChange until something on the monitor changed. After kAccessLost every call
// answers kAccessLost: the caller opens a new duplication.
class Duplication {
public:
    virtual ~Duplication() = default;
    virtual MonitorHandle monitor() const = 0;
    // The monitor's rectangle when the duplication was opened.
    virtual Rect rect() const = 0;
    // Never waits: kOk with the monitor's picture, kNoChange, kAccessLost or kFailed.
    virtual Status Acquire(Image* picture) = 0;
};

// A whole window captured by the backend. The frame callback runs on the backend's own thread
// with each new picture of the whole window (its window rectangle's size, which follows
// resizing); the closed callback runs once on that thread when the window is destroyed. No
// callback runs after the destructor returns: it waits for a callback in progress, so it must not
// be called from a callback, nor while holding a lock that a callback may wait for.
using FrameCallback = std::function<void(const Image& picture)>;
using ClosedCallback = std::function<void()>;
class WindowCapture {
public:
    virtual ~WindowCapture() = default;
    virtual WindowHandle window() const = 0;
};

enum class CursorKind {
    // Mask and colour bitmaps (a colour cursor); the colour pixels may carry alpha.
    kMaskColor,
    // One mask bitmap twice the cursor's height: the AND mask's rows, then the XOR mask's rows.
    kMonochrome,
    // Straight (not premultiplied) ARGB pixels only.
    kArgb,
};

// The cursor's picture as the platform's bitmaps read as 32-bit DIB pixels:
// - mask: 0x00FFFFFF where a mask bit is set, 0 where it is clear; width x height values for
//   kMaskColor, width x (2 x height) for kMonochrome (AND rows first), empty for kArgb;
// - color: 0xAARRGGBB values, width x height, for kMaskColor and kArgb, empty for kMonochrome
//   (a mono cursor's XOR rows are in the mask).
struct CursorImage {
    CursorKind kind = CursorKind::kArgb;
    int32_t width = 0;  // the cursor's size (a monochrome mask is twice this height)
    int32_t height = 0;
    int32_t hotspot_x = 0;
    int32_t hotspot_y = 0;
    std::vector<uint32_t> mask;
    std::vector<uint32_t> color;
};

struct CursorInfo {
    bool showing = false;     // X11: false for a cursor without a visible pixel
    CursorHandle handle = 0;  // changes whenever the cursor's picture changes
    int32_t x = 0;            // the pointer's position on the virtual screen
    int32_t y = 0;
};

struct Buttons {
    bool left = false;  // held down at this moment
    bool right = false;
};

class Display {
public:
    virtual ~Display() = default;
    virtual const char* Name() const = 0;
    // Whether a desktop is behind the backend: false for an X11 backend whose server could not be
    // opened or went away (it then answers as a desktop with nothing on it).
    virtual bool HasDesktop() { return true; }

    // Monitors in enumeration order; the first is the primary.
    virtual std::vector<Monitor> Monitors() = 0;
    // A rectangle of the virtual screen; parts outside every monitor are black.
    virtual Status GrabRect(const Rect& rect, Image* picture) = 0;
    // kNotFound for a handle of no monitor, kUnsupported when the monitor cannot be duplicated.
    virtual Status OpenDuplication(MonitorHandle monitor, std::unique_ptr<Duplication>* duplication) = 0;

    virtual bool WindowExists(WindowHandle window) = 0;
    virtual bool WindowVisible(WindowHandle window) = 0;
    // The client area on the virtual screen: x and y are the client origin.
    virtual bool GetClientRect(WindowHandle window, Rect* client) = 0;
    // The whole window, frame included, on the virtual screen.
    virtual bool GetWindowRect(WindowHandle window, Rect* rect) = 0;
    // The client area's picture at the client area's size; kNotFound for no window.
    virtual Status GrabClient(WindowHandle window, Image* picture) = 0;

    // Whether OpenWindowCapture can work at all here.
    virtual bool WholeWindowCaptureSupported() = 0;
    // kNotFound for no window, kUnsupported without whole-window capture.
    virtual Status OpenWindowCapture(WindowHandle window, FrameCallback on_frame, ClosedCallback on_closed,
                                     std::unique_ptr<WindowCapture>* capture) = 0;

    // False when the cursor cannot be read at all.
    virtual bool GetCursorInfo(CursorInfo* info) = 0;
    // The picture of the cursor with that handle; false when it is no longer the current one.
    virtual bool GetCursorImage(CursorHandle cursor, CursorImage* image) = 0;
    virtual Buttons GetButtons() = 0;
};

// The process's backend, made on first use from FK_DISPLAY; never null.
FKDISPLAY_API Display& display();

// The monitor with that handle among Monitors(), or false.
FKDISPLAY_API bool FindMonitor(MonitorHandle handle, Monitor* monitor);

}  // namespace fkdisplay

#endif  // PLATFORM_DISPLAY_DISPLAY_H
