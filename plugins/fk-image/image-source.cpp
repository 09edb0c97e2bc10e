// fk-image: the engine plug-in of still pictures. It registers one video-source kind,
// "image_source", whose instances decode the file named by their "path" setting once, report its
// size in their settings and hand the picture to their item as a texture at their first tick.
// The host loads the plug-in by path (fk_open_plugin); only the entries of the plug-in contract
// leave the library.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "framekit.h"

FK_PLUGIN_DEFINE_CONTRACT_VERSION()

namespace {

// Video scenes layer sources by type; pictures are type 3.
constexpr int kImageSourceType = 3;

struct ImageSource {
    FKVideoSource* source;
    uint8_t* pixels;  // the loader's RGBA rows, width * 4 bytes each
    int32_t width;
    int32_t height;
    // Read and cleared by the render thread only.
    bool texture_pending;
    FrameKitData* settings;  // one reference
};

void* Create(FKVideoSource* source, FrameKitData* settings) {
    if (!settings)
        return nullptr;
    int width = 0, height = 0;
    // A missing "path" is null, which the loader refuses without a word; any other failure it
    // logs itself.
    uint8_t* pixels = fk_graphics_load_image(fk_core_data_get_string(settings, "path"), &width, &height);
    if (!pixels)
        return nullptr;
    auto* image = static_cast<ImageSource*>(fk_malloc(sizeof(ImageSource)));
    memset(image, 0, sizeof(*image));
    image->source = source;
    image->pixels = pixels;
    image->width = width;
    image->height = height;
    image->texture_pending = true;
    image->settings = fk_core_data_add_ref(settings);
    fk_video_source_set_type(source, kImageSourceType);
    fk_core_data_set_uint(settings, "width", static_cast<uint32_t>(width));
    fk_core_data_set_uint(settings, "height", static_cast<uint32_t>(height));
    fprintf(stderr, "create image source\n");
    return image;
}

void Destroy(void* data) {
    auto* image = static_cast<ImageSource*>(data);
    fprintf(stderr, "destroy image source\n");
    fk_core_data_release_ref(&image->settings);
    fk_free(image->pixels);
    fk_free(image);
}

// The picture never changes: one texture, made at the first tick on the render thread (where
// the item takes it over), and not tried again when it cannot be made; the engine's black
// placeholder then stays.
void Tick(void* data) {
    auto* image = static_cast<ImageSource*>(data);
    if (!image->texture_pending)
        return;
    image->texture_pending = false;
    GraphicsTexture* texture = fk_create_graphics_texture(image->width, image->height, image->pixels, image->width * 4);
    if (texture) {
        fk_video_source_update_tex(image->source, texture);
        fk_graphics_texture_release_ref(&texture);
    }
}

FrameKitData* Properties(void* data) {
    return static_cast<ImageSource*>(data)->settings;
}

const fk_video_source_info kImageSource = {
    "image_source",  // id
    nullptr,         // enum_capability
    Create,         Destroy, Tick,
    nullptr,  // video_render
    Properties,
    nullptr,  // activate
    nullptr,  // deactivate
    nullptr,  // read_pixel
    nullptr,  // update
    nullptr,  // set_external_property
};

}  // namespace

FK_PLUGIN_ENTRY bool fk_load_plugin(void) {
    return fk_register_video_source(&kImageSource);
}

FK_PLUGIN_ENTRY void fk_unload_plugin(void) {
    fk_unregister_video_source(kImageSource.id);
}
