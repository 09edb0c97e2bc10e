// The exported wrappers of desktop duplication and whole-window capture. Both are called from
// plug-in ticks on the render thread as well as from host threads.
#include "exports/graphics-exports.h"
#include "graphics/graphics-item.h"
#include "graphics/d3d11/graphics-screen-duplicator-d3d11.h"
#include "graphics/d3d11/graphics-winrt-capturer-d3d11.h"
#include "graphics/graphics-screen-duplicator.h"

using fkexports::Create;

extern "C" {

bool fk_graphics_check_monitor_hdr(void* monitor) {
    return GraphicsScreenDuplicatorD3D11::CheckMonitorHdr(reinterpret_cast<swgfx::MonitorHandle>(monitor));
}

GraphicsScreenDuplicator* fk_graphics_create_duplicator(void* monitor) {
    return Create<GraphicsScreenDuplicator>([&](GraphicsDevice* device) { return device->create_duplicator(monitor); });
}

GraphicsTexture* fk_graphics_duplicator_capture(GraphicsScreenDuplicator* duplicator, int* status) {
    if (!duplicator)
        return nullptr;
    GraphicsTexture* texture = nullptr;
    try {
        texture = duplicator->capture(status);
    } catch (const std::exception& e) {
        fk_log(FK_LOG_ERROR, "duplicat frame: %s\n", e.what());
        return nullptr;
    } catch (const char* text) {
        fk_log(FK_LOG_ERROR, "duplicat frame: %s\n", text ? text : "");
        return nullptr;
    } catch (...) {
        return nullptr;
    }
    if (texture)
        texture->AddRef();
    return texture;
}

void fk_graphics_duplicator_release_ref(GraphicsScreenDuplicator** duplicator) {
    if (duplicator)
        GraphicsCountObject::Release(duplicator);
}

bool fk_graphics_winrt_capturer_is_suppored(void) {
    try {
        return GraphicsWinrtCapturerD3D11::IsSupported();
    } catch (const std::exception& e) {
        fk_log(FK_LOG_DEBUG, "%s", e.what());
    } catch (...) {
    }
    return false;
}

GraphicsWinrtCapturer* fk_graphics_create_winrt_capturer(void* window) {
    GraphicsWinrtCapturer* capturer =
        Create<GraphicsWinrtCapturer>([&](GraphicsDevice* device) { return device->create_winrt_capturer(window); });
    // The device keeps a reference of its own until the render pass after the host's release.
    if (capturer)
        fkexports::Device()->add_winrt_capturer(capturer);
    return capturer;
}

GraphicsTexture* fk_graphics_winrt_capturer_get_last_frame(GraphicsWinrtCapturer* capturer) {
    GraphicsTexture* texture = capturer->get_last_frame();
    if (texture)
        texture->AddRef();
    return texture;
}

void fk_graphics_winrt_capturer_release_ref(GraphicsWinrtCapturer** capturer) {
    if (!capturer || !*capturer)
        return;
    // After the device is gone there is no list to leave: only the caller's reference is dropped.
    if (GraphicsDevice* device = fkexports::Device())
        device->queue_capturer_release(*capturer);
    GraphicsCountObject::Release(capturer);
}

}  // extern "C"
