// GraphicsViewD3D11: a view presenting through a swap chain. On Linux the window handle is an X11
// window id; a null handle makes a headless view whose swap chain keeps only the readable front
// buffer.
#ifndef FRAMEKIT_GRAPHICS_D3D11_GRAPHICS_VIEW_D3D11_H
#define FRAMEKIT_GRAPHICS_D3D11_GRAPHICS_VIEW_D3D11_H

#include <memory>

#include "graphics/d3d11/bindable/object-d3d11.h"
#include "graphics/d3d11/bindable/render-target-d3d11.h"
#include "graphics/graphics-view.h"

class GraphicsTextureD3D11;
class GraphicsTexItemD3D11;

class GraphicsViewD3D11 : public GraphicsView, public ObjectD3D11 {
public:
    // Throws HrException when no swap chain can be made, even with one sample.
    GraphicsViewD3D11(GraphicsDeviceD3D11* device, void* window, uint32_t width, uint32_t height, uint32_t margin,
                      uint32_t multisample);
    ~GraphicsViewD3D11() override;

    void render(uint64_t frame, bool job_flag) override;
    void detach_device() override;

    swgfx::SwapChain* swap_chain() const { return swap_chain_.get(); }
    uint32_t sample_count() const { return sample_count_; }

private:
    swgfx::Ref<swgfx::SwapChain> swap_chain_;
    std::unique_ptr<RenderTargetD3D11> target_;
    GraphicsTextureD3D11* copy_ = nullptr;
    GraphicsTexItemD3D11* scene_item_ = nullptr;
    uint32_t sample_count_ = 1;
    bool detached_ = false;
    // The window went away: the view draws nothing more (said once in the log).
    bool window_lost_ = false;
};

#endif  // FRAMEKIT_GRAPHICS_D3D11_GRAPHICS_VIEW_D3D11_H
