// Puts a swap chain's front buffer into an X11 window (the swap chain's window side on Linux).
#ifndef PLATFORM_SWGFX_X11_PRESENT_H
#define PLATFORM_SWGFX_X11_PRESENT_H

#include <cstdint>

namespace swgfx {

class WindowPresenter {
public:
    // Null when the display cannot be opened or the window is not a 24/32-bit true-colour window.
    static WindowPresenter* Open(void* window);
    ~WindowPresenter();
    WindowPresenter(const WindowPresenter&) = delete;
    WindowPresenter& operator=(const WindowPresenter&) = delete;

    // R8G8B8A8 rows into the window's top-left corner.
    void Put(const uint8_t* rgba, uint32_t pitch, uint32_t width, uint32_t height);

private:
    WindowPresenter();
    struct Impl;
    Impl* impl_;
};

}  // namespace swgfx

#endif  // PLATFORM_SWGFX_X11_PRESENT_H
