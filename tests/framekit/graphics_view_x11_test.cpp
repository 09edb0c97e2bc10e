// A view on a real X window (run under Xvfb): presenting puts the front buffer into the window,
// and a resize is taken over at the next render. A display that cannot be opened makes view
// creation fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "graphics/d3d11/graphics-view-d3d11.h"
#include "graphics/graphics-exception.h"
#include "graphics_fixture.h"

// After the engine's and GoogleTest's headers: Xlib defines macros such as None and Bool.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fktest {
namespace {

// The window's pixels as R, G, B, 255 rows.
std::vector<uint8_t> WindowPixels(Display* display, Window window, uint32_t w, uint32_t h) {
    // If the image cannot be read, the result is empty, and the caller's comparison then fails.
    XImage* image = XGetImage(display, window, 0, 0, w, h, AllPlanes, ZPixmap);
    std::vector<uint8_t> out;
    if (!image)
        return out;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const unsigned long p = XGetPixel(image, int(x), int(y));
            // The shifts take red from bits 16 to 23, green from bits 8 to 15 and blue from bits 0
            // to 7 of each pixel.
            out.push_back(uint8_t((p & image->red_mask) >> 16));
            out.push_back(uint8_t((p & image->green_mask) >> 8));
            out.push_back(uint8_t(p & image->blue_mask));
            out.push_back(255);
        }
    XDestroyImage(image);
    return out;
}

// Keeps only w * 4 bytes of each front-buffer row, dropping whatever lies beyond them up to pitch,
// so the result is laid out like WindowPixels' rows.
std::vector<uint8_t> Packed(const std::vector<uint8_t>& front, uint32_t pitch, uint32_t w, uint32_t h) {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < h; ++y)
        out.insert(out.end(), front.begin() + size_t(y) * pitch, front.begin() + size_t(y) * pitch + size_t(w) * 4);
    return out;
}

class ViewX11Test : public GraphicsTest {};

TEST_F(ViewX11Test, PresentsIntoTheWindowAndFollowsAResize) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "runs under Xvfb";
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 40, 20, 0, 0, 0);
    // Waits for MapNotify so the window is mapped before anything is presented into it or read
    // back from it.
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    XEvent event;
    do
        XWindowEvent(display, window, StructureNotifyMask, &event);
    while (event.type != MapNotify);

    // The X window id is passed as a pointer-sized handle.
    Held<GraphicsView> view(dev().create_view(reinterpret_cast<void*>(uintptr_t(window)), 40, 20, 0, 0));
    auto* d3d_view = static_cast<GraphicsViewD3D11*>(view.get());
    Held<GraphicsScene> scene(dev().create_scene(20, 20, 0));
    Held<GraphicsTexItem> item(dev().create_tex_item(20, 20));
    std::vector<uint8_t> pixels(20 * 20 * 4);
    // The colours vary from pixel to pixel, so a shifted or misordered pixel shows up as a
    // difference. Alpha is 255 to match what WindowPixels reports.
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = uint8_t(i % 251);
        pixels[i + 1] = uint8_t(i / 7 % 256);
        pixels[i + 2] = 90;
        pixels[i + 3] = 255;
    }
    item->set_pixel(pixels.data(), 80);
    scene->add_item(item.get());
    view->set_scene(scene.get());
    view->render(1, false);
    uint32_t pitch = 0;
    std::vector<uint8_t> front = d3d_view->swap_chain()->ReadFront(&pitch);
    EXPECT_EQ(WindowPixels(display, window, 40, 20), Packed(front, pitch, 40, 20));

    // The X window is resized and the server synced before the view takes the new size, so the
    // next present goes into a window that is already 20 x 40.
    XResizeWindow(display, window, 20, 40);
    XSync(display, False);
    view->resize(20, 40);
    view->render(2, false);
    front = d3d_view->swap_chain()->ReadFront(&pitch);
    // The front buffer now has 40 rows of pitch bytes each.
    ASSERT_EQ(front.size(), size_t(pitch) * 40);
    EXPECT_EQ(WindowPixels(display, window, 20, 40), Packed(front, pitch, 20, 40));

    dev().destroy_view(view.get());
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}

TEST_F(ViewX11Test, ADisplayThatCannotBeOpenedFailsTheView) {
    // DISPLAY is copied before it is overwritten, because the pointer getenv returns may not
    // survive setenv.
    const char* old = getenv("DISPLAY");
    const std::string saved = old ? old : "";
    setenv("DISPLAY", ":65000", 1);
    // No window is created here; the handle is never reached, because opening the display already
    // fails.
    EXPECT_THROW(dev().create_view(reinterpret_cast<void*>(uintptr_t(0x1234)), 40, 20, 0, 0), HrException);
    // DISPLAY is restored or removed so that later tests see the environment as it was.
    if (old)
        setenv("DISPLAY", saved.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

}  // namespace
}  // namespace fktest
