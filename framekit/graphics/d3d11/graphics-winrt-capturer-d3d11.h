// GraphicsWinrtCapturerD3D11: one window captured whole through the display layer's window
// capture (the stand-in for Windows Graphics Capture). The backend's frame thread hands every
// new picture to the frame handler, which keeps it as the last frame; get_last_frame gives the
// host a copy of its own.
//
// As with the platform's frame pool, pictures arrive on surfaces of the pool's size: after a
// resize, pictures keep the old size until the handler has recreated the pool at the new one.
#ifndef FRAMEKIT_GRAPHICS_D3D11_GRAPHICS_WINRT_CAPTURER_D3D11_H
#define FRAMEKIT_GRAPHICS_D3D11_GRAPHICS_WINRT_CAPTURER_D3D11_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "display/display.h"
#include "graphics/d3d11/bindable/object-d3d11.h"
#include "graphics/graphics-item.h"

class GraphicsWinrtCapturerD3D11 : public GraphicsWinrtCapturer, public ObjectD3D11 {
public:
    // No platform call yet: the capture is set up at the first get_last_frame.
    GraphicsWinrtCapturerD3D11(GraphicsDeviceD3D11* device, fkdisplay::WindowHandle target);
    ~GraphicsWinrtCapturerD3D11() override;

    // A new texture with a copy of the latest picture, or null (none yet, or no capture).
    GraphicsTexture* get_last_frame() override;
    // Stops the capture and gives up every device object; later calls give null.
    void detach_device() override;

    // Whether whole-window capture exists here at all.
    static bool IsSupported();

    // How often the frame pool was made again for a new window size.
    int pool_recreations() const { return pool_recreations_.load(); }

private:
    // Runs once; failures are logged and leave the capturer without a capture.
    void set_up();
    // The backend's frame thread, with each new picture of the whole window.
    void on_frame(const fkdisplay::Image& picture);

    const fkdisplay::WindowHandle target_;
    bool initialised_ = false;
    std::atomic<bool> detached_{false};
    std::unique_ptr<fkdisplay::WindowCapture> capture_;
    // The size the frame pool was made for; written by the frame thread.
    int32_t item_width_ = 0;
    int32_t item_height_ = 0;
    swgfx::Ref<swgfx::Texture2D> last_frame_;
    uint32_t last_width_ = 0;
    uint32_t last_height_ = 0;
    GraphicsMutex capturer_lock_;
    std::atomic<int> pool_recreations_{0};
};

#endif  // FRAMEKIT_GRAPHICS_D3D11_GRAPHICS_WINRT_CAPTURER_D3D11_H
