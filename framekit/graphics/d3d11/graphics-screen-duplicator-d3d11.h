// GraphicsScreenDuplicatorD3D11: one monitor's desktop through DXGI output duplication. The
// duplication is opened at construction and again at a capture after it was lost; every new
// desktop picture is copied into a texture of its own.
#ifndef FRAMEKIT_GRAPHICS_D3D11_GRAPHICS_SCREEN_DUPLICATOR_D3D11_H
#define FRAMEKIT_GRAPHICS_D3D11_GRAPHICS_SCREEN_DUPLICATOR_D3D11_H

#include "graphics/d3d11/bindable/object-d3d11.h"
#include "graphics/graphics-screen-duplicator.h"

class GraphicsScreenDuplicatorD3D11 : public GraphicsScreenDuplicator, public ObjectD3D11 {
public:
    // Never fails for want of a duplication: without one, the next capture tries again.
    GraphicsScreenDuplicatorD3D11(GraphicsDeviceD3D11* device, swgfx::MonitorHandle monitor);
    ~GraphicsScreenDuplicatorD3D11() override;

    // Runs on the render thread (a plug-in's tick). A picture, or null for "no change", a lost
    // duplication (reopened at the next call) or one that cannot be opened (*failure set).
    GraphicsTexture* capture(int* failure) override;

    // Whether the output showing the monitor is in the HDR colour space; false for a handle of
    // no monitor.
    static bool CheckMonitorHdr(swgfx::MonitorHandle monitor);

private:
    // Finds the adapter's output of the monitor and duplicates it; the last platform result.
    swgfx::HRESULT open();

    swgfx::MonitorHandle monitor_;
    swgfx::Ref<swgfx::OutputDuplication> duplication_;
};

#endif  // FRAMEKIT_GRAPHICS_D3D11_GRAPHICS_SCREEN_DUPLICATOR_D3D11_H
