#include "graphics/d3d11/graphics-device-d3d11.h"

#include "graphics/d3d11/bindable/pipeline-state-d3d11.h"
#include "graphics/d3d11/bindable/pixel-shader-d3d11.h"
#include "graphics/d3d11/bindable/vertex-shader-d3d11.h"
#include "graphics/d3d11/graphics-color-item-d3d11.h"
#include "graphics/d3d11/graphics-filter-d3d11.h"
#include "graphics/d3d11/graphics-tex-item-d3d11.h"
#include "graphics/d3d11/graphics-texture-d3d11.h"
#include "graphics/graphics-exception.h"
#include "graphics/graphics-view.h"

namespace {

std::wstring Wide(const char* utf8) {
    wchar_t* converted = fk_os_utf8_to_wcs(utf8 ? utf8 : "");
    std::wstring text(converted);
    fk_free(converted);
    return text;
}

const std::vector<swgfx::InputElementDesc>& PositionLayout() {
    static const std::vector<swgfx::InputElementDesc> layout = {
        {"POSITION", 0, swgfx::FORMAT_R32G32B32_FLOAT, 0, 0},
    };
    return layout;
}

const std::vector<swgfx::InputElementDesc>& TexturedLayout() {
    static const std::vector<swgfx::InputElementDesc> layout = {
        {"POSITION", 0, swgfx::FORMAT_R32G32B32_FLOAT, 0, 0},
        {"TEXCOORD", 0, swgfx::FORMAT_R32G32_FLOAT, 0, 12},
    };
    return layout;
}

}  // namespace

GraphicsDeviceD3D11::GraphicsDeviceD3D11(const fk_graphics_info& info) : info_(info) {
    FK_THROW_IF_FAILED(swgfx::CreateFactory1(factory_.put()));
    FK_THROW_IF_FAILED(factory_->EnumAdapters1(0, adapter_.put()));
    FK_THROW_IF_FAILED(swgfx::CreateDevice(adapter_.get(), device_.put(), context_.put()));
    build_pipelines();

    // NV12 is offered once the conversion and its self-test are built on this device; until then
    // scenes read their frames back as RGBA, whatever CheckFormatSupport reports.
    nv12_supported_ = false;
}

GraphicsDeviceD3D11::~GraphicsDeviceD3D11() {
    clear_views();
    pipelines_.clear();
}

void GraphicsDeviceD3D11::build_pipelines() {
    const std::wstring folder = Wide(info_.shader_path);
    // File names begin with "/" and are joined to the folder as they are.
    add_pipeline("color", folder + L"/color.vs", folder + L"/color.ps", false);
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

void GraphicsDeviceD3D11::add_pipeline(const std::string& name, const std::wstring& vertex_path,
                                       const std::wstring& pixel_path, bool with_texcoord) {
    auto vs = std::make_unique<VertextShaderD3D11>(this, vertex_path);
    auto ps = std::make_unique<PixelShaderD3D11>(this, pixel_path);
    auto layout = std::make_unique<D3D11InputLayout>(this, with_texcoord ? TexturedLayout() : PositionLayout(),
                                                     vs->bytecode());
    if (pipelines_.count(name))
        return;  // the first pipeline of a name stays
    Pipeline& pipeline = pipelines_[name];
    pipeline.push_back(std::move(vs));
    pipeline.push_back(std::move(ps));
    pipeline.push_back(std::move(layout));
}

bool GraphicsDeviceD3D11::bind_pipeline(const std::string& name) {
    auto it = pipelines_.find(name);
    if (it == pipelines_.end())
        return false;
    for (auto& bindable : it->second)
        bindable->Bind();
    return true;
}

void GraphicsDeviceD3D11::push_transform(const fkmath::Matrix& matrix) {
    std::lock_guard<std::mutex> guard(transforms_lock_);
    transforms_[std::this_thread::get_id()].push_back(matrix);
}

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

fkmath::Matrix GraphicsDeviceD3D11::top_transform() {
    std::lock_guard<std::mutex> guard(transforms_lock_);
    auto it = transforms_.find(std::this_thread::get_id());
    if (it == transforms_.end() || it->second.empty())
        return fkmath::Identity();
    return it->second.back();
}

// Views, scenes, transition items, duplicators and window capturers are built on this device
// in their own units; until they join, their creators make nothing.
GraphicsView* GraphicsDeviceD3D11::create_view(void*, uint32_t, uint32_t, uint32_t, uint32_t) { return nullptr; }
GraphicsScene* GraphicsDeviceD3D11::create_scene(uint32_t, uint32_t, uint32_t) { return nullptr; }
GraphicsTransItem* GraphicsDeviceD3D11::create_trans_item(uint32_t, uint32_t) { return nullptr; }
GraphicsScreenDuplicator* GraphicsDeviceD3D11::create_duplicator(void*) { return nullptr; }
GraphicsWinrtCapturer* GraphicsDeviceD3D11::create_winrt_capturer(void*) { return nullptr; }
void GraphicsDeviceD3D11::read_back(int32_t, int32_t) {}
void GraphicsDeviceD3D11::flush_output() {}

void GraphicsDeviceD3D11::destroy_view(GraphicsView* view) {
    unlist_view(view);
    GraphicsCountObject::Release(&view);
}

GraphicsTexItem* GraphicsDeviceD3D11::create_tex_item(uint32_t width, uint32_t height) {
    return new GraphicsTexItemD3D11(this, width, height);
}

GraphicsColorItem* GraphicsDeviceD3D11::create_color_item() {
    return new GraphicsColorItemD3D11(this);
}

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
