// GraphicsDeviceD3D11: the graphics device over the Direct3D 11 shapes (the software device on
// Linux). It owns the device and context, the named shader pipelines built from the host's
// shader folder, the per-thread transform stacks and the device lock.
#ifndef FRAMEKIT_GRAPHICS_D3D11_GRAPHICS_DEVICE_D3D11_H
#define FRAMEKIT_GRAPHICS_D3D11_GRAPHICS_DEVICE_D3D11_H

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "graphics/d3d11/bindable/object-d3d11.h"
#include "graphics/graphics-device.h"

class GraphicsTextureD3D11;
class GraphicsTexItemD3D11;
class RenderTargetD3D11;

class GraphicsDeviceD3D11 : public GraphicsDevice {
public:
    // Throws a GraphicsException on any failure (a missing or invalid shader file included).
    explicit GraphicsDeviceD3D11(const fk_graphics_info& info);
    ~GraphicsDeviceD3D11() override;
    void shutdown() override;

    GraphicsView* create_view(void* window, uint32_t width, uint32_t height, uint32_t margin,
                              uint32_t multisample) override;
    void destroy_view(GraphicsView* view) override;
    GraphicsScene* create_scene(uint32_t width, uint32_t height, uint32_t multisample) override;
    GraphicsTexItem* create_tex_item(uint32_t width, uint32_t height) override;
    GraphicsColorItem* create_color_item() override;
    GraphicsTransItem* create_trans_item(uint32_t width, uint32_t height) override;
    GraphicsScreenDuplicator* create_duplicator(void* monitor) override;
    GraphicsTexture* create_texture(uint32_t width, uint32_t height, const uint8_t* pixels, uint32_t linesize,
                                    int format) override;
    GraphicsWinrtCapturer* create_winrt_capturer(void* target) override;
    GraphicsFilter* create_filter(const char* name) override;
    void read_back(int32_t first, int32_t second) override;
    void flush_output() override;
    void lock() override { device_lock_.lock(); }
    void unlock() override { device_lock_.unlock(); }

    // Binds the named pipeline's shaders and layout; false, binding nothing, for an unknown name.
    bool bind_pipeline(const std::string& name);
    bool has_pipeline(const std::string& name) const { return pipelines_.count(name) != 0; }

    // The transform stack is the calling thread's own: each thread that draws pushes the
    // projection of its canvas without disturbing a drawing on another thread.
    void push_transform(const fkmath::Matrix& matrix);
    void pop_transform();
    // The top of the calling thread's stack (the identity when it is empty).
    fkmath::Matrix top_transform();

    // Renders the picture's two NV12 planes into an R8 target of its size and an R8G8 target of
    // half its size. Never throws: a failure is logged and gives false.
    bool convert_to_nv12(GraphicsTextureD3D11* source, RenderTargetD3D11* y_target, RenderTargetD3D11* uv_target);

    swgfx::Device* d3d_device() const { return device_.get(); }
    swgfx::DeviceContext* d3d_context() const { return context_.get(); }
    swgfx::Factory* dxgi_factory() const { return factory_.get(); }
    swgfx::Adapter* dxgi_adapter() const { return adapter_.get(); }

private:
    using Pipeline = std::vector<std::unique_ptr<BindableObjectD3D11>>;
    void build_pipelines();
    // Converts a white picture and checks that the conversion wrote something.
    bool nv12_self_test();
    void add_pipeline(const std::string& name, const std::wstring& vertex_path, const std::wstring& pixel_path,
                      bool with_texcoord);

    // One read-back frame waiting for its copy: its staging texture (none when the frame had no
    // picture), the query fencing the copy (none when it could not be made) and the job's pair.
    struct ReadBackEntry {
        swgfx::Ref<swgfx::Texture2D> staging;
        swgfx::Ref<swgfx::Query> query;
        int32_t first;
        int32_t second;
    };
    // The job's picture at its output size, or null when it has none.
    swgfx::Texture2D* job_picture(swgfx::Texture2D* render_texture);
    // Keeps the staging texture at the picture's size; false when it cannot be made.
    bool prepare_staging(swgfx::Texture2D* picture);
    // Exactly one delivery: the staging texture's rows, or an empty one when they cannot be read.
    void deliver(swgfx::Texture2D* staging, int32_t first, int32_t second);

    fk_graphics_info info_;
    std::unique_ptr<RenderTargetD3D11> job_target_;
    GraphicsTextureD3D11* job_copy_ = nullptr;
    GraphicsTexItemD3D11* job_item_ = nullptr;
    swgfx::Ref<swgfx::Texture2D> staging_;
    std::deque<ReadBackEntry> read_back_queue_;
    std::string shader_folder_;
    swgfx::Ref<swgfx::Factory> factory_;
    swgfx::Ref<swgfx::Adapter> adapter_;
    swgfx::Ref<swgfx::Device> device_;
    swgfx::Ref<swgfx::DeviceContext> context_;
    std::map<std::string, Pipeline> pipelines_;
    std::mutex transforms_lock_;
    std::map<std::thread::id, std::deque<fkmath::Matrix>> transforms_;
    GraphicsMutex device_lock_;
};

#endif  // FRAMEKIT_GRAPHICS_D3D11_GRAPHICS_DEVICE_D3D11_H
