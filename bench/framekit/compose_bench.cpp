// Composition speed of the software graphics device: a 1080p scene of four textured items (a
// full-size background and three pictures at their own size, one of them turned) drawn frame
// after frame, against an anchor run in the same process that copies the same pixel count with
// memcpy. Prints frames per second on the fast spans and on the general path.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "graphics/d3d11/bindable/render-target-d3d11.h"
#include "graphics/d3d11/graphics-device-d3d11.h"
#include "graphics/d3d11/graphics-tex-item-d3d11.h"
#include "graphics/d3d11/graphics-texture-d3d11.h"

namespace fs = std::filesystem;

namespace {

// Output size of the render target and the full-frame background, also used for the canvas
// projection and the pixel count.
constexpr uint32_t kWidth = 1920, kHeight = 1080;

// Wall-clock seconds elapsed since `since`, measured on the monotonic steady clock.
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Makes a fresh temporary folder holding one one-line file per shader program name; main points
// the device's shader path at it and deletes it once the device is gone.
std::string ManifestFolder() {
    char pattern[] = "/tmp/fk-bench-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    // A row per pipeline: its vertex program, then its pixel programs.
    // clang-format off
    const char* files[][2] = {{"color.vs", "color"},      {"color.ps", "color"},
                              {"tex.vs", "tex"},          {"tex-rgba.ps", "tex_rgba"},
                              {"tex-rgba-circular.ps", "tex_rgba_circular"},
                              {"to_nv12.vs", "to_nv12"},  {"to_y.ps", "to_y"},
                              {"to_uv.ps", "to_uv"}};
    // clang-format on
    for (auto& f : files)
        std::ofstream(folder + "/" + f[0]) << "fk-effect " << f[1] << "\n";
    return folder;
}

// Builds a w×h RGBA picture whose colour channels are derived from each pixel's byte offset, with
// alpha fixed at 255 so the picture is opaque.
std::vector<uint8_t> Picture(uint32_t w, uint32_t h) {
    std::vector<uint8_t> out(size_t(w) * h * 4);
    for (size_t i = 0; i < out.size(); i += 4) {
        out[i] = uint8_t(i * 7);
        out[i + 1] = uint8_t(i >> 9);
        out[i + 2] = uint8_t(i >> 3);
        out[i + 3] = 255;
    }
    return out;
}

// Draws the four-item scene `frames` times and returns frames divided by elapsed seconds; for
// example, 25 frames in 0.5 s gives 50.
double FramesPerSecond(GraphicsDeviceD3D11& dev, int frames) {
    RenderTargetD3D11 target(&dev, kWidth, kHeight, swgfx::FORMAT_R8G8B8A8_UNORM);
    const auto background = Picture(kWidth, kHeight), small = Picture(640, 360);
    // Texture 0 is the full-size background and texture 1 is the 640x360 picture that the three
    // smaller items share.
    GraphicsTexture* textures[2] = {dev.create_texture(kWidth, kHeight, background.data(), kWidth * 4, 6),
                                    dev.create_texture(640, 360, small.data(), 640 * 4, 6)};
    std::vector<GraphicsTexItemD3D11*> items;
    // Each row is x, y, width, height and angle; only the last item is turned.
    const float placements[4][5] = {
        {0, 0, 1920, 1080, 0}, {-500, 200, 640, 360, 0}, {500, 200, 640, 360, 0}, {0, -250, 640, 360, 0.2f}};
    for (int i = 0; i < 4; ++i) {
        auto* item = new GraphicsTexItemD3D11(&dev, uint32_t(placements[i][2]), uint32_t(placements[i][3]));
        // Each item is given a reference here and gives it back through Release after timing, so
        // teardown stays out of the measured time.
        item->AddRef();
        item->update_tex(textures[i == 0 ? 0 : 1]);
        item->x = placements[i][0];
        item->y = placements[i][1];
        item->angle = placements[i][4];
        // The z value rises with the index, so the background comes first.
        item->z_value = float(i);
        items.push_back(item);
    }
    const float clear[4] = {0, 0, 0, 1};
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f) {
        {
            // The lock is held only while binding and clearing the target; it is released before
            // the items draw.
            ScopedLock<GraphicsDeviceD3D11> guard(dev);
            target.Bind();
            target.clear(clear);
        }
        // Each frame pushes the canvas projection once and pops it after every item has drawn, so
        // the transform stack stays balanced.
        dev.push_transform(fkmath::CanvasProjection(kWidth, kHeight));
        for (auto* item : items)
            item->draw();
        dev.pop_transform();
    }
    const double fps = frames / Seconds(start);
    for (auto* item : items)
        GraphicsCountObject::Release(&item);
    for (auto* texture : textures)
        GraphicsCountObject::Release(&texture);
    return fps;
}

// The anchor: the scene's pixel count copied with memcpy, frames per second.
double CopyFramesPerSecond(int frames) {
    // (1920·1080 + 3·640·360)·4 = 11,059,200 bytes, the same pixel count the scene draws.
    const size_t bytes = (size_t(kWidth) * kHeight + 3 * 640 * 360) * 4;
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f) {
        // One byte of the source changes each frame, so every copy has different input.
        from[f % bytes] = uint8_t(f);
        memcpy(to.data(), from.data(), bytes);
    }
    const double fps = frames / Seconds(start);
    // Reads the copied data so the copies have an observable result.
    if (to[0] == 42)
        puts("");
    return fps;
}

}  // namespace

int main(int argc, char** argv) {
    // Without an argument, 25 frames are drawn on the fast spans.
    const int frames = argc > 1 ? atoi(argv[1]) : 25;
    const std::string folder = ManifestFolder();
    fk_graphics_info info{};
    info.shader_path = folder.c_str();
    info.manual_draw = true;
    double fast = 0, general = 0, copied = 0;
    {
        GraphicsDeviceD3D11 dev(info);
        swgfx::SetFastPathsEnabled(true);
        // The copy counter is read before and after the fast run only, so `copied` is an average
        // per frame of that run.
        const uint64_t copies = swgfx::TexelCopyCount();
        fast = FramesPerSecond(dev, frames);
        copied = double(swgfx::TexelCopyCount() - copies) / frames;
        swgfx::SetFastPathsEnabled(false);
        // The general path runs a fifth of the frames, at least one: 25 becomes 5, and 5 or fewer
        // become 1.
        general = FramesPerSecond(dev, frames > 5 ? frames / 5 : 1);
        swgfx::SetFastPathsEnabled(true);
    }
    fs::remove_all(folder);
    // The anchor copies four times as many frames as the fast run.
    const double anchor = CopyFramesPerSecond(frames * 4);
    printf("1080p scene of 4 textured items, one core\n");
    printf("  fast spans:   %8.1f frames/s (%.2f of the memcpy anchor)\n", fast, fast / anchor);
    printf("  general path: %8.1f frames/s (%.2f of the memcpy anchor)\n", general, general / anchor);
    printf("  memcpy anchor:%8.1f frames/s\n", anchor);
    printf("  texels copied per frame on the fast spans: %.0f of %u pixels drawn\n", copied,
           kWidth * kHeight + 3 * 640 * 360);
    return 0;
}
