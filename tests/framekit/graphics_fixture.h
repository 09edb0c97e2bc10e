// What the graphics tests share: a device on the fixture shader folder, counted objects held
// for a scope, canvases to draw into and pixels read back through a staging texture.
#ifndef TESTS_FRAMEKIT_GRAPHICS_FIXTURE_H
#define TESTS_FRAMEKIT_GRAPHICS_FIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "graphics/d3d11/bindable/render-target-d3d11.h"
#include "graphics/d3d11/graphics-color-item-d3d11.h"
#include "graphics/d3d11/graphics-device-d3d11.h"
#include "graphics/d3d11/graphics-filter-d3d11.h"
#include "graphics/d3d11/graphics-tex-item-d3d11.h"
#include "graphics/d3d11/graphics-texture-d3d11.h"

namespace fktest {

inline fk_graphics_info ShaderInfo(const char* folder = FK_TEST_SHADER_DIR) {
    fk_graphics_info info{};
    info.shader_path = folder;
    info.manual_draw = true;
    return info;
}

// The host's extra pipelines of the fixture: a transition and two filters.
inline bool FixtureExtraShaders(const char** name, const char** path, void* user) {
    static const char* const kNames[] = {"crossfade", "grayscale", "tint"};
    static const std::string kPaths[] = {std::string(FK_TEST_SHADER_DIR) + "/crossfade.ps",
                                         std::string(FK_TEST_SHADER_DIR) + "/grayscale.ps",
                                         std::string(FK_TEST_SHADER_DIR) + "/tint.ps"};
    auto* next = static_cast<size_t*>(user);
    if (*next == 3)
        return false;
    *name = kNames[*next];
    *path = kPaths[*next].c_str();
    ++*next;
    return true;
}

// Takes the caller's reference to a new counted object and drops it at the end of the scope.
template <typename T>
class Held {
public:
    explicit Held(T* object = nullptr) : p_(object) {
        if (p_)
            p_->AddRef();
    }
    ~Held() { GraphicsCountObject::Release(&p_); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    T* get() const { return p_; }
    T* operator->() const { return p_; }

private:
    T* p_;
};

using Rgba = std::array<uint8_t, 4>;

// Rows of the texture, tightly packed, in the texture's own byte order.
inline std::vector<uint8_t> ReadTexture(GraphicsDeviceD3D11& dev, swgfx::Texture2D* texture) {
    ScopedLock<GraphicsDeviceD3D11> guard(dev);
    swgfx::Texture2DDesc desc = texture->desc();
    desc.Usage = swgfx::USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = swgfx::CPU_ACCESS_READ;
    swgfx::Ref<swgfx::Texture2D> staging;
    EXPECT_GE(dev.d3d_device()->CreateTexture2D(&desc, nullptr, staging.put()), 0);
    dev.d3d_context()->CopyResource(staging.get(), texture);
    swgfx::MappedSubresource mapped;
    EXPECT_GE(dev.d3d_context()->Map(staging.get(), 0, swgfx::MAP_READ, 0, &mapped), 0);
    const uint32_t row = desc.Width * texture->texel_size();
    std::vector<uint8_t> out(size_t(row) * desc.Height);
    for (uint32_t y = 0; y < desc.Height; ++y)
        memcpy(out.data() + size_t(y) * row, static_cast<uint8_t*>(mapped.pData) + size_t(y) * mapped.RowPitch, row);
    dev.d3d_context()->Unmap(staging.get(), 0);
    return out;
}

inline std::vector<uint8_t> Solid(uint32_t width, uint32_t height, Rgba c) {
    std::vector<uint8_t> out(size_t(width) * height * 4);
    for (size_t i = 0; i < out.size(); i += 4)
        memcpy(&out[i], c.data(), 4);
    return out;
}

// A render target of its own with the canvas projection pushed while drawing.
class Canvas {
public:
    Canvas(GraphicsDeviceD3D11& dev, uint32_t width, uint32_t height,
           swgfx::Format format = swgfx::FORMAT_R8G8B8A8_UNORM)
        : dev_(dev), width_(width), height_(height),
          target_(std::make_unique<RenderTargetD3D11>(&dev, width, height, format)) {}

    // Over a texture of its own without a depth buffer, as a scene's render texture is: the
    // case in which 1:1 rows are copied in runs.
    struct WithoutDepth {};
    Canvas(GraphicsDeviceD3D11& dev, uint32_t width, uint32_t height, swgfx::Format format, WithoutDepth)
        : dev_(dev), width_(width), height_(height) {
        ScopedLock<GraphicsDeviceD3D11> guard(dev);
        swgfx::Texture2DDesc desc;
        desc.Width = width;
        desc.Height = height;
        desc.Format = format;
        desc.BindFlags = swgfx::BIND_RENDER_TARGET | swgfx::BIND_SHADER_RESOURCE;
        swgfx::Ref<swgfx::Texture2D> texture;
        EXPECT_GE(dev.d3d_device()->CreateTexture2D(&desc, nullptr, texture.put()), 0);
        target_ = std::make_unique<RenderTargetD3D11>(&dev, texture.get());
    }

    void begin(Rgba clear = {0, 0, 0, 0}) {
        const float c[4] = {clear[0] / 255.f, clear[1] / 255.f, clear[2] / 255.f, clear[3] / 255.f};
        ScopedLock<GraphicsDeviceD3D11> guard(dev_);
        target_->Bind();
        target_->clear(c);
        dev_.push_transform(fkmath::CanvasProjection(static_cast<float>(width_), static_cast<float>(height_)));
    }
    void end() { dev_.pop_transform(); }

    std::vector<uint8_t> pixels() { return ReadTexture(dev_, target_->texture()); }
    RenderTargetD3D11& target() { return *target_; }
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }

private:
    GraphicsDeviceD3D11& dev_;
    uint32_t width_, height_;
    std::unique_ptr<RenderTargetD3D11> target_;
};

inline Rgba PixelAt(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t x, uint32_t y) {
    const uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

class GraphicsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fk_graphics_info info = ShaderInfo();
        info.extra_shader = &FixtureExtraShaders;
        info.extra_shader_user = &extra_next_;
        device_ = std::make_unique<GraphicsDeviceD3D11>(info);
    }
    void TearDown() override { device_.reset(); }
    GraphicsDeviceD3D11& dev() { return *device_; }

    size_t extra_next_ = 0;
    std::unique_ptr<GraphicsDeviceD3D11> device_;
};

}  // namespace fktest

#endif  // TESTS_FRAMEKIT_GRAPHICS_FIXTURE_H
