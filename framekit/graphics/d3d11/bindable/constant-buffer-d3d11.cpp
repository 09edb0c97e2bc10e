#include "graphics/d3d11/bindable/constant-buffer-d3d11.h"

#include <cstring>

#include "graphics/graphics-exception.h"

namespace constant_buffer_d3d11 {

swgfx::Ref<swgfx::Buffer> Create(swgfx::Device* device, uint32_t size, const void* contents) {
    swgfx::BufferDesc desc;
    desc.ByteWidth = size;
    desc.Usage = swgfx::USAGE_DYNAMIC;
    desc.BindFlags = swgfx::BIND_CONSTANT_BUFFER;
    desc.CPUAccessFlags = swgfx::CPU_ACCESS_WRITE;
    swgfx::SubresourceData data;
    data.pSysMem = contents;
    swgfx::Ref<swgfx::Buffer> buffer;
    // With no contents, no initial data is passed, and the buffer holds nothing meaningful until
    // the first Update.
    FK_THROW_IF_FAILED(device->CreateBuffer(&desc, contents ? &data : nullptr, buffer.put()));
    return buffer;
}

void Update(swgfx::DeviceContext* context, swgfx::Buffer* buffer, const void* contents, uint32_t size) {
    swgfx::MappedSubresource mapped;
    FK_THROW_IF_FAILED(context->Map(buffer, 0, swgfx::MAP_WRITE_DISCARD, 0, &mapped));
    // The discard map hands back fresh memory, so the size bytes copied here become the buffer's
    // entire valid content.
    memcpy(mapped.pData, contents, size);
    context->Unmap(buffer, 0);
}

}  // namespace constant_buffer_d3d11
