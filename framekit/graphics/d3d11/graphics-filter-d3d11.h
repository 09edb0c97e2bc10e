// GraphicsFilterD3D11: runs one named device pipeline over a texture into an output texture of
// the same size, with the host's constant bytes at pixel slot 0.
#ifndef FRAMEKIT_GRAPHICS_D3D11_GRAPHICS_FILTER_D3D11_H
#define FRAMEKIT_GRAPHICS_D3D11_GRAPHICS_FILTER_D3D11_H

#include <memory>
#include <string>

#include "graphics/d3d11/bindable/object-d3d11.h"
#include "graphics/d3d11/bindable/render-target-d3d11.h"
#include "graphics/graphics-item.h"

class GraphicsTextureD3D11;

class GraphicsFilterD3D11 : public GraphicsFilter, public DrawableObjectD3D11 {
public:
    GraphicsFilterD3D11(GraphicsDeviceD3D11* device, std::string name);
    ~GraphicsFilterD3D11() override;

    // The output (no reference for the caller); null for an input that is not a device texture.
    GraphicsTexture* apply(GraphicsTexture* input) override;
    fkmath::Matrix transform() override;

private:
    void draw_with_constants();

    std::string name_;
    GraphicsTextureD3D11* output_ = nullptr;
    std::unique_ptr<RenderTargetD3D11> target_;
};

#endif  // FRAMEKIT_GRAPHICS_D3D11_GRAPHICS_FILTER_D3D11_H
