// The unit square from -0.5 to 0.5 that every item and filter draws, scaled by its transform:
// two triangles over the 16-bit indices 0, 1, 2, 0, 2, 3.
#ifndef FRAMEKIT_GRAPHICS_D3D11_BINDABLE_UNIT_QUAD_D3D11_H
#define FRAMEKIT_GRAPHICS_D3D11_BINDABLE_UNIT_QUAD_D3D11_H

#include "graphics/d3d11/bindable/object-d3d11.h"

// The quad's geometry and state, in the order the drawables add them: vertex buffer, index
// buffer, the drawable's transform, triangle-list topology and the sampler. Textured quads
// carry (u, v) with v = 0 on the lower edge; plain ones only positions.
void AddUnitQuad(DrawableObjectD3D11& drawable, GraphicsDeviceD3D11* device, bool textured);

#endif  // FRAMEKIT_GRAPHICS_D3D11_BINDABLE_UNIT_QUAD_D3D11_H
