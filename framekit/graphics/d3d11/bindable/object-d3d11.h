// The bases every Direct3D 11 object of the engine is built on: ObjectD3D11 gives an object its
// device, a BindableObjectD3D11 is one piece of pipeline state that sets itself on the context,
// and a DrawableObjectD3D11 owns a list of bindables and draws them with its index buffer.
#ifndef FRAMEKIT_GRAPHICS_D3D11_BINDABLE_OBJECT_D3D11_H
#define FRAMEKIT_GRAPHICS_D3D11_BINDABLE_OBJECT_D3D11_H

#include <memory>
#include <string>
#include <vector>

#include "graphics/fk-matrix.h"
#include "swgfx/swgfx.h"

class GraphicsDeviceD3D11;

class ObjectD3D11 {
public:
    // Every object holds its device: a host may release what it still has after destroying the
    // device, and that release must find the device's lock and context where they were.
    explicit ObjectD3D11(GraphicsDeviceD3D11* device);
    virtual ~ObjectD3D11();
    ObjectD3D11(const ObjectD3D11&) = delete;
    ObjectD3D11& operator=(const ObjectD3D11&) = delete;

    GraphicsDeviceD3D11* graphics_device() const { return device_; }
    swgfx::Device* device() const;
    swgfx::DeviceContext* context() const;
    swgfx::Factory* factory() const;
    swgfx::Adapter* adapter() const;

    bool bind_pipeline(const std::string& name) const;
    // The calling thread's transform stack on the device.
    void push_transform(const fkmath::Matrix& matrix) const;
    void pop_transform() const;
    fkmath::Matrix top_transform() const;

private:
    GraphicsDeviceD3D11* device_;
};

// Keeps the calling thread's bound pipeline state for one scope and puts it back at the end:
// textures and filters draw their own passes, possibly from inside a scene's pass on the same
// thread (a render callback), and must leave that pass's target and state as they found them.
class ContextStateGuard {
public:
    explicit ContextStateGuard(swgfx::DeviceContext* context) : context_(context), saved_(context->SaveState()) {}
    ~ContextStateGuard() { context_->RestoreState(saved_); }
    ContextStateGuard(const ContextStateGuard&) = delete;
    ContextStateGuard& operator=(const ContextStateGuard&) = delete;

private:
    swgfx::DeviceContext* context_;
    swgfx::DeviceContext::State* saved_;
};

class BindableObjectD3D11 : public ObjectD3D11 {
public:
    using ObjectD3D11::ObjectD3D11;
    virtual void Bind() = 0;
};

class IndexBufferD3D11;

class DrawableObjectD3D11 : public ObjectD3D11 {
public:
    using ObjectD3D11::ObjectD3D11;
    // Destroys the bindables under the device lock.
    ~DrawableObjectD3D11() override;

    virtual fkmath::Matrix transform() = 0;

    void add_bindable(std::unique_ptr<BindableObjectD3D11> bindable);
    void add_index_buffer(std::unique_ptr<IndexBufferD3D11> index_buffer);
    // Binds every bindable in the order added, then draws the index buffer's triangles.
    void draw_bindables();

private:
    IndexBufferD3D11* index_buffer_ = nullptr;
    std::vector<std::unique_ptr<BindableObjectD3D11>> bindables_;
};

#endif  // FRAMEKIT_GRAPHICS_D3D11_BINDABLE_OBJECT_D3D11_H
