/*
 * Declares the pixel-shader bindable: two constructors compile from a path or from text, both
 * finish through the private Create, and the resulting shader is kept for Bind.
 */
#ifndef FRAMEKIT_GRAPHICS_D3D11_BINDABLE_PIXEL_SHADER_D3D11_H
#define FRAMEKIT_GRAPHICS_D3D11_BINDABLE_PIXEL_SHADER_D3D11_H

#include "graphics/d3d11/bindable/object-d3d11.h"

class PixelShaderD3D11 : public BindableObjectD3D11 {
public:
    // Compiles the file; a failure throws ShaderException with the compiler's message.
    PixelShaderD3D11(GraphicsDeviceD3D11* device, const std::wstring& path);
    // Compiles shader text held in memory, with the same failures as the file constructor.
    PixelShaderD3D11(GraphicsDeviceD3D11* device, const std::string& text);

    void Bind() override;

private:
    void Create(swgfx::HRESULT compiled, swgfx::Blob* code, swgfx::Blob* errors);

    swgfx::Ref<swgfx::PixelShader> shader_;
};

#endif  // FRAMEKIT_GRAPHICS_D3D11_BINDABLE_PIXEL_SHADER_D3D11_H
