// The backends behind display(), one file each.
#ifndef PLATFORM_DISPLAY_BACKENDS_H
#define PLATFORM_DISPLAY_BACKENDS_H

#include <memory>

#include "display/display.h"

namespace fkdisplay {

// The process's one synthetic backend, which display-synthetic.h scripts; made on first use and kept
// until exit, since its frame thread may still be delivering when static objects go.
Display& SyntheticBackend();
// An X11 backend on the display in DISPLAY. When that display does not open: null, or with
// `even_without_display` a backend that finds no monitor, window or cursor.
std::unique_ptr<Display> MakeX11Backend(bool even_without_display);

// Copies the part of `from` that lies inside `area` into `to`, which covers `to_area`; both areas
// are on the same plane (the virtual screen). The unused byte of every copied pixel becomes 255.
void Blit(const Image& from, const Rect& area, Image* to, const Rect& to_area);
// The overlap of two rectangles (empty when they do not meet).
Rect Intersect(const Rect& a, const Rect& b);
inline bool Empty(const Rect& r) {
    return r.width <= 0 || r.height <= 0;
}

}  // namespace fkdisplay

#endif  // PLATFORM_DISPLAY_BACKENDS_H
