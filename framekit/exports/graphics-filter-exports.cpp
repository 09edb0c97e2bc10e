// The exported wrappers of filters: creation by pipeline name and the filter's constant bytes.
#include "exports/graphics-exports.h"
#include "graphics/graphics-item.h"

using fkexports::Create;

extern "C" {

GraphicsFilter* fk_create_graphics_filter(const char* name) {
    return Create<GraphicsFilter>([&](GraphicsDevice* device) { return device->create_filter(name); });
}

void fk_graphics_filter_update_shader_constant_buffer(GraphicsFilter* filter, const void* data, uint32_t size) {
    filter->update_constants(data, size);
}

void fk_graphics_filter_read_shader_constant_buffer(GraphicsFilter* filter, void* data, uint32_t size) {
    filter->read_constants(data, size);
}

void fk_graphics_filter_release_ref(GraphicsFilter** filter) {
    if (filter)
        GraphicsCountObject::Release(filter);
}

}  // extern "C"
