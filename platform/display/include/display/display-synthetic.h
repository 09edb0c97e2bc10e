// The synthetic backend's script: tests lay out monitors, windows and the cursor, change their
// pictures, and make duplications lose access or refuse to open, while the engine captures.
// Every function may be called from any thread. The script acts on the synthetic backend of the
// process, which is the one display() returns when FK_DISPLAY=synthetic (or when no X display
// opens).
//
// The desktop: each monitor has its own picture (black unless set); visible windows lie on top of
// the monitors in the order they were added (the last one added on top). Grabs of the desktop and
// duplications see that composition; a client-area grab and a window capture see the window's own
// picture whatever covers it.
#ifndef PLATFORM_DISPLAY_SYNTHETIC_H
#define PLATFORM_DISPLAY_SYNTHETIC_H

#include <cstdint>
#include <string>

#include "display/display.h"

namespace fkdisplay {
namespace synthetic {

// Removes every monitor, window and cursor (open duplications lose access, window captures are
// told their window closed), lets frames flow, turns whole-window capture on, and puts back the
// one monitor a fresh process has:
//   handle 0x10001, "\\.\DISPLAY1", interface "synthetic-monitor-1", 0,0 1920x1080, SDR, black.
FKDISPLAY_API void Reset();

struct MonitorSpec {
    MonitorHandle handle = 0;  // not 0
    std::string device_name;
    std::string interface_name;
    Rect rect;
    int32_t mode_width = 0;  // 0: the rectangle's size
    int32_t mode_height = 0;
    bool hdr = false;
    uint32_t fill = 0;  // the picture's colour until one is set (0xXXRRGGBB)
};
// Adds or replaces a monitor (a replaced one's open duplications lose access).
FKDISPLAY_API void AddMonitor(const MonitorSpec& spec);
// Its open duplications lose access; the handle is found no more.
FKDISPLAY_API void RemoveMonitor(MonitorHandle handle);
FKDISPLAY_API void RemoveAllMonitors();
FKDISPLAY_API void SetMonitorHdr(MonitorHandle handle, bool hdr);
// The monitor's picture; it must have the monitor's size (else false, and nothing changes).
// Counts as a change.
FKDISPLAY_API bool SetMonitorPicture(MonitorHandle handle, const Image& picture);
FKDISPLAY_API void FillMonitor(MonitorHandle handle, uint32_t bgrx);
// A change with the same pixels: duplications deliver the picture again.
FKDISPLAY_API void Touch(MonitorHandle handle);
// While set, OpenDuplication of the monitor answers kUnsupported.
FKDISPLAY_API void SetDuplicationUnsupported(MonitorHandle handle, bool unsupported);
// Access loss: the monitor's open duplications answer kAccessLost from their next Acquire on; a
// new duplication opens and works at once.
FKDISPLAY_API void LoseAccess(MonitorHandle handle);
// A lasting loss (a secure desktop): while set, open duplications answer kAccessLost and
// OpenDuplication answers kAccessLost too; clearing it is the access's return.
FKDISPLAY_API void SetAccessDenied(MonitorHandle handle, bool denied);
// Duplications opened on the monitor since it was added, and Acquire calls that gave a picture.
FKDISPLAY_API int DuplicationsOpened(MonitorHandle handle);
FKDISPLAY_API int PicturesDelivered(MonitorHandle handle);

struct WindowSpec {
    WindowHandle handle = 0;  // not 0
    Rect window;              // the whole window on the virtual screen
    Rect client;              // the client area on the virtual screen, inside `window`
    bool visible = true;
    uint32_t fill = 0;  // the picture's colour until one is set
};
// Adds or replaces a window; its picture is window-sized, filled with `fill`.
FKDISPLAY_API void AddWindow(const WindowSpec& spec);
// The whole window's picture; it must have the window rectangle's size (else false, and nothing
// changes). Window captures on the window get it as a new frame.
FKDISPLAY_API bool SetWindowPicture(WindowHandle handle, const Image& picture);
FKDISPLAY_API void FillWindow(WindowHandle handle, uint32_t bgrx);
// Fills only the client area.
FKDISPLAY_API void FillClient(WindowHandle handle, uint32_t bgrx);
FKDISPLAY_API void SetWindowVisible(WindowHandle handle, bool visible);
// Moves and resizes: the picture keeps its top-left pixels, new parts take the window's fill.
// Window captures get a frame of the new size.
FKDISPLAY_API void MoveWindow(WindowHandle handle, const Rect& window, const Rect& client);
// Destroys the window: it exists no more and window captures on it are told it closed.
FKDISPLAY_API void CloseWindow(WindowHandle handle);
FKDISPLAY_API void SetWholeWindowCaptureSupported(bool supported);
// While held, frames for window captures (the first picture on opening included) wait in the
// frame thread's queue; releasing lets them go in order.
FKDISPLAY_API void HoldFrames(bool hold);
// Waits until the frame thread has delivered every frame queued so far (not while held).
FKDISPLAY_API void WaitFramesDelivered();
// Window captures open on the window right now.
FKDISPLAY_API int OpenWindowCaptures(WindowHandle handle);

// Shows a cursor with that picture at the current position; the handle is what GetCursorInfo
// reports (a new picture needs a new handle, as on the platform).
FKDISPLAY_API void SetCursor(CursorHandle handle, const CursorImage& image);
FKDISPLAY_API void HideCursor();
FKDISPLAY_API void SetCursorPosition(int32_t x, int32_t y);
// While set, GetCursorInfo fails.
FKDISPLAY_API void SetCursorUnreadable(bool unreadable);
FKDISPLAY_API void SetButtons(bool left, bool right);

}  // namespace synthetic
}  // namespace fkdisplay

#endif  // PLATFORM_DISPLAY_SYNTHETIC_H
