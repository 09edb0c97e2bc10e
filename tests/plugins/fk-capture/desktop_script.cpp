// A module the plain-C capture host loads by path: it lays out the synthetic desktop through the
// display layer's script, which speaks C++, and exports plain-C entries the host can call. It
// shares the process's display layer with the engine and the plug-in.
#include "display/display-synthetic.h"

namespace synth = fkdisplay::synthetic;

extern "C" {

// The first monitor filled with `bgrx`, and a `size` x `size` cursor of opaque `argb` with its
// hotspot at its top-left corner, shown at (x, y).
__attribute__((visibility("default"))) void fk_test_desktop_paint(unsigned int bgrx, int x, int y, int size,
                                                                  unsigned int argb) {
    synth::FillMonitor(0x10001, bgrx);
    fkdisplay::CursorImage image;
    image.kind = fkdisplay::CursorKind::kArgb;
    image.width = image.height = size;
    image.color.assign(static_cast<size_t>(size) * size, argb);
    synth::SetCursorPosition(x, y);
    synth::SetCursor(0x777, image);
}

}  // extern "C"
