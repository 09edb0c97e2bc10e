/*
 * Compiles a pixel shader with entry point main for profile ps_4_0, from a file or from text in
 * memory, and makes a device shader from the bytecode. Both constructors pass the compile result,
 * bytecode and error blob to Create, which throws before any device call when compilation failed.
 * Bind sets the shader on the pixel stage.
 */
#include "graphics/d3d11/bindable/pixel-shader-d3d11.h"

#include "graphics/graphics-exception.h"

// Each compilation keeps its own message blob and the exception copies the text, so no buffer
// is shared between compilations.
PixelShaderD3D11::PixelShaderD3D11(GraphicsDeviceD3D11* device, const std::wstring& path)
    : BindableObjectD3D11(device) {
    swgfx::Ref<swgfx::Blob> code, errors;
    swgfx::HRESULT hr = swgfx::CompileFromFile(path.c_str(), "main", "ps_4_0", code.put(), errors.put());
    Create(hr, code.get(), errors.get());
}

PixelShaderD3D11::PixelShaderD3D11(GraphicsDeviceD3D11* device, const std::string& text) : BindableObjectD3D11(device) {
    swgfx::Ref<swgfx::Blob> code, errors;
    swgfx::HRESULT hr = swgfx::Compile(text.data(), text.size(), "main", "ps_4_0", code.put(), errors.put());
    Create(hr, code.get(), errors.get());
}

void PixelShaderD3D11::Create(swgfx::HRESULT compiled, swgfx::Blob* code, swgfx::Blob* errors) {
    if (compiled < 0) {
        // A negative HRESULT is a failure; with no error blob, a null message of length 0 is
        // passed.
        throw FK_SHADER_EXCEPTION(compiled, errors ? static_cast<const char*>(errors->GetBufferPointer()) : nullptr,
                                  errors ? errors->GetBufferSize() : 0);
    }
    FK_THROW_IF_FAILED(device()->CreatePixelShader(code->GetBufferPointer(), code->GetBufferSize(), shader_.put()));
}

void PixelShaderD3D11::Bind() {
    context()->PSSetShader(shader_.get());
}
