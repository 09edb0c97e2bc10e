/*
 * Compiles a vertex shader (entry main, profile vs_4_0) from a file or text into bytecode_, then
 * creates the device shader from it. The bytecode is kept so input layouts can be made against it.
 */
#include "graphics/d3d11/bindable/vertex-shader-d3d11.h"

#include "graphics/graphics-exception.h"

VertextShaderD3D11::VertextShaderD3D11(GraphicsDeviceD3D11* device, const std::wstring& path)
    : BindableObjectD3D11(device) {
    // The error blob is released when the constructor returns, so the compiler's message is
    // dropped.
    swgfx::Ref<swgfx::Blob> errors;
    Create(swgfx::CompileFromFile(path.c_str(), "main", "vs_4_0", bytecode_.put(), errors.put()));
}

VertextShaderD3D11::VertextShaderD3D11(GraphicsDeviceD3D11* device, const std::string& text)
    : BindableObjectD3D11(device) {
    swgfx::Ref<swgfx::Blob> errors;
    Create(swgfx::Compile(text.data(), text.size(), "main", "vs_4_0", bytecode_.put(), errors.put()));
}

void VertextShaderD3D11::Create(swgfx::HRESULT compiled) {
    FK_THROW_IF_FAILED(compiled);
    FK_THROW_IF_FAILED(
        device()->CreateVertexShader(bytecode_->GetBufferPointer(), bytecode_->GetBufferSize(), shader_.put()));
}

void VertextShaderD3D11::Bind() {
    context()->VSSetShader(shader_.get());
}
