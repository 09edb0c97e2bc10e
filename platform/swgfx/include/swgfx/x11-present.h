// Puts a swap chain's front buffer into an X11 window (the swap chain's window side on Linux).
#ifndef PLATFORM_SWGFX_X11_PRESENT_H
#define PLATFORM_SWGFX_X11_PRESENT_H

#include <cstdint>

#include "swgfx/swgfx.h"

namespace swgfx {

class WindowPresenter {
public:
    // Null when the display cannot be opened, the id names no window, or the window is not a
    // 24/32-bit true-colour window; *result then says which and LastReason() tells why.
    static WindowPresenter* Open(void* window, HRESULT* result = nullptr);
    // The calling thread's last reason for a failed Open or Put.
    static const char* LastReason();
    ~WindowPresenter();
    WindowPresenter(const WindowPresenter&) = delete;
    WindowPresenter& operator=(const WindowPresenter&) = delete;

    // R8G8B8A8 rows into the window's top-left corner; false once the window is gone (the
    // presenter then puts nothing more).
    bool Put(const uint8_t* rgba, uint32_t pitch, uint32_t width, uint32_t height);

private:
    WindowPresenter();
    struct Impl;
    Impl* impl_;
};

}  // namespace swgfx

#endif  // PLATFORM_SWGFX_X11_PRESENT_H
