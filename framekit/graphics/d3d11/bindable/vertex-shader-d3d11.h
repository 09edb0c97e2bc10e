#ifndef FRAMEKIT_GRAPHICS_D3D11_BINDABLE_VERTEX_SHADER_D3D11_H
#define FRAMEKIT_GRAPHICS_D3D11_BINDABLE_VERTEX_SHADER_D3D11_H

#include "graphics/d3d11/bindable/object-d3d11.h"

class VertextShaderD3D11 : public BindableObjectD3D11 {
public:
    // Compiles the file; a failure throws HrException (the compiler's message is not kept).
    VertextShaderD3D11(GraphicsDeviceD3D11* device, const std::wstring& path);
    // From shader text in memory, with the same failures.
    VertextShaderD3D11(GraphicsDeviceD3D11* device, const std::string& text);

    void Bind() override;
    // Input layouts are made from it for as long as the shader lives.
    swgfx::Blob* bytecode() const { return bytecode_.get(); }

private:
    void Create(swgfx::HRESULT compiled);

    swgfx::Ref<swgfx::Blob> bytecode_;
    swgfx::Ref<swgfx::VertexShader> shader_;
};

#endif  // FRAMEKIT_GRAPHICS_D3D11_BINDABLE_VERTEX_SHADER_D3D11_H
