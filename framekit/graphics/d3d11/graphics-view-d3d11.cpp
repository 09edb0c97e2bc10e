/*
 * Presents a scene to a window through a swap chain. The constructor makes the swap chain, a
 * target over its back buffer, a textured item that shows the scene and a set of hidden colour
 * overlays. render runs under the scene lock: it renders the scene, copies the scene's picture
 * into a single-sample texture that the item shows, applies any pending resize, then draws the
 * item, the scene's editing aids and the visible overlays, and presents. detach_device frees all
 * of this once. render does nothing after detach_device or after a failed present.
 */
#include "graphics/d3d11/graphics-view-d3d11.h"

#include "graphics/d3d11/graphics-color-item-d3d11.h"
#include "graphics/d3d11/graphics-device-d3d11.h"
#include "graphics/d3d11/graphics-tex-item-d3d11.h"
#include "graphics/d3d11/graphics-texture-d3d11.h"
#include "graphics/graphics-exception.h"

namespace {

// The size and colour an overlay is made with.
struct OverlayShape {
    float width, height;
    float colour[4];
};

}  // namespace

GraphicsViewD3D11::GraphicsViewD3D11(GraphicsDeviceD3D11* device, void* window, uint32_t width, uint32_t height,
                                     uint32_t margin, uint32_t multisample)
    : GraphicsView(width, height, static_cast<float>(margin)), ObjectD3D11(device) {
    ScopedLock<GraphicsDeviceD3D11> guard(*device);
    // Any bit in the low byte asks for 4 samples, and each failed attempt tries one fewer, down to
    // 1.
    sample_count_ = (multisample & 0xFF) ? 4 : 1;
    swgfx::SwapChainDesc desc;
    desc.Width = width;
    desc.Height = height;
    desc.Format = swgfx::FORMAT_R8G8B8A8_UNORM;
    desc.BufferCount = 4;
    desc.OutputWindow = window;
    swgfx::HRESULT hr = swgfx::kFail;
    for (; sample_count_ > 0; --sample_count_) {
        desc.SampleCount = sample_count_;
        hr = factory()->CreateSwapChain(this->device(), &desc, swap_chain_.put());
        if (hr >= 0)
            break;
    }
    // When every sample count fails, the last result is thrown. The window error is logged only
    // when a window was given.
    if (!swap_chain_ || hr < 0) {
        if (window)
            fk_log(FK_LOG_ERROR, "view: %s\n", swgfx::LastWindowError());
        throw FK_HR_EXCEPTION(hr);
    }
    swgfx::Ref<swgfx::Texture2D> back;
    FK_THROW_IF_FAILED(swap_chain_->GetBuffer(0, back.put()));
    target_ = std::make_unique<RenderTargetD3D11>(device, back.get());
    // Starts with a blank 1920x1080 texture, which render replaces with the scene copy.
    scene_item_ = new GraphicsTexItemD3D11(device, 1920, 1080);
    scene_item_->AddRef();
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const OverlayShape shapes[kOverlays] = {
        {w, 2, {0, 1, 0, 1}},   {2, h, {0, 1, 0, 1}},   {200, 200, {0.7f, 0.7f, 0.7f, 0.5f}},
        {2, 200, {1, 1, 1, 1}}, {200, 2, {1, 1, 1, 1}}, {2, 200, {1, 1, 1, 1}},
        {200, 2, {1, 1, 1, 1}},
    };
    for (int i = 0; i < kOverlays; ++i) {
        auto* item = new GraphicsColorItemD3D11(device);
        item->AddRef();
        item->width = shapes[i].width;
        item->height = shapes[i].height;
        for (int c = 0; c < 4; ++c)
            item->color[c] = shapes[i].colour[c];
        item->visible = false;
        overlays_[i] = item;
    }
}

GraphicsViewD3D11::~GraphicsViewD3D11() {
    detach_device();
}

void GraphicsViewD3D11::detach_device() {
    // detached_ makes a second call, such as the destructor's after an explicit one, do nothing.
    // The scene lock makes it wait for a render in progress.
    ScopedLock<GraphicsMutex> scene_guard(scene_lock_);
    if (detached_)
        return;
    detached_ = true;
    GraphicsCountObject::Release(&scene_);
    ScopedLock<GraphicsDeviceD3D11> guard(*graphics_device());
    target_.reset();
    swap_chain_.reset();
    GraphicsCountObject::Release(&copy_);
    GraphicsCountObject::Release(&scene_item_);
    for (GraphicsColorItem*& item : overlays_)
        GraphicsCountObject::Release(&item);
}

void GraphicsViewD3D11::render(uint64_t frame, bool job_flag) {
    // The scene lock is held for the whole frame, so the scene and its objects cannot be freed
    // part-way through it.
    ScopedLock<GraphicsMutex> scene_guard(scene_lock_);
    if (detached_ || window_lost_)
        return;
    // A job frame skips rendering and copying and redraws the last copy.
    if (!job_flag && scene_) {
        scene_->render(frame);
        auto* picture = static_cast<GraphicsTextureD3D11*>(scene_->render_target());
        if (picture) {
            ScopedLock<GraphicsDeviceD3D11> guard(*graphics_device());
            // The copy is remade when the scene size changes, for example from 1920x1080 to
            // 1280x720. The new copy is referenced before the old one is released.
            if (!copy_ || copy_->width != scene_->width || copy_->height != scene_->height) {
                auto* copy = new GraphicsTextureD3D11(graphics_device(), scene_->width, scene_->height,
                                                      swgfx::BIND_SHADER_RESOURCE, swgfx::FORMAT_R8G8B8A8_UNORM, 1);
                copy->AddRef();
                GraphicsCountObject::Release(&copy_);
                copy_ = copy;
            }
            swgfx::Ref<swgfx::Texture2D> source = picture->d3d_texture();
            // A multisampled picture is resolved into the single-sample copy, because CopyResource
            // needs matching sample counts.
            if (source->desc().SampleCount >= 2)
                context()->ResolveSubresource(copy_->d3d_texture().get(), 0, source.get(), 0,
                                              swgfx::FORMAT_R8G8B8A8_UNORM);
            else
                context()->CopyResource(copy_->d3d_texture().get(), source.get());
        }
        // Runs even when the scene gave no picture, so the last copy stays shown.
        if (copy_)
            scene_item_->update_tex(copy_);
    }
    {
        ScopedLock<GraphicsMutex> resize_guard(resize_lock_);
        if (take_pending_size()) {
            ScopedLock<GraphicsDeviceD3D11> guard(*graphics_device());
            // The target references the back buffer, and the swap chain cannot resize while its
            // buffers are referenced. The target is therefore dropped first and rebuilt over the
            // new buffer.
            target_.reset();
            FK_THROW_IF_FAILED(swap_chain_->ResizeBuffers(1, width_, height_, swgfx::FORMAT_R8G8B8A8_UNORM, 0));
            swgfx::Ref<swgfx::Texture2D> back;
            FK_THROW_IF_FAILED(swap_chain_->GetBuffer(0, back.put()));
            target_ = std::make_unique<RenderTargetD3D11>(graphics_device(), back.get());
            // Only the two full-length lines follow the new size; the other overlays keep theirs.
            overlays_[0]->width = static_cast<float>(width_);
            overlays_[0]->height = 2;
            overlays_[1]->width = 2;
            overlays_[1]->height = static_cast<float>(height_);
            fit();
        }
    }
    if (target_ && swap_chain_) {
        {
            ScopedLock<GraphicsDeviceD3D11> guard(*graphics_device());
            target_->Bind();
            target_->clear(background_color);
        }
        if (scene_) {
            push_transform(fkmath::CanvasProjection(static_cast<float>(width_), static_cast<float>(height_)));
            // The scene item is the fitted draw area times preview_scale, and the aids are drawn
            // at scene_scale_ times preview_scale.
            scene_item_->width = preview_scale * draw_width_;
            scene_item_->height = preview_scale * draw_height_;
            scene_item_->draw();
            scene_->draw_in_view(border_width, anchor_size, scene_scale_ * preview_scale, item_border_color);
            for (GraphicsColorItem* item : overlays_)
                if (item->visible)
                    item->draw();
            pop_transform();
            // The sync interval of 1 is a plain present here: there is no vertical blank to wait for.
            if (swap_chain_->Present(!job_flag && !scene_->output_running() ? 1 : 0, 0) < 0) {
                // A failed present marks the window as lost for good, and every later render
                // returns at once.
                window_lost_ = true;
                fk_log(FK_LOG_ERROR, "view: %s; the view stops drawing\n", swgfx::LastWindowError());
            }
        }
        ScopedLock<GraphicsDeviceD3D11> guard(*graphics_device());
        // ClearState unbinds this view's back buffer, and every other binding, from the context
        // before its next user.
        context()->ClearState();
    }
}
