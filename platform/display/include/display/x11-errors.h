// X protocol errors on the platform layers' own X connections (the display backend's, the swap
// chain's window presenter's) as answers, not as the end of the process.
//
// Xlib keeps one error handler per process and its default one ends the process, yet an error
// here only says something about the host's windows (an id that names nothing, a window
// destroyed while it is still drawn in). The handler below records the first error of each
// watched connection for that connection; errors on every other connection go to the handler
// that was installed before this one, so a host's own handling is kept. Any thread.
#ifndef PLATFORM_DISPLAY_X11_ERRORS_H
#define PLATFORM_DISPLAY_X11_ERRORS_H

#include "display/display.h"

struct _XDisplay;  // Xlib's Display, which the layer's own Display hides in its namespace

namespace fkdisplay {
namespace x11 {

// Puts the handler in first again: a handler installed since is then the one chained to.
FKDISPLAY_API void InstallErrorHandler();
// From now on errors on the connection are recorded for it (the handler is put in first too).
FKDISPLAY_API void WatchErrors(_XDisplay* connection);
// Ends the watch, also after XCloseDisplay: when a connection opened since has the same address,
// its own watch goes on.
FKDISPLAY_API void UnwatchErrors(_XDisplay* connection);
// The first error code recorded for the connection since the last TakeError (0 when none).
// The answers to the requests sent so far are in only after an XSync.
FKDISPLAY_API int RecordedError(_XDisplay* connection);
// The same, and the record starts afresh.
FKDISPLAY_API int TakeError(_XDisplay* connection);

}  // namespace x11
}  // namespace fkdisplay

#endif  // PLATFORM_DISPLAY_X11_ERRORS_H
