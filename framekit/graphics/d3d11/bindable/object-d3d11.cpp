/*
 * Implements the Direct3D 11 bases. ObjectD3D11 holds a reference on its device for its whole life
 * and forwards device, context, factory, adapter, pipeline and transform-stack calls to it.
 * DrawableObjectD3D11 owns its bindables and draws them. The forwarding accessors dereference the
 * device, so they need an object built with one.
 */
#include "graphics/d3d11/bindable/object-d3d11.h"

#include "graphics/d3d11/bindable/index-buffer-d3d11.h"
#include "graphics/d3d11/graphics-device-d3d11.h"

ObjectD3D11::ObjectD3D11(GraphicsDeviceD3D11* device) : device_(device) {
    if (device_)
        device_->hold();
}

ObjectD3D11::~ObjectD3D11() {
    if (device_)
        GraphicsDevice::drop(device_);
}

swgfx::Device* ObjectD3D11::device() const {
    return device_->d3d_device();
}
swgfx::DeviceContext* ObjectD3D11::context() const {
    return device_->d3d_context();
}
swgfx::Factory* ObjectD3D11::factory() const {
    return device_->dxgi_factory();
}
swgfx::Adapter* ObjectD3D11::adapter() const {
    return device_->dxgi_adapter();
}
bool ObjectD3D11::bind_pipeline(const std::string& name) const {
    return device_->bind_pipeline(name);
}
void ObjectD3D11::push_transform(const fkmath::Matrix& matrix) const {
    device_->push_transform(matrix);
}
void ObjectD3D11::pop_transform() const {
    device_->pop_transform();
}
fkmath::Matrix ObjectD3D11::top_transform() const {
    return device_->top_transform();
}

DrawableObjectD3D11::~DrawableObjectD3D11() {
    // Clearing here runs each bindable's destructor while the lock is held and before ~ObjectD3D11
    // drops this object's device reference, so the device outlives the lock.
    ScopedLock<GraphicsDeviceD3D11> guard(*graphics_device());
    bindables_.clear();
}

void DrawableObjectD3D11::add_bindable(std::unique_ptr<BindableObjectD3D11> bindable) {
    bindables_.push_back(std::move(bindable));
}

void DrawableObjectD3D11::add_index_buffer(std::unique_ptr<IndexBufferD3D11> index_buffer) {
    // Only a raw pointer is kept, because bindables_ owns the buffer. A second call replaces the
    // pointer, and since that buffer is also the last one bound, the draw uses the count of the
    // buffer actually bound.
    index_buffer_ = index_buffer.get();
    bindables_.push_back(std::move(index_buffer));
}

void DrawableObjectD3D11::draw_bindables() {
    for (auto& bindable : bindables_)
        bindable->Bind();
    // Without an index buffer, the bindables are still set but nothing is drawn.
    if (index_buffer_)
        context()->DrawIndexed(index_buffer_->count(), 0, 0);
}
