// GraphicsSceneD3D11: a scene rendered into a texture on the device. When an output runs, every
// rendered frame is read back (as RGBA, or converted to NV12 on the device) and queued for the
// output thread.
#ifndef FRAMEKIT_GRAPHICS_D3D11_GRAPHICS_SCENE_D3D11_H
#define FRAMEKIT_GRAPHICS_D3D11_GRAPHICS_SCENE_D3D11_H

#include <memory>

#include "graphics/d3d11/bindable/object-d3d11.h"
#include "graphics/d3d11/bindable/render-target-d3d11.h"
#include "graphics/graphics-scene.h"

class GraphicsTextureD3D11;
class GraphicsTexItemD3D11;

class GraphicsSceneD3D11 : public GraphicsScene, public ObjectD3D11 {
public:
    // Tries 4 samples per pixel (with multisample) down to 1; throws std::runtime_error when
    // not even one works.
    GraphicsSceneD3D11(GraphicsDeviceD3D11* device, uint32_t width, uint32_t height, bool multisample);
    ~GraphicsSceneD3D11() override;

    void tick(uint64_t frame) override;
    void render(uint64_t frame) override;
    GraphicsTexture* render_target() override;

    int64_t pts() const { return pts_; }

private:
    void read_output(swgfx::Texture2D* picture);
    void read_nv12(swgfx::Texture2D* picture);
    void read_rgba(swgfx::Texture2D* picture);
    fkmath::Matrix projection() const;

    uint64_t last_rendered_ = ~0ull;
    GraphicsTextureD3D11* render_texture_ = nullptr;
    std::unique_ptr<RenderTargetD3D11> render_target_;
    std::unique_ptr<RenderTargetD3D11> resolve_target_;
    GraphicsTexItemD3D11* resolve_item_ = nullptr;
    GraphicsTextureD3D11* resolve_texture_ = nullptr;
    GraphicsTextureD3D11* nv12_source_ = nullptr;
    std::unique_ptr<RenderTargetD3D11> y_target_;
    std::unique_ptr<RenderTargetD3D11> uv_target_;
    // The read-back copies of the RGBA picture and of the two NV12 planes, kept between frames.
    swgfx::Ref<swgfx::Texture2D> rgba_staging_;
    swgfx::Ref<swgfx::Texture2D> y_staging_;
    swgfx::Ref<swgfx::Texture2D> uv_staging_;
    int64_t pts_ = 0;
};

#endif  // FRAMEKIT_GRAPHICS_D3D11_GRAPHICS_SCENE_D3D11_H
