#include "graphics/d3d11/graphics-scene-d3d11.h"

#include <cstring>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "graphics/d3d11/graphics-device-d3d11.h"
#include "graphics/d3d11/graphics-tex-item-d3d11.h"
#include "graphics/d3d11/graphics-texture-d3d11.h"
#include "graphics/graphics-exception.h"

namespace {

const float kOpaqueBlack[4] = {0, 0, 0, 1};

GraphicsTextureD3D11* Held(GraphicsTextureD3D11* texture) {
    texture->AddRef();
    return texture;
}

// A CPU-readable copy of a texture, mapped for reading; unmapped at the end of the scope. The
// staging texture is kept in the given slot and used again while the picture keeps its size and
// format: the frame's bytes are copied out before the next frame is read.
class MappedCopy {
public:
    MappedCopy(GraphicsDeviceD3D11* device, swgfx::Texture2D* texture, swgfx::Ref<swgfx::Texture2D>& staging)
        : context_(device->d3d_context()), staging_(staging) {
        swgfx::Texture2DDesc desc = texture->desc();
        desc.Usage = swgfx::USAGE_STAGING;
        desc.BindFlags = 0;
        desc.CPUAccessFlags = swgfx::CPU_ACCESS_READ;
        desc.MiscFlags = 0;
        if (!staging_ || !SameShape(staging_->desc(), desc)) {
            staging_.reset();
            FK_THROW_IF_FAILED(device->d3d_device()->CreateTexture2D(&desc, nullptr, staging_.put()));
        }
        context_->CopyResource(staging_.get(), texture);
        mapped_ok_ = context_->Map(staging_.get(), 0, swgfx::MAP_READ, 0, &mapped_) >= 0;
    }
    ~MappedCopy() {
        if (mapped_ok_)
            context_->Unmap(staging_.get(), 0);
    }
    bool ok() const { return mapped_ok_; }
    const uint8_t* row(uint32_t y) const {
        return static_cast<const uint8_t*>(mapped_.pData) + size_t(y) * mapped_.RowPitch;
    }
    uint32_t pitch() const { return mapped_.RowPitch; }

private:
    static bool SameShape(const swgfx::Texture2DDesc& a, const swgfx::Texture2DDesc& b) {
        return a.Width == b.Width && a.Height == b.Height && a.Format == b.Format;
    }

    swgfx::DeviceContext* context_;
    swgfx::Ref<swgfx::Texture2D>& staging_;
    swgfx::MappedSubresource mapped_{};
    bool mapped_ok_ = false;
};

// A target for one NV12 plane. The conversion draws one quad over the whole of each plane, so a
// depth buffer would only be cleared and tested for nothing: the planes' targets have none.
std::unique_ptr<RenderTargetD3D11> PlaneTarget(GraphicsDeviceD3D11* device, uint32_t width, uint32_t height,
                                               swgfx::Format format) {
    swgfx::Texture2DDesc desc;
    desc.Width = width;
    desc.Height = height;
    desc.Format = format;
    desc.BindFlags = swgfx::BIND_RENDER_TARGET;
    swgfx::Ref<swgfx::Texture2D> texture;
    FK_THROW_IF_FAILED(device->d3d_device()->CreateTexture2D(&desc, nullptr, texture.put()));
    return std::make_unique<RenderTargetD3D11>(device, texture.get());
}

}  // namespace

GraphicsSceneD3D11::GraphicsSceneD3D11(GraphicsDeviceD3D11* device, uint32_t width, uint32_t height, bool multisample)
    : GraphicsScene(width, height), ObjectD3D11(device) {
    ScopedLock<GraphicsDeviceD3D11> guard(*device);
    sample_count_ = multisample ? 4 : 1;
    for (;;) {
        try {
            render_texture_ = Held(new GraphicsTextureD3D11(device, width, height,
                                                            swgfx::BIND_SHADER_RESOURCE | swgfx::BIND_RENDER_TARGET,
                                                            swgfx::FORMAT_R8G8B8A8_UNORM, sample_count_));
            break;
        } catch (const std::exception& e) {
            fk_log(FK_LOG_DEBUG, "%s", e.what());
            if (--sample_count_ == 0)
                throw std::runtime_error(e.what());
        }
    }
    render_target_ = std::make_unique<RenderTargetD3D11>(device, render_texture_->d3d_texture().get());
    resolve_target_ = std::make_unique<RenderTargetD3D11>(device, width, height, swgfx::FORMAT_R8G8B8A8_UNORM);
    resolve_item_ = new GraphicsTexItemD3D11(device, width, height);
    resolve_item_->AddRef();
    resolve_texture_ = Held(
        new GraphicsTextureD3D11(device, width, height, swgfx::BIND_SHADER_RESOURCE, swgfx::FORMAT_R8G8B8A8_UNORM, 1));
    nv12_source_ = Held(
        new GraphicsTextureD3D11(device, width, height, swgfx::BIND_SHADER_RESOURCE, swgfx::FORMAT_R8G8B8A8_UNORM, 1));
    y_target_ = PlaneTarget(device, width, height, swgfx::FORMAT_R8_UNORM);
    // Half the size rounded down, so every chroma sample is an exact 2x2 average; the odd last
    // column or row of the NV12 frame is filled when the planes are copied.
    uv_target_ = PlaneTarget(device, width / 2 ? width / 2 : 1, height / 2 ? height / 2 : 1, swgfx::FORMAT_R8G8_UNORM);
}

GraphicsSceneD3D11::~GraphicsSceneD3D11() {
    stop_output();
    ScopedLock<GraphicsDeviceD3D11> guard(*graphics_device());
    rgba_staging_.reset();
    y_staging_.reset();
    uv_staging_.reset();
    y_target_.reset();
    uv_target_.reset();
    GraphicsCountObject::Release(&nv12_source_);
    GraphicsCountObject::Release(&resolve_texture_);
    GraphicsCountObject::Release(&resolve_item_);
    resolve_target_.reset();
    render_target_.reset();
    GraphicsCountObject::Release(&render_texture_);
}

GraphicsTexture* GraphicsSceneD3D11::render_target() {
    return render_texture_;
}

fkmath::Matrix GraphicsSceneD3D11::projection() const {
    return fkmath::CanvasProjection(static_cast<float>(width), static_cast<float>(height));
}

void GraphicsSceneD3D11::tick(uint64_t frame) {
    // Microseconds of the monotonic clock, but never the stamp of the frame before: a small scene
    // drawn by hand renders two frames within one microsecond, and an encoder refuses a frame
    // whose stamp does not move on.
    const int64_t now = static_cast<int64_t>(fk_os_gettime_ns() / 1000);
    pts_ = now > pts_ ? now : pts_ + 1;
    GraphicsScene::tick(frame);
}

void GraphicsSceneD3D11::render(uint64_t frame) {
    if (frame == last_rendered_)
        return;
    last_rendered_ = frame;
    {
        ScopedLock<GraphicsDeviceD3D11> guard(*graphics_device());
        render_target_->Bind();
        render_target_->clear(kOpaqueBlack);
    }
    push_transform(projection());
    GraphicsScene::render(frame);
    pop_transform();

    ScopedLock<GraphicsMutex> guard(output_lock_);
    if (!output_running())
        return;
    try {
        swgfx::Texture2D* picture = render_target_->texture();
        if (sample_count_ > 1) {
            {
                ScopedLock<GraphicsDeviceD3D11> device_guard(*graphics_device());
                context()->ResolveSubresource(resolve_texture_->d3d_texture().get(), 0, picture, 0,
                                              swgfx::FORMAT_R8G8B8A8_UNORM);
            }
            resolve_item_->update_tex(resolve_texture_);
            {
                ScopedLock<GraphicsDeviceD3D11> device_guard(*graphics_device());
                resolve_target_->Bind();
                resolve_target_->clear(kOpaqueBlack);
            }
            push_transform(projection());
            resolve_item_->draw();
            pop_transform();
            picture = resolve_target_->texture();
        }
        read_output(picture);
    } catch (const std::exception& e) {
        fk_log(FK_LOG_WARNING, "Read render pixel except: %s", e.what());
    } catch (...) {
        fk_log(FK_LOG_WARNING, "Read render pixel failed, unknow except");
    }
}

void GraphicsSceneD3D11::read_output(swgfx::Texture2D* picture) {
    if (has_nv12_callback())
        read_nv12(picture);
    else
        read_rgba(picture);
}

void GraphicsSceneD3D11::read_rgba(swgfx::Texture2D* picture) {
    ScopedLock<GraphicsDeviceD3D11> guard(*graphics_device());
    MappedCopy copy(graphics_device(), picture, rgba_staging_);
    if (!copy.ok())
        return;  // a failed map skips the frame
    AVFrame* frame = av_frame_alloc();
    if (!frame)
        return;
    frame->width = static_cast<int>(width);
    frame->height = static_cast<int>(height);
    frame->format = AV_PIX_FMT_RGBA;
    if (av_frame_get_buffer(frame, 0) < 0) {
        av_frame_free(&frame);
        return;
    }
    for (uint32_t y = 0; y < height; ++y)
        memcpy(frame->data[0] + size_t(y) * frame->linesize[0], copy.row(y), size_t(width) * 4);
    frame->pts = pts_;
    append_frame(frame);
}

void GraphicsSceneD3D11::read_nv12(swgfx::Texture2D* picture) {
    // A single-sample scene's picture is its render texture, which is a shader resource itself:
    // it is converted where it is. A resolved picture is copied into the NV12 source first.
    GraphicsTextureD3D11* source = render_texture_;
    if (picture != render_target_->texture()) {
        ScopedLock<GraphicsDeviceD3D11> guard(*graphics_device());
        context()->CopyResource(nv12_source_->d3d_texture().get(), picture);
        source = nv12_source_;
    }
    if (!graphics_device()->convert_to_nv12(source, y_target_.get(), uv_target_.get()))
        return;
    ScopedLock<GraphicsDeviceD3D11> guard(*graphics_device());
    MappedCopy y_plane(graphics_device(), y_target_->texture(), y_staging_);
    MappedCopy uv_plane(graphics_device(), uv_target_->texture(), uv_staging_);
    if (!y_plane.ok() || !uv_plane.ok())
        return;
    const uint32_t chroma_w = (width + 1) / 2, chroma_h = (height + 1) / 2;
    const uint32_t uv_w = width / 2, uv_h = height / 2;
    AVFrame* frame = av_frame_alloc();
    if (!frame)
        return;
    frame->width = static_cast<int>(width);
    frame->height = static_cast<int>(height);
    frame->format = AV_PIX_FMT_NV12;
    // The mapped pitches, widened where an odd width needs one more chroma pair than the UV target has.
    frame->linesize[0] = static_cast<int>(std::max<uint32_t>(y_plane.pitch(), width));
    frame->linesize[1] = static_cast<int>(std::max<uint32_t>(uv_plane.pitch(), chroma_w * 2));
    if (av_frame_get_buffer(frame, 1) < 0) {
        av_frame_free(&frame);
        return;
    }
    for (uint32_t y = 0; y < height; ++y)
        memcpy(frame->data[0] + size_t(y) * frame->linesize[0], y_plane.row(y), width);
    // The UV target is half the size rounded down: its samples are exact 2x2 averages. An odd
    // size leaves the frame one more chroma column or row, filled by repeating its neighbour
    // (a 1-pixel side has only the neighbour it is).
    for (uint32_t y = 0; y < chroma_h; ++y) {
        uint8_t* out = frame->data[1] + size_t(y) * frame->linesize[1];
        if (uv_w && uv_h) {
            const uint32_t src_y = y < uv_h ? y : uv_h - 1;
            memcpy(out, uv_plane.row(src_y), size_t(uv_w) * 2);
            for (uint32_t x = uv_w; x < chroma_w; ++x)
                memcpy(out + x * 2, out + (uv_w - 1) * 2, 2);
        } else {
            // A scene one pixel wide or high: the target holds one sample standing for all.
            for (uint32_t x = 0; x < chroma_w; ++x)
                memcpy(out + x * 2, uv_plane.row(0), 2);
        }
    }
    frame->pts = pts_;
    append_frame(frame);
}
