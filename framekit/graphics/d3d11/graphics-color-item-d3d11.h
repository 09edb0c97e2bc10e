// GraphicsColorItemD3D11: a rectangle filled with one colour (borders, handles, base lines and
// selection rectangles). Its z value plays no part: it is drawn at depth 0.
#ifndef FRAMEKIT_GRAPHICS_D3D11_GRAPHICS_COLOR_ITEM_D3D11_H
#define FRAMEKIT_GRAPHICS_D3D11_GRAPHICS_COLOR_ITEM_D3D11_H

#include "graphics/d3d11/bindable/constant-buffer-d3d11.h"
#include "graphics/d3d11/bindable/object-d3d11.h"
#include "graphics/graphics-item.h"

class GraphicsColorItemD3D11 : public GraphicsColorItem, public DrawableObjectD3D11 {
public:
    struct Colour {
        float r, g, b, a;
    };

    explicit GraphicsColorItemD3D11(GraphicsDeviceD3D11* device);

    void draw() override;
    fkmath::Matrix transform() override;

private:
    PixelConstantBuffer<Colour>* constants_ = nullptr;
};

#endif  // FRAMEKIT_GRAPHICS_D3D11_GRAPHICS_COLOR_ITEM_D3D11_H
