#include "graphics/d3d11/graphics-texture-d3d11.h"

#include "graphics/d3d11/graphics-device-d3d11.h"
#include "graphics/d3d11/graphics-tex-item-d3d11.h"
#include "graphics/graphics-exception.h"

namespace {

swgfx::Ref<swgfx::Texture2D> MakeTexture(swgfx::Device* device, uint32_t width, uint32_t height, uint32_t bind_flags,
                                         swgfx::Format format, uint32_t sample_count, const uint8_t* pixels,
                                         uint32_t linesize) {
    swgfx::Texture2DDesc desc;
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleCount = sample_count;
    desc.SampleQuality = 0;
    desc.Usage = swgfx::USAGE_DEFAULT;
    desc.BindFlags = bind_flags;
    swgfx::SubresourceData data;
    data.pSysMem = pixels;
    data.SysMemPitch = linesize;
    swgfx::Ref<swgfx::Texture2D> texture;
    FK_THROW_IF_FAILED(device->CreateTexture2D(&desc, pixels ? &data : nullptr, texture.put()));
    return texture;
}

// The view's result is not checked: a texture without a view draws nothing.
swgfx::Ref<swgfx::ShaderResourceView> MakeView(swgfx::Device* device, swgfx::Texture2D* texture) {
    swgfx::Ref<swgfx::ShaderResourceView> view;
    device->CreateShaderResourceView(texture, nullptr, view.put());
    return view;
}

}  // namespace

GraphicsTextureD3D11::GraphicsTextureD3D11(GraphicsDeviceD3D11* device, uint32_t width, uint32_t height,
                                           uint32_t bind_flags, swgfx::Format format, uint32_t sample_count)
    : GraphicsTexture(width, height), ObjectD3D11(device) {
    ScopedLock<GraphicsDeviceD3D11> guard(*device);
    texture_ = MakeTexture(this->device(), width, height, bind_flags, format, sample_count, nullptr, 0);
    view_ = MakeView(this->device(), texture_.get());
}

GraphicsTextureD3D11::GraphicsTextureD3D11(GraphicsDeviceD3D11* device, uint32_t width, uint32_t height,
                                           const uint8_t* pixels, uint32_t linesize, swgfx::Format format)
    : GraphicsTexture(width, height), ObjectD3D11(device) {
    ScopedLock<GraphicsDeviceD3D11> guard(*device);
    texture_ = MakeTexture(this->device(), width, height, swgfx::BIND_SHADER_RESOURCE, format, 1, pixels, linesize);
    view_ = MakeView(this->device(), texture_.get());
}

GraphicsTextureD3D11::GraphicsTextureD3D11(GraphicsDeviceD3D11* device, uint32_t width, uint32_t height,
                                           swgfx::Texture2D* texture)
    : GraphicsTexture(width, height), ObjectD3D11(device) {
    ScopedLock<GraphicsDeviceD3D11> guard(*device);
    texture_ = swgfx::Ref<swgfx::Texture2D>::Share(texture);
    view_ = MakeView(this->device(), texture_.get());
}

GraphicsTextureD3D11::~GraphicsTextureD3D11() {
    ScopedLock<GraphicsDeviceD3D11> guard(*graphics_device());
    view_.reset();
    texture_.reset();
    composition_.reset();
}

namespace {

// A counted object's references: the count AddRef gives, less the one it took.
uint32_t References(swgfx::Unknown* object) {
    object->AddRef();
    return object->Release();
}

}  // namespace

// Where the texture held now is what the update would make (R8G8B8A8 of this size, shader
// resource only, one sample, default usage) and nothing but this object and its view hold it, the
// new pixels are written into it in place: nobody can tell the difference, and a video source
// giving a frame at every tick does not make and zero a texture each time. Otherwise a new
// texture replaces it, and whoever holds the old one keeps the old picture.
bool GraphicsTextureD3D11::update_in_place(const uint8_t* pixels, uint32_t linesize) {
    if (!pixels || !texture_ || !view_ || References(texture_.get()) != 2)
        return false;
    const swgfx::Texture2DDesc& desc = texture_->desc();
    if (desc.Width != width || desc.Height != height || desc.Format != swgfx::FORMAT_R8G8B8A8_UNORM ||
        desc.SampleCount != 1 || desc.Usage != swgfx::USAGE_DEFAULT || desc.BindFlags != swgfx::BIND_SHADER_RESOURCE ||
        desc.CPUAccessFlags != 0 || linesize < size_t(width) * 4)
        return false;
    context()->UpdateSubresource(texture_.get(), 0, nullptr, pixels, linesize, 0);
    return true;
}

void GraphicsTextureD3D11::update(const uint8_t* pixels, int linesize) {
    if (linesize < 0)
        throw FK_HR_EXCEPTION(fkhr::kInvalidArg);
    ScopedLock<GraphicsDeviceD3D11> guard(*graphics_device());
    if (update_in_place(pixels, static_cast<uint32_t>(linesize)))
        return;
    swgfx::Ref<swgfx::Texture2D> texture =
        MakeTexture(device(), width, height, swgfx::BIND_SHADER_RESOURCE, swgfx::FORMAT_R8G8B8A8_UNORM, 1, pixels,
                    static_cast<uint32_t>(linesize));
    swgfx::Ref<swgfx::ShaderResourceView> view = MakeView(device(), texture.get());
    texture_ = texture;
    view_ = view;
}

void GraphicsTextureD3D11::draw_texture(GraphicsTexture* source, float x, float y, int width, int height) {
    auto* src = dynamic_cast<GraphicsTextureD3D11*>(source);
    if (!src || width <= 0 || height <= 0)
        return;
    GraphicsDeviceD3D11& dev = *graphics_device();
    ScopedLock<GraphicsDeviceD3D11> guard(dev);
    if (!texture_)
        return;
    const swgfx::Texture2DDesc own = texture_->desc();
    // Composed in the texture's own format, so the whole-resource copy below works for B8G8R8A8
    // and B8G8R8X8 textures too.
    if (!composition_ || composition_->texture()->desc().Width != this->width ||
        composition_->texture()->desc().Height != this->height ||
        composition_->texture()->desc().Format != own.Format) {
        composition_.reset();
        composition_ = std::make_unique<RenderTargetD3D11>(&dev, this->width, this->height, own.Format);
    }

    auto background = std::unique_ptr<GraphicsTexItemD3D11>(new GraphicsTexItemD3D11(&dev, this->width, this->height));
    auto overlay = std::unique_ptr<GraphicsTexItemD3D11>(
        new GraphicsTexItemD3D11(&dev, static_cast<uint32_t>(width), static_cast<uint32_t>(height)));
    background->update_tex(this);
    background->z_value = 20;
    overlay->update_tex(src);
    overlay->x = x;
    overlay->y = y;
    overlay->z_value = 30;

    const float clear[4] = {0, 0, 0, 0};
    ContextStateGuard keep_state(context());
    composition_->Bind();
    composition_->clear(clear);
    push_transform(fkmath::CanvasProjection(static_cast<float>(this->width), static_cast<float>(this->height)));
    background->draw();
    overlay->draw();
    pop_transform();
    context()->CopyResource(texture_.get(), composition_->texture());
}

void GraphicsTextureD3D11::bind(uint32_t slot) {
    ScopedLock<GraphicsDeviceD3D11> guard(*graphics_device());
    swgfx::ShaderResourceView* views[] = {view_.get()};
    context()->PSSetShaderResources(slot, 1, views);
}

swgfx::Ref<swgfx::Texture2D> GraphicsTextureD3D11::d3d_texture() {
    ScopedLock<GraphicsDeviceD3D11> guard(*graphics_device());
    return texture_;
}

swgfx::Texture2DDesc GraphicsTextureD3D11::description() {
    ScopedLock<GraphicsDeviceD3D11> guard(*graphics_device());
    return texture_->desc();
}
