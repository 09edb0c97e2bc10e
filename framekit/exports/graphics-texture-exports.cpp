// The exported wrappers of textures. The three creators log failures in formats of their own,
// with the size and line size the host asked for.
#include "exports/graphics-exports.h"
#include "graphics/graphics-exception.h"
#include "graphics/graphics-item.h"

namespace {

GraphicsTexture* CreateTexture(const char* export_name, int width, int height, const uint8_t* pixels, int linesize,
                               int format) {
    return fkexports::CreateLogged<GraphicsTexture>(
        [&](GraphicsDevice* device) -> GraphicsTexture* {
            // A negative line size would walk the host's rows backwards past their start.
            if (width < 0 || height < 0 || linesize < 0)
                throw FK_HR_EXCEPTION(fkhr::kInvalidArg);
            return device->create_texture(static_cast<uint32_t>(width), static_cast<uint32_t>(height), pixels,
                                          static_cast<uint32_t>(linesize), format);
        },
        [&](const char* text) {
            fk_log(FK_LOG_ERROR, "%s except, width: %d, height: %d, linesize: %d, %s\n", export_name, width, height,
                   linesize, text);
        });
}

}  // namespace

extern "C" {

GraphicsTexture* fk_create_graphics_texture(int width, int height, const uint8_t* pixels, int linesize) {
    return CreateTexture("fk_create_graphics_texture", width, height, pixels, linesize, FK_VIDEO_FORMAT_RGBA);
}

GraphicsTexture* fk_create_graphics_texture_bgra(int width, int height, const uint8_t* pixels, int linesize) {
    return CreateTexture("fk_create_graphics_texture_bgra", width, height, pixels, linesize, FK_VIDEO_FORMAT_BGRA);
}

GraphicsTexture* fk_create_graphics_texture_bgrx(int width, int height, const uint8_t* pixels, int linesize) {
    return CreateTexture("fk_create_graphics_texture_bgrx", width, height, pixels, linesize, FK_VIDEO_FORMAT_BGRX);
}

void fk_graphics_texture_get_size(GraphicsTexture* texture, int* width, int* height) {
    if (width)
        *width = static_cast<int>(texture->width);
    if (height)
        *height = static_cast<int>(texture->height);
}

void fk_graphics_texture_update(GraphicsTexture* texture, const uint8_t* pixels, int linesize) {
    // A failed update keeps the old picture; the failure stays inside the engine.
    try {
        texture->update(pixels, linesize);
    } catch (const std::exception& e) {
        fk_log(FK_LOG_ERROR, "%s\n", e.what());
    } catch (...) {
    }
}

void fk_graphics_texture_draw_texture(GraphicsTexture* texture, GraphicsTexture* other, float x, float y, int width,
                                      int height) {
    try {
        texture->draw_texture(other, x, y, width, height);
    } catch (const std::exception& e) {
        fk_log(FK_LOG_ERROR, "%s\n", e.what());
    } catch (...) {
    }
}

void fk_graphics_texture_release_ref(GraphicsTexture** texture) {
    if (texture)
        GraphicsCountObject::Release(texture);
}

}  // extern "C"
