// The compositor's cost at 25 fps: a 1920x1080 scene of four textured items (a full-frame picture
// and three 640x360 pictures, one of them turned), each given new pixels every frame as a video
// source would, rendered frame after frame on the frame clock with the scene's RGBA output on,
// then with NV12, then with a 1280x720 headless view added. Prints the process CPU time per
// frame and the share of one core, beside an anchor run in the same process that only copies the
// frame's new pixels with memcpy. Goal: at most 1.0 core, at any frame count.
// The pictures are made before the clock starts: a ring of a few per item, each frame taking
// the next, so that every pixel still changes from one frame to the next while making them is
// no part of either figure.
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "graphics/d3d11/graphics-device-d3d11.h"
#include "graphics/d3d11/graphics-scene-d3d11.h"
#include "graphics/graphics-item.h"
#include "graphics/graphics-view.h"
#include "runtime/runtime.h"

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr uint64_t kFrameNs = 40000000;  // 25 fps

double CpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::string ManifestFolder() {
    char pattern[] = "/tmp/fk-bench-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const char* files[][2] = {{"color.vs", "color"},
                              {"color.ps", "color"},
                              {"tex.vs", "tex"},
                              {"tex-rgba.ps", "tex_rgba"},
                              {"tex-rgba-circular.ps", "tex_rgba_circular"},
                              {"to_nv12.vs", "to_nv12"},
                              {"to_y.ps", "to_y"},
                              {"to_uv.ps", "to_uv"}};
    for (auto& f : files)
        std::ofstream(folder + "/" + f[0]) << "fk-effect " << f[1] << "\n";
    return folder;
}

// A new opaque picture for the frame, as a video source hands one over: every pixel changes from
// frame to frame.
void Fill(std::vector<uint32_t>& pixels, int frame) {
    using Words = uint32_t __attribute__((vector_size(16)));
    constexpr uint32_t kStep = 2654435761u;
    const uint32_t base = uint32_t(frame) * 0x01030507u;
    Words value = {base, base + kStep, base + 2 * kStep, base + 3 * kStep};
    const Words step = {4 * kStep, 4 * kStep, 4 * kStep, 4 * kStep};
    const Words alpha = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
    uint32_t* const p = pixels.data();
    const size_t n = pixels.size();
    size_t i = 0;
    for (; i + 4 <= n; i += 4, value += step) {
        const Words out = value | alpha;
        memcpy(p + i, &out, sizeof out);
    }
    for (; i < n; ++i)
        p[i] = (base + uint32_t(i) * kStep) | 0xFF000000u;
}

enum class Mode { kRgba, kNv12, kNv12View };

// Pictures made ahead of the clock: the frame f gets ring[f % kRing].
constexpr int kRing = 4;

std::vector<std::vector<uint32_t>> Ring(size_t pixels) {
    std::vector<std::vector<uint32_t>> ring(kRing, std::vector<uint32_t>(pixels));
    for (int i = 0; i < kRing; ++i)
        Fill(ring[size_t(i)], i + 1);
    return ring;
}

// CPU seconds per frame over `frames` frames paced at 25 fps.
double Run(GraphicsDeviceD3D11& dev, Mode mode, int frames) {
    GraphicsScene* scene = dev.create_scene(kWidth, kHeight, 0);
    scene->AddRef();
    const float placements[4][5] = {
        {0, 0, 1920, 1080, 0}, {-500, 200, 640, 360, 0}, {500, 200, 640, 360, 0}, {0, -250, 640, 360, 0.2f}};
    std::vector<GraphicsTexItem*> items;
    std::vector<std::vector<std::vector<uint32_t>>> pictures;  // per item, its ring
    for (auto& p : placements) {
        GraphicsTexItem* item = dev.create_tex_item(uint32_t(p[2]), uint32_t(p[3]));
        item->AddRef();
        item->x = p[0];
        item->y = p[1];
        item->angle = p[4];
        scene->add_item(item);
        items.push_back(item);
        pictures.push_back(Ring(size_t(p[2]) * size_t(p[3])));
    }
    std::atomic<int> delivered{0};
    if (mode == Mode::kRgba)
        scene->start_output_rgba([&](uint8_t*, uint32_t, uint32_t, uint32_t, int64_t) { ++delivered; });
    else
        scene->start_output_nv12([&](uint8_t**, uint32_t*, uint32_t, uint32_t, int64_t) { ++delivered; });
    GraphicsView* view = nullptr;
    if (mode == Mode::kNv12View) {
        view = dev.create_view(nullptr, 1280, 720, 0, 0);
        view->AddRef();
        view->set_scene(scene);
    }
    const double cpu_start = CpuSeconds();
    const uint64_t base = fk_os_gettime_ns();
    for (int f = 1; f <= frames; ++f) {
        for (size_t i = 0; i < items.size(); ++i)
            items[i]->set_pixel(reinterpret_cast<const uint8_t*>(pictures[i][size_t(f % kRing)].data()),
                                int(items[i]->width) * 4);
        scene->tick(uint64_t(f));
        if (view)
            view->render(uint64_t(f), false);
        else
            scene->render(uint64_t(f));
        fkrt::SleepToNs(base + kFrameNs * uint64_t(f));
    }
    scene->stop_output();
    const double per_frame = (CpuSeconds() - cpu_start) / frames;
    if (view) {
        dev.destroy_view(view);
        GraphicsCountObject::Release(&view);
    }
    for (GraphicsTexItem*& item : items)
        GraphicsCountObject::Release(&item);
    GraphicsCountObject::Release(&scene);
    if (delivered.load() != frames)
        printf("  (%d of %d frames delivered)\n", delivered.load(), frames);
    return per_frame;
}

// The anchor: only the frame's new pixels copied, at the same pace.
double Anchor(int frames) {
    const auto from = Ring(size_t(kWidth) * kHeight + 3 * 640 * 360);
    std::vector<uint32_t> to(from[0].size());
    const double cpu_start = CpuSeconds();
    const uint64_t base = fk_os_gettime_ns();
    for (int f = 1; f <= frames; ++f) {
        memcpy(to.data(), from[size_t(f % kRing)].data(), to.size() * 4);
        fkrt::SleepToNs(base + kFrameNs * uint64_t(f));
    }
    if (to[1] == 42)
        puts("");
    return (CpuSeconds() - cpu_start) / frames;
}

void Print(const char* name, double per_frame) {
    printf("%-34s %8.2f ms CPU per frame  %5.2f of one core at 25 fps\n", name, per_frame * 1000, per_frame * 25);
}

}  // namespace

// Arguments: the frame count (250), and optionally one configuration to run alone ("rgba",
// "nv12" or "view"), for a profiler.
int main(int argc, char** argv) {
    const int frames = argc > 1 ? atoi(argv[1]) : 250;
    const std::string only = argc > 2 ? argv[2] : "";
    const std::string folder = ManifestFolder();
    fk_graphics_info info{};
    info.shader_path = folder.c_str();
    info.manual_draw = true;
    GraphicsDeviceD3D11 dev(info);
    printf("compositor: 1920x1080, 4 textured items with new pixels each frame, %d frames at 25 fps\n", frames);
    if (only.empty())
        Print("anchor (new pixels, memcpy)", Anchor(frames));
    if (only.empty() || only == "rgba")
        Print("scene, RGBA output", Run(dev, Mode::kRgba, frames));
    if (only.empty() || only == "nv12")
        Print("scene, NV12 output", Run(dev, Mode::kNv12, frames));
    if (only.empty() || only == "view")
        Print("scene, NV12 output, 1280x720 view", Run(dev, Mode::kNv12View, frames));
    printf("goal: at most 1.00 of one core\n");
    return 0;
}
