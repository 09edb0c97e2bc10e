/*
 * Runs the D3D11 device: it creates the adapter, device and context, compiles the named shader
 * pipelines that drawables bind by name, and keeps a stack of transforms for each thread. It is
 * also the factory for views, items, textures, filters, scenes and capturers, and at start-up it
 * checks that the NV12 conversion really writes output. For a render job, read_back turns the
 * scene's texture into a picture, copies it into a staging texture and hands it to the host's
 * callback either at once or through a queue that later frames and flush_output drain.
 */
#include "graphics/d3d11/graphics-device-d3d11.h"

#include "graphics/d3d11/bindable/constant-buffer-d3d11.h"
#include "graphics/d3d11/bindable/index-buffer-d3d11.h"
#include "graphics/d3d11/bindable/pipeline-state-d3d11.h"
#include "graphics/d3d11/bindable/render-target-d3d11.h"
#include "graphics/d3d11/bindable/vertex-buffer-d3d11.h"
#include "graphics/d3d11/bindable/pixel-shader-d3d11.h"
#include "graphics/d3d11/bindable/vertex-shader-d3d11.h"
#include "graphics/d3d11/graphics-color-item-d3d11.h"
#include "graphics/d3d11/graphics-filter-d3d11.h"
#include "graphics/d3d11/graphics-scene-d3d11.h"
#include "graphics/d3d11/graphics-screen-duplicator-d3d11.h"
#include "graphics/d3d11/graphics-view-d3d11.h"
#include "graphics/d3d11/graphics-winrt-capturer-d3d11.h"
#include "graphics/d3d11/graphics-tex-item-d3d11.h"
#include "graphics/d3d11/graphics-texture-d3d11.h"
#include "graphics/d3d11/graphics-trans-item-d3d11.h"
#include "graphics/graphics-exception.h"
#include "graphics/graphics-view.h"

namespace {

// A null input is converted as if it were empty; the helper's buffer is copied into the result and
// then freed.
std::wstring Wide(const char* utf8) {
    wchar_t* converted = fk_os_utf8_to_wcs(utf8 ? utf8 : "");
    std::wstring text(converted);
    fk_free(converted);
    return text;
}

// One three-float position at offset 0 in slot 0, matching PositionVertex.
const std::vector<swgfx::InputElementDesc>& PositionLayout() {
    static const std::vector<swgfx::InputElementDesc> layout = {
        {"POSITION", 0, swgfx::FORMAT_R32G32B32_FLOAT, 0, 0},
    };
    return layout;
}

const std::vector<swgfx::InputElementDesc>& TexturedLayout() {
    // Offsets match TexturedVertex: three floats of 4 bytes put TEXCOORD at byte 12.
    static const std::vector<swgfx::InputElementDesc> layout = {
        {"POSITION", 0, swgfx::FORMAT_R32G32B32_FLOAT, 0, 0},
        {"TEXCOORD", 0, swgfx::FORMAT_R32G32_FLOAT, 0, 12},
    };
    return layout;
}

}  // namespace

GraphicsDeviceD3D11::GraphicsDeviceD3D11(const fk_graphics_info& info) : info_(info) {
    FK_THROW_IF_FAILED(swgfx::CreateFactory1(factory_.put()));
    // Uses the first adapter the factory lists; any failure throws before pipelines are built.
    FK_THROW_IF_FAILED(factory_->EnumAdapters1(0, adapter_.put()));
    FK_THROW_IF_FAILED(swgfx::CreateDevice(adapter_.get(), device_.put(), context_.put()));
    build_pipelines();

    // Runs after build_pipelines because the test binds the to_y and to_uv pipelines.
    nv12_supported_ = nv12_self_test();
}

GraphicsDeviceD3D11::~GraphicsDeviceD3D11() {
    GraphicsDeviceD3D11::shutdown();
}

// Releases everything this device made, in order: listed views and capturers first (each detached
// before release), then read-back state, job objects and pipelines, and last the base class.
void GraphicsDeviceD3D11::shutdown() {
    // A host may still hold a view: it gives up its device objects now, so that its last
    // release later touches nothing of this device.
    for (GraphicsView* view : copy_views()) {
        view->detach_device();
        GraphicsCountObject::Release(&view);
    }
    clear_views();
    for (GraphicsWinrtCapturer* capturer : copy_capturers()) {
        capturer->detach_device();
        GraphicsCountObject::Release(&capturer);
    }
    // Queued frames are dropped here without delivery; only flush_output delivers them.
    read_back_queue_.clear();
    staging_.reset();
    GraphicsCountObject::Release(&job_item_);
    GraphicsCountObject::Release(&job_copy_);
    job_target_.reset();
    pipelines_.clear();
    GraphicsDevice::shutdown();
}

// Builds five pipelines, then asks the host's extra_shader callback for more until it returns
// false or gives a null name or path.
void GraphicsDeviceD3D11::build_pipelines() {
    const std::wstring folder = Wide(info_.shader_path);
    // File names begin with "/" and are joined to the folder as they are.
    add_pipeline("color", folder + L"/color.vs", folder + L"/color.ps", false);
    // Every pipeline except color uses a texture coordinate and so the textured input layout.
    add_pipeline("tex_rgba", folder + L"/tex.vs", folder + L"/tex-rgba.ps", true);
    add_pipeline("tex_rgba_circular", folder + L"/tex.vs", folder + L"/tex-rgba-circular.ps", true);
    add_pipeline("to_y", folder + L"/to_nv12.vs", folder + L"/to_y.ps", true);
    add_pipeline("to_uv", folder + L"/to_nv12.vs", folder + L"/to_uv.ps", true);
    if (!info_.extra_shader)
        return;
    for (;;) {
        const char* name = nullptr;
        const char* path = nullptr;
        if (!info_.extra_shader(&name, &path, info_.extra_shader_user) || !name || !path)
            break;
        // The host's path is used as given, not joined to the folder.
        add_pipeline(name, folder + L"/tex.vs", Wide(path), true);
    }
}

// Compiles both shaders and builds the layout before checking the name, so a duplicate still
// compiles, and can still throw, but is then discarded. The vector order, vertex shader, pixel
// shader, layout, is the order bind_pipeline binds them.
void GraphicsDeviceD3D11::add_pipeline(const std::string& name, const std::wstring& vertex_path,
                                       const std::wstring& pixel_path, bool with_texcoord) {
    auto vs = std::make_unique<VertextShaderD3D11>(this, vertex_path);
    auto ps = std::make_unique<PixelShaderD3D11>(this, pixel_path);
    // The layout is checked against this vertex shader's bytecode.
    auto layout =
        std::make_unique<D3D11InputLayout>(this, with_texcoord ? TexturedLayout() : PositionLayout(), vs->bytecode());
    if (pipelines_.count(name))
        return;  // the first pipeline of a name stays
    Pipeline& pipeline = pipelines_[name];
    pipeline.push_back(std::move(vs));
    pipeline.push_back(std::move(ps));
    pipeline.push_back(std::move(layout));
}

// Binds every piece of a known pipeline; an unknown name binds nothing and returns false, so the
// previously bound shaders remain.
bool GraphicsDeviceD3D11::bind_pipeline(const std::string& name) {
    auto it = pipelines_.find(name);
    if (it == pipelines_.end())
        return false;
    for (auto& bindable : it->second)
        bindable->Bind();
    return true;
}

// Stacks are kept per thread id under one mutex, so threads that draw at the same time each see
// only their own top.
void GraphicsDeviceD3D11::push_transform(const fkmath::Matrix& matrix) {
    std::lock_guard<std::mutex> guard(transforms_lock_);
    transforms_[std::this_thread::get_id()].push_back(matrix);
}

// Popping on a thread that has no stack does nothing; an emptied stack is erased so finished
// threads leave no entry.
void GraphicsDeviceD3D11::pop_transform() {
    std::lock_guard<std::mutex> guard(transforms_lock_);
    auto it = transforms_.find(std::this_thread::get_id());
    if (it == transforms_.end())
        return;
    if (!it->second.empty())
        it->second.pop_back();
    if (it->second.empty())
        transforms_.erase(it);
}

// With nothing pushed on this thread, the identity is returned.
fkmath::Matrix GraphicsDeviceD3D11::top_transform() {
    std::lock_guard<std::mutex> guard(transforms_lock_);
    auto it = transforms_.find(std::this_thread::get_id());
    if (it == transforms_.end() || it->second.empty())
        return fkmath::Identity();
    return it->second.back();
}

GraphicsScreenDuplicator* GraphicsDeviceD3D11::create_duplicator(void* monitor) {
    return new GraphicsScreenDuplicatorD3D11(this, reinterpret_cast<swgfx::MonitorHandle>(monitor));
}

GraphicsWinrtCapturer* GraphicsDeviceD3D11::create_winrt_capturer(void* target) {
    return new GraphicsWinrtCapturerD3D11(this, reinterpret_cast<fkdisplay::WindowHandle>(target));
}

// Unlisted before the release, so shutdown does not release the view a second time.
void GraphicsDeviceD3D11::destroy_view(GraphicsView* view) {
    unlist_view(view);
    GraphicsCountObject::Release(&view);
}

GraphicsTexItem* GraphicsDeviceD3D11::create_tex_item(uint32_t width, uint32_t height) {
    return new GraphicsTexItemD3D11(this, width, height);
}

GraphicsTransItem* GraphicsDeviceD3D11::create_trans_item(uint32_t width, uint32_t height) {
    return new GraphicsTransItemD3D11(this, width, height);
}

GraphicsColorItem* GraphicsDeviceD3D11::create_color_item() {
    return new GraphicsColorItemD3D11(this);
}

// Only the three 8-bit four-channel formats below are accepted; any other format returns null and
// creates nothing.
GraphicsTexture* GraphicsDeviceD3D11::create_texture(uint32_t width, uint32_t height, const uint8_t* pixels,
                                                     uint32_t linesize, int format) {
    swgfx::Format d3d_format;
    switch (format) {
    case FK_VIDEO_FORMAT_RGBA: d3d_format = swgfx::FORMAT_R8G8B8A8_UNORM; break;
    case FK_VIDEO_FORMAT_BGRA: d3d_format = swgfx::FORMAT_B8G8R8A8_UNORM; break;
    case FK_VIDEO_FORMAT_BGRX: d3d_format = swgfx::FORMAT_B8G8R8X8_UNORM; break;
    default: return nullptr;
    }
    return new GraphicsTextureD3D11(this, width, height, pixels, linesize, d3d_format);
}

GraphicsFilter* GraphicsDeviceD3D11::create_filter(const char* name) {
    return new GraphicsFilterD3D11(this, name ? name : "");
}

GraphicsScene* GraphicsDeviceD3D11::create_scene(uint32_t width, uint32_t height, uint32_t multisample) {
    // Any nonzero multisample value turns multisampling on; the value itself is not passed on.
    return new GraphicsSceneD3D11(this, width, height, multisample != 0);
}

namespace {

// BT.709, full range: one row per input (R, G, B, 1), one column per output (Y, U, V, unused).
struct Nv12Matrix {
    float m[16];
};
constexpr Nv12Matrix kBt709FullRange = {{0.2126f, -0.11457f, 0.5f, 0.f,       //
                                         0.7152f, -0.38543f, -0.45415f, 0.f,  //
                                         0.0722f, 0.5f, -0.04585f, 0.f,       //
                                         0.f, 0.5f, 0.5f, 0.f}};

const float kTransparentBlack[4] = {0, 0, 0, 0};

// The first byte of the second row of a target (the first row of a one-row target).
uint8_t SecondRowByte(GraphicsDeviceD3D11* device, swgfx::Texture2D* texture, const char* failure) {
    // Copies the target into a CPU-readable staging texture of the same size and format, maps it,
    // and reads one byte; a failed map throws with the caller's message.
    swgfx::Texture2DDesc desc = texture->desc();
    desc.Usage = swgfx::USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = swgfx::CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    swgfx::Ref<swgfx::Texture2D> staging;
    FK_THROW_IF_FAILED(device->d3d_device()->CreateTexture2D(&desc, nullptr, staging.put()));
    device->d3d_context()->CopyResource(staging.get(), texture);
    swgfx::MappedSubresource mapped;
    if (device->d3d_context()->Map(staging.get(), 0, swgfx::MAP_READ, 0, &mapped) < 0)
        throw std::runtime_error(failure);
    // Row 1 starts RowPitch bytes in, padding included: with a 256-byte pitch the byte at offset
    // 256 is read.
    const uint8_t value = static_cast<const uint8_t*>(mapped.pData)[desc.Height > 1 ? mapped.RowPitch : 0];
    device->d3d_context()->Unmap(staging.get(), 0);
    return value;
}

}  // namespace

// Draws the source twice with the same quad, sampler and BT.709 matrix: into the full-size Y
// target with to_y, then into the half-size UV target with to_uv. Each pass binds and clears its
// target first and binds its pipeline last. Any exception is logged and gives false.
bool GraphicsDeviceD3D11::convert_to_nv12(GraphicsTextureD3D11* source, RenderTargetD3D11* y_target,
                                          RenderTargetD3D11* uv_target) {
    try {
        // The quad covers each target exactly, so a chroma sample lands on the shared corner of
        // its 2x2 block of picture pixels and the linear sampler averages them.
        const std::vector<TexturedVertex> quad = {
            {-1, -1, 0, 0, 0}, {-1, 1, 0, 0, 1}, {1, 1, 0, 1, 1}, {1, -1, 0, 1, 0}};
        VertexBufferD3D11 vertices(this, quad);
        IndexBufferD3D11 indices(this, {0, 1, 2, 0, 2, 3});
        TopologyD3D11 topology(this, swgfx::TOPOLOGY_TRIANGLELIST);
        SamplerD3D11 sampler(this);
        PixelConstantBuffer<Nv12Matrix> matrix(this, kBt709FullRange);
        ContextStateGuard state(context_.get());
        for (int pass = 0; pass < 2; ++pass) {
            RenderTargetD3D11* target = pass == 0 ? y_target : uv_target;
            target->Bind();
            target->clear(kTransparentBlack);
            vertices.Bind();
            indices.Bind();
            topology.Bind();
            source->bind(0);
            matrix.Bind();
            sampler.Bind();
            bind_pipeline(pass == 0 ? "to_y" : "to_uv");
            // Six indices, the two triangles of the quad.
            context_->DrawIndexed(indices.count(), 0, 0);
        }
        return true;
    } catch (const std::exception& e) {
        fk_log(FK_LOG_WARNING, "Output NV12 pixel is bad: %s", e.what());
    } catch (const char* text) {
        fk_log(FK_LOG_WARNING, "Output NV12 pixel is bad: %s", text);
    }
    return false;
}

// Converts an all-white 128x128 picture and reads one byte back. White should give a Y byte of 255
// and UV bytes near 128, while both targets were cleared to zero, so a zero in both means nothing
// was written.
bool GraphicsDeviceD3D11::nv12_self_test() {
    try {
        // Linesize 512 is 128 pixels times 4 bytes.
        const std::vector<uint8_t> white(128 * 128 * 4, 0xFF);
        GraphicsTextureD3D11* picture =
            new GraphicsTextureD3D11(this, 128, 128, white.data(), 512, swgfx::FORMAT_R8G8B8A8_UNORM);
        picture->AddRef();
        RenderTargetD3D11 y_target(this, 128, 128, swgfx::FORMAT_R8_UNORM);
        // Half size in each axis: one UV pair for each 2x2 block of the 128x128 picture.
        RenderTargetD3D11 uv_target(this, 64, 64, swgfx::FORMAT_R8G8_UNORM);
        const bool converted = convert_to_nv12(picture, &y_target, &uv_target);
        GraphicsCountObject::Release(&picture);
        if (!converted)
            return false;
        uint8_t value = SecondRowByte(this, y_target.texture(), "cannot read y pixel");
        // The UV target is read only when the Y byte is zero; any nonzero byte passes.
        if (value == 0)
            value = SecondRowByte(this, uv_target.texture(), "cannot read uv pixel");
        return value != 0;
    } catch (const std::exception& e) {
        fk_log(FK_LOG_WARNING, "Output NV12 pixel is bad: %s", e.what());
    }
    return false;
}

// Returns the render texture itself when it is single-sampled and the job asks for no output size.
// Otherwise it resolves or copies the texture into job_copy_, draws that through job_item_ into
// job_target_ at the output size on opaque black, and returns job_target_'s texture. Target, copy
// and item are kept across frames and rebuilt when sizes change; an exception is logged and gives
// null.
swgfx::Texture2D* GraphicsDeviceD3D11::job_picture(swgfx::Texture2D* render_texture) {
    const fk_render_scene_info& info = job_info();
    const swgfx::Texture2DDesc desc = render_texture->desc();
    if (desc.SampleCount <= 1 && info.width == 0 && info.height == 0)
        return render_texture;
    try {
        // A zero keeps the source size on that axis: a 1920x1080 render with width 1280 and height
        // 0 gives 1280x1080.
        const uint32_t out_w = info.width ? info.width : desc.Width;
        const uint32_t out_h = info.height ? info.height : desc.Height;
        if (!job_target_ || job_target_->texture()->desc().Width != out_w ||
            job_target_->texture()->desc().Height != out_h)
            job_target_ = std::make_unique<RenderTargetD3D11>(this, out_w, out_h, swgfx::FORMAT_R8G8B8A8_UNORM);
        // The copy matches the source size, not the output size.
        if (!job_copy_ || job_copy_->width != desc.Width || job_copy_->height != desc.Height) {
            auto* copy = new GraphicsTextureD3D11(this, desc.Width, desc.Height, swgfx::BIND_SHADER_RESOURCE,
                                                  swgfx::FORMAT_R8G8B8A8_UNORM, 1);
            copy->AddRef();
            GraphicsCountObject::Release(&job_copy_);
            job_copy_ = copy;
        }
        // A multisampled texture cannot be copied straight into a single-sample one, so it is
        // resolved.
        if (desc.SampleCount > 1)
            context_->ResolveSubresource(job_copy_->d3d_texture().get(), 0, render_texture, 0,
                                         swgfx::FORMAT_R8G8B8A8_UNORM);
        else
            context_->CopyResource(job_copy_->d3d_texture().get(), render_texture);
        // Made once with the first output size; later sizes reach it through width and height
        // below.
        if (!job_item_) {
            job_item_ = new GraphicsTexItemD3D11(this, out_w, out_h);
            job_item_->AddRef();
        }
        job_item_->update_tex(job_copy_);
        job_item_->width = static_cast<float>(out_w);
        job_item_->height = static_cast<float>(out_h);
        job_item_->keep_aspect = info.keep_aspect;
        const float opaque_black[4] = {0, 0, 0, 1};
        job_target_->Bind();
        job_target_->clear(opaque_black);
        // The canvas projection is on this thread's stack only while the item draws.
        push_transform(fkmath::CanvasProjection(static_cast<float>(out_w), static_cast<float>(out_h)));
        job_item_->draw();
        pop_transform();
        return job_target_->texture();
    } catch (const std::exception& e) {
        fk_log(FK_LOG_ERROR, "%s\n", e.what());
        return nullptr;
    }
}

// Keeps one CPU-readable staging texture sized like the picture. A reused one keeps its earlier
// format and other fields with only the size changed. If creation fails, no staging texture is
// left and false is returned.
bool GraphicsDeviceD3D11::prepare_staging(swgfx::Texture2D* picture) {
    const swgfx::Texture2DDesc source = picture->desc();
    if (staging_ && staging_->desc().Width == source.Width && staging_->desc().Height == source.Height)
        return true;
    swgfx::Texture2DDesc desc;
    if (staging_) {
        desc = staging_->desc();
        desc.Width = source.Width;
        desc.Height = source.Height;
    } else {
        desc.Width = source.Width;
        desc.Height = source.Height;
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format = source.Format;
        desc.SampleCount = 1;
        desc.SampleQuality = 0;
        desc.Usage = swgfx::USAGE_STAGING;
        desc.BindFlags = 0;
        desc.CPUAccessFlags = swgfx::CPU_ACCESS_READ;
        desc.MiscFlags = 0;
    }
    staging_.reset();
    const swgfx::HRESULT hr = device_->CreateTexture2D(&desc, nullptr, staging_.put());
    if (hr < 0) {
        fk_log(FK_LOG_ERROR, "Create stage texture faield, 0x%08X", static_cast<unsigned>(hr));
        staging_.reset();
        return false;
    }
    return true;
}

// Hands one frame to the host's read_back callback, if there is one: mapped pixels, pitch and size
// when the staging texture gives a surface that maps, otherwise null and zeros, with the frame's
// pair either way.
void GraphicsDeviceD3D11::deliver(swgfx::Texture2D* staging, int32_t first, int32_t second) {
    const fk_render_scene_info& info = job_info();
    if (!info.read_back)
        return;
    swgfx::Ref<swgfx::Surface> surface;
    if (staging) {
        const swgfx::HRESULT hr = swgfx::QuerySurface(staging, surface.put());
        // A failed query leaves no surface, so the frame falls through to the empty delivery.
        if (hr < 0) {
            fk_log(FK_LOG_ERROR, "stage texture QueryInterface for surface failed, 0x%08X", static_cast<unsigned>(hr));
            surface.reset();
        }
    }
    swgfx::MappedRect mapped;
    if (surface && surface->Map(&mapped, swgfx::DXGI_MAP_READ) >= 0) {
        swgfx::SurfaceDesc desc;
        surface->GetDesc(&desc);
        info.read_back(mapped.pBits, static_cast<uint32_t>(mapped.Pitch), desc.Width, desc.Height, first, second,
                       info.user);
        surface->Unmap();
        return;
    }
    // A host counts its frames by their pairs: a frame that cannot be read still gives its pair.
    info.read_back(nullptr, 0, 0, 0, first, second, info.user);
}

// Under the device lock, gets this job's picture and a staging texture for it. Without queuing,
// the frame is copied and delivered at once. With queuing, entries are delivered from the front
// until one is neither complete nor forced out by queue_limit, and this frame's copy is then
// queued with an event query.
void GraphicsDeviceD3D11::read_back(int32_t first, int32_t second) {
    ScopedLock<GraphicsMutex> guard(device_lock_);
    // Resets every binding on the context to its default before the job draws.
    context_->ClearState();
    GraphicsScene* scene = job_scene();
    GraphicsTexture* target = scene ? scene->render_target() : nullptr;
    swgfx::Ref<swgfx::Texture2D> render_texture;
    if (target)
        render_texture = static_cast<GraphicsTextureD3D11*>(target)->d3d_texture();
    // No scene, no render target or a failed job_picture leaves picture null, and the frame is
    // still delivered empty.
    swgfx::Texture2D* picture = render_texture ? job_picture(render_texture.get()) : nullptr;
    const bool staged = picture && prepare_staging(picture);
    const fk_render_scene_info& info = job_info();

    if (!info.queued_read_back) {
        if (staged)
            context_->CopyResource(staging_.get(), picture);
        deliver(staged ? staging_.get() : nullptr, first, second);
        return;
    }

    while (!read_back_queue_.empty()) {
        ReadBackEntry& entry = read_back_queue_.front();
        // An entry without staging or a query is delivered without waiting.
        if (entry.staging && entry.query) {
            uint32_t done = 0;
            const swgfx::HRESULT hr = context_->GetData(entry.query.get(), &done, sizeof done, 0);
            const bool complete = hr == swgfx::kOk && done != 0;
            // With queue_limit 3 and three entries queued, an unfinished front entry is delivered
            // anyway; with two queued it waits. A limit of 0 never forces delivery.
            if (!complete && (info.queue_limit == 0 || read_back_queue_.size() < info.queue_limit))
                break;
        }
        deliver(entry.staging.get(), entry.first, entry.second);
        read_back_queue_.pop_front();
    }
    // An unstaged frame is queued too, so its empty delivery keeps its place in frame order.
    ReadBackEntry entry{{}, {}, first, second};
    if (staged) {
        // An entry whose query cannot be made is read without consulting one.
        if (device_->CreateQuery(swgfx::QUERY_EVENT, entry.query.put()) < 0)
            entry.query.reset();
        context_->CopyResource(staging_.get(), picture);
        // Ended after the copy, so the query completes only once the copy is done.
        if (entry.query)
            context_->End(entry.query.get());
        // Every queued frame keeps a staging texture of its own.
        entry.staging = std::move(staging_);
    }
    // staging_ is empty after the move, so the next prepare_staging builds a new texture from the
    // full description.
    read_back_queue_.push_back(std::move(entry));
}

void GraphicsDeviceD3D11::flush_output() {
    ScopedLock<GraphicsMutex> guard(device_lock_);
    // Every entry is delivered (empty when unreadable): the queue outlives the job, and an
    // entry left in it would reach the next job's callback.
    while (!read_back_queue_.empty()) {
        // Entries are delivered in queue order without consulting their queries.
        ReadBackEntry entry = std::move(read_back_queue_.front());
        read_back_queue_.pop_front();
        deliver(entry.staging.get(), entry.first, entry.second);
    }
}

GraphicsView* GraphicsDeviceD3D11::create_view(void* window, uint32_t width, uint32_t height, uint32_t margin,
                                               uint32_t multisample) {
    auto* view = new GraphicsViewD3D11(this, window, width, height, margin, multisample);
    // Turns off the Alt+Enter full-screen switch for this window; the view is listed so shutdown
    // and destroy_view can find it.
    factory_->MakeWindowAssociation(window, swgfx::MWA_NO_ALT_ENTER);
    list_view(view);
    return view;
}
