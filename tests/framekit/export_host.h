// What the tests that drive the graphics exports as a host share: the engine's log lines caught
// for a scope, and a manual-draw device on the fixture shader folder.
#ifndef TESTS_FRAMEKIT_EXPORT_HOST_H
#define TESTS_FRAMEKIT_EXPORT_HOST_H

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "exports/graphics-exports.h"
#include "framekit.h"
#include "graphics_fixture.h"

namespace fktest {

// Every log line while it lives, formatted, with its level.
class LogCapture {
public:
    LogCapture() { fk_set_log_handle(&LogCapture::Handle, this); }
    ~LogCapture() { fk_set_log_handle(nullptr, nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::pair<int, std::string>> lines() {
        std::lock_guard<std::mutex> guard(lock_);
        return lines_;
    }
    int count_starting(const std::string& prefix) {
        int n = 0;
        for (const auto& line : lines())
            n += line.second.compare(0, prefix.size(), prefix) == 0;
        return n;
    }

private:
    static void Handle(int level, const char* format, va_list args, void* param) {
        auto* self = static_cast<LogCapture*>(param);
        char text[1024];
        vsnprintf(text, sizeof text, format, args);
        std::lock_guard<std::mutex> guard(self->lock_);
        self->lines_.emplace_back(level, text);
    }

    std::mutex lock_;
    std::vector<std::pair<int, std::string>> lines_;
};

// The process's device through fk_create_graphics, without a render thread: tests draw frames
// with fk_graphics_draw.
inline void CreateManualDevice(fk_extra_shader_callback_t extra_shader = nullptr, void* extra_user = nullptr) {
    fk_graphics_info info{};
    info.shader_path = FK_TEST_SHADER_DIR;
    info.manual_draw = true;
    info.extra_shader = extra_shader;
    info.extra_shader_user = extra_user;
    ASSERT_EQ(fk_create_graphics(&info), 0);
}

// The pixels of a texture the exports gave, rows packed, in the texture's own byte order.
inline std::vector<uint8_t> TexturePixels(GraphicsTexture* texture) {
    auto& device = *static_cast<GraphicsDeviceD3D11*>(fkexports::Device());
    return ReadTexture(device, static_cast<GraphicsTextureD3D11*>(texture)->d3d_texture().get());
}

}  // namespace fktest

#endif  // TESTS_FRAMEKIT_EXPORT_HOST_H
