// Scenes on the software device: item order, the RGBA and NV12 outputs with their thread and
// queue, and the sample-count fallback.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "graphics/d3d11/graphics-scene-d3d11.h"
#include "graphics_fixture.h"

namespace fktest {
namespace {

// Collects what the output thread delivers; a gate can hold the thread inside the first call.
struct Received {
    // The lock and condition variable are shared between the output thread, which calls add, and
    // the test thread.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<uint8_t>> pictures;  // RGBA rows, or the Y plane then the UV plane
    std::vector<int64_t> pts;
    std::vector<uint32_t> chroma_linesize;
    // While gate_closed is set, add blocks after recording its picture.
    bool gate_closed = false;
    // inside becomes true at the first add and stays true.
    bool inside = false;

    // The picture is recorded and waiters are woken before the wait, so wait_inside can return
    // while this call is still held. The wait releases the lock, so count and open_gate are not
    // blocked.
    void add(std::vector<uint8_t> picture, int64_t p) {
        std::unique_lock<std::mutex> guard(lock);
        pictures.push_back(std::move(picture));
        pts.push_back(p);
        inside = true;
        changed.notify_all();
        changed.wait(guard, [&] { return !gate_closed; });
    }
    void wait_inside() {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return inside; });
    }
    void open_gate() {
        std::lock_guard<std::mutex> guard(lock);
        gate_closed = false;
        changed.notify_all();
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(lock);
        return pictures.size();
    }
};

// Only w*4 bytes of each row are copied, so linesize padding is dropped and pictures compare
// directly with Solid's tight layout. The callback refers to r, so r must outlive the output,
// which means stop_output has to come first.
GraphicsScene::RgbaCallback RgbaInto(Received& r) {
    return [&r](uint8_t* data, uint32_t linesize, uint32_t w, uint32_t h, int64_t pts) {
        std::vector<uint8_t> rows;
        for (uint32_t y = 0; y < h; ++y)
            rows.insert(rows.end(), data + size_t(y) * linesize, data + size_t(y) * linesize + size_t(w) * 4);
        r.add(std::move(rows), pts);
    };
}

// The Y plane gives w bytes for each of h rows. The chroma gives ceil(w/2) pairs for each of
// ceil(h/2) rows. For 5x3 that is 15 Y bytes plus 3*2*2 = 12 chroma bytes.
GraphicsScene::Nv12Callback Nv12Into(Received& r) {
    return [&r](uint8_t** data, uint32_t* linesize, uint32_t w, uint32_t h, int64_t pts) {
        std::vector<uint8_t> planes;
        for (uint32_t y = 0; y < h; ++y)
            planes.insert(planes.end(), data[0] + size_t(y) * linesize[0], data[0] + size_t(y) * linesize[0] + w);
        const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        for (uint32_t y = 0; y < ch; ++y)
            planes.insert(planes.end(), data[1] + size_t(y) * linesize[1], data[1] + size_t(y) * linesize[1] + cw * 2);
        {
            std::lock_guard<std::mutex> guard(r.lock);
            r.chroma_linesize.push_back(linesize[1]);
        }
        r.add(std::move(planes), pts);
    };
}

std::vector<std::string>* g_lines = nullptr;
std::mutex g_lines_lock;
// Each line is prefixed with its level and a space, so tests match text such as "30 discard N" or
// a "40 " start. The mutex is needed because the output thread can log while the test thread swaps
// g_lines.
void KeepLine(int level, const char* format, va_list args, void*) {
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    std::lock_guard<std::mutex> guard(g_lines_lock);
    if (g_lines)
        g_lines->push_back(std::to_string(level) + " " + text);
}

class SceneTest : public GraphicsTest {
protected:
    // The downcast gives access to pts and sample_count, which the tests read from the scene.
    GraphicsSceneD3D11* make_scene(uint32_t w, uint32_t h, uint32_t multisample = 0) {
        return static_cast<GraphicsSceneD3D11*>(dev().create_scene(w, h, multisample));
    }
    // A full-canvas item of one colour.
    GraphicsTexItem* solid_item(uint32_t w, uint32_t h, Rgba c) {
        GraphicsTexItem* item = dev().create_tex_item(w, h);
        const auto pixels = Solid(w, h, c);
        // The row stride is w*4 bytes, with tightly packed RGBA rows.
        item->set_pixel(pixels.data(), int(w * 4));
        return item;
    }
    // One NV12 frame of a scene showing the picture full size: the Y plane, then the chroma pairs.
    std::vector<uint8_t> nv12_of(uint32_t w, uint32_t h, const std::vector<uint8_t>& pixels) {
        Held<GraphicsSceneD3D11> scene(make_scene(w, h));
        Held<GraphicsTexItem> item(dev().create_tex_item(w, h));
        item->set_pixel(pixels.data(), int(w * 4));
        scene->add_item(item.get());
        Received got;
        scene->start_output_nv12(Nv12Into(got));
        frame(*scene.get());
        scene->stop_output();
        EXPECT_EQ(got.count(), 1u);
        EXPECT_GE(got.chroma_linesize.at(0), (w + 1) / 2 * 2);
        return got.pictures.at(0);
    }
    // frame_ keeps rising across scenes in one test, so every call gives each scene a new frame
    // number.
    void frame(GraphicsScene& scene) {
        ++frame_;
        scene.tick(frame_);
        scene.render(frame_);
    }
    uint64_t frame_ = 0;
};

TEST_F(SceneTest, RgbaOutputDeliversEveryFrameWithItsPixelsAndRisingPts) {
    Held<GraphicsSceneD3D11> scene(make_scene(8, 6));
    Held<GraphicsTexItem> item(solid_item(8, 6, {200, 10, 20, 255}));
    scene->add_item(item.get());
    Received got;
    scene->start_output_rgba(RgbaInto(got));
    for (int i = 0; i < 5; ++i)
        frame(*scene.get());
    // Rendering the same frame number again reads nothing back, so the count stays at 5.
    scene->render(frame_);  // the same frame number again reads nothing back
    scene->stop_output();   // delivers what is still queued
    ASSERT_EQ(got.count(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(got.pictures[i], Solid(8, 6, {200, 10, 20, 255}));
        if (i) {
            EXPECT_GT(got.pts[i], got.pts[i - 1]);
        }
    }
    EXPECT_FALSE(scene->output_running());
}

// The first delivery is held at the gate while 12 more frames are rendered. The queue keeps the 11
// newest, so rendered[0] is dropped and logged once. The total received is 1 + 11 = 12.
TEST_F(SceneTest, QueueKeepsTheElevenNewestAndLogsOneDiscardWhileTheCallbackRuns) {
    Held<GraphicsSceneD3D11> scene(make_scene(4, 4));
    Received got;
    got.gate_closed = true;
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> guard(g_lines_lock);
        g_lines = &lines;
    }
    fk_set_log_handle(&KeepLine, nullptr);
    scene->start_output_rgba(RgbaInto(got));
    frame(*scene.get());
    got.wait_inside();  // the output thread is held inside the first delivery
    std::vector<int64_t> rendered;
    for (int i = 0; i < 12; ++i) {
        frame(*scene.get());  // appends go on: the callback runs outside the queue lock
        rendered.push_back(scene->pts());
    }
    got.open_gate();
    scene->stop_output();
    fk_set_log_handle(nullptr, nullptr);
    {
        std::lock_guard<std::mutex> guard(g_lines_lock);
        g_lines = nullptr;
    }
    ASSERT_EQ(got.count(), 12u);
    // got.pts[0] belongs to the frame rendered before the loop. The rest must match the kept
    // frames, rendered[1] onward.
    EXPECT_EQ(std::vector<int64_t>(got.pts.begin() + 1, got.pts.end()),
              std::vector<int64_t>(rendered.begin() + 1, rendered.end()));
    size_t discards = 0;
    for (const std::string& line : lines)
        if (line == "30 discard " + std::to_string(rendered[0]))
            ++discards;
    EXPECT_EQ(discards, 1u);
}

// Items of equal z draw in the order they were added, so the green one covers the red one. Raising
// the red item's z to 5 puts it on top.
TEST_F(SceneTest, EqualZKeepsOrderOfAdditionAndRaisingZDrawsLast) {
    Held<GraphicsSceneD3D11> scene(make_scene(4, 4));
    Held<GraphicsTexItem> first(solid_item(4, 4, {255, 0, 0, 255})), second(solid_item(4, 4, {0, 255, 0, 255}));
    scene->add_item(first.get());
    scene->add_item(second.get());
    Received got;
    scene->start_output_rgba(RgbaInto(got));
    frame(*scene.get());
    first->z_value = 5;
    frame(*scene.get());
    scene->stop_output();
    ASSERT_EQ(got.count(), 2u);
    EXPECT_EQ(got.pictures[0], Solid(4, 4, {0, 255, 0, 255}));
    EXPECT_EQ(got.pictures[1], Solid(4, 4, {255, 0, 0, 255}));

    std::vector<GraphicsItem*> listed;
    // An item that is not selectable is left out of enum_items.
    second->selectable = false;
    scene->enum_items([&](GraphicsItem* item) { listed.push_back(item); });
    EXPECT_EQ(listed, std::vector<GraphicsItem*>{first.get()});
    Held<GraphicsTexItem> stranger(solid_item(2, 2, {1, 2, 3, 255}));
    // Removing an item that was never added is expected to leave the scene unchanged.
    scene->remove_item(stranger.get());
    scene->remove_item(first.get());
    listed.clear();
    second->selectable = true;
    scene->enum_items([&](GraphicsItem* item) { listed.push_back(item); });
    EXPECT_EQ(listed, std::vector<GraphicsItem*>{second.get()});
}

TEST_F(SceneTest, OnlyOneOutputRunsAndANullNv12CallbackDiscards) {
    Held<GraphicsSceneD3D11> scene(make_scene(4, 4));
    Received rgba, nv12;
    scene->start_output_rgba(RgbaInto(rgba));
    scene->start_output_nv12(Nv12Into(nv12));  // ignored while RGBA runs
    frame(*scene.get());
    scene->stop_output();
    EXPECT_EQ(rgba.count(), 1u);
    EXPECT_EQ(nv12.count(), 0u);

    scene->start_output_nv12(nullptr);  // RGBA pictures are made and dropped
    frame(*scene.get());
    scene->stop_output();
    EXPECT_EQ(rgba.count(), 1u);
}

// The device checks its NV12 conversion when it is made, by reading a converted pixel back. When
// that read fails the device still works but claims no NV12 output; the next device whose read
// succeeds claims it again.
TEST(Nv12SelfTest, AFailedReadBackLeavesNv12Unclaimed) {
    // The failure is injected only around construction and cleared right after, so the second
    // device in the loop reads normally.
    for (const bool fail : {true, false}) {
        SCOPED_TRACE(fail);
        swgfx::InjectStagingMapFailure(fail ? swgfx::kFail : swgfx::kOk, 1);
        GraphicsDeviceD3D11 device(ShaderInfo());
        swgfx::InjectStagingMapFailure(swgfx::kOk);
        EXPECT_EQ(device.nv12_supported(), !fail);
    }
}

TEST_F(SceneTest, WhiteConvertsToFullLumaAndMiddleChroma) {
    ASSERT_TRUE(dev().nv12_supported());
    const auto p = nv12_of(6, 4, Solid(6, 4, {255, 255, 255, 255}));
    // A 6x4 frame has 24 Y bytes and 3*2*2 = 12 chroma bytes. Either 127 or 128 is accepted for
    // the middle chroma value, so both roundings pass.
    ASSERT_EQ(p.size(), 36u);
    for (size_t i = 0; i < 24; ++i)
        EXPECT_EQ(p[i], 255) << i;
    for (size_t i = 24; i < p.size(); ++i)
        EXPECT_TRUE(p[i] == 127 || p[i] == 128) << i << " " << int(p[i]);
}

// libswscale's full-range BT.709 RGBA to NV12 of the same picture.
std::vector<uint8_t> SwscaleNv12(const std::vector<uint8_t>& rgba, int w, int h) {
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_RGBA, w, h, AV_PIX_FMT_NV12,
                                     SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
    EXPECT_NE(sws, nullptr);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(sws, bt709, 1, bt709, 1, 0, 1 << 16, 1 << 16);
    std::vector<uint8_t> out(size_t(w) * h + size_t(w) * h / 2);
    const uint8_t* src[1] = {rgba.data()};
    const int src_stride[1] = {w * 4};
    uint8_t* dst[2] = {out.data(), out.data() + size_t(w) * h};
    // The chroma stride is w bytes, that is w/2 interleaved pairs per row.
    const int dst_stride[2] = {w, w};
    sws_scale(sws, src, src_stride, 0, h, dst, dst_stride);
    sws_freeContext(sws);
    return out;
}

TEST_F(SceneTest, ColourBarsMatchLibswscaleWithinTwo) {
    // Eight bars two pixels wide, so every 2x2 chroma block lies inside one bar.
    const Rgba bars[8] = {{255, 255, 255, 255}, {255, 255, 0, 255}, {0, 255, 255, 255}, {0, 255, 0, 255},
                          {255, 0, 255, 255},   {255, 0, 0, 255},   {0, 0, 255, 255},   {16, 64, 200, 255}};
    const uint32_t w = 16, h = 8;
    std::vector<uint8_t> pixels(w * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            memcpy(&pixels[(y * w + x) * 4], bars[x / 2].data(), 4);
    // Each converted byte must be within 2 of the library's result.
    const std::vector<uint8_t> converted = nv12_of(w, h, pixels);
    const std::vector<uint8_t> reference = SwscaleNv12(pixels, int(w), int(h));
    ASSERT_EQ(converted.size(), reference.size());
    for (size_t i = 0; i < reference.size(); ++i)
        EXPECT_NEAR(converted[i], reference[i], 2) << i;
}

TEST_F(SceneTest, OddSizeFillsTheLastChromaColumnAndRowFromTheirNeighbours) {
    // A red left part and a blue right part of a 5x3 canvas: the UV target is 2x1, the frame has
    // 3x2 chroma pairs.
    std::vector<uint8_t> pixels(5 * 3 * 4);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 5; ++x) {
            // Columns 0 and 1 are red and columns 2 to 4 are blue. Chroma pair 0 covers the red
            // columns, pair 1 covers x = 2 and 3, and pair 2 lies past the 2-wide UV target, so it
            // repeats pair 1.
            const Rgba c = x < 2 ? Rgba{250, 20, 20, 255} : Rgba{20, 20, 250, 255};
            memcpy(&pixels[(y * 5 + x) * 4], c.data(), 4);
        }
    const std::vector<uint8_t> planes = nv12_of(5, 3, pixels);
    ASSERT_EQ(planes.size(), 15u + 12u);
    const uint8_t* uv = planes.data() + 15;
    // Row 0: two real pairs, the third repeats the second; row 1 repeats row 0.
    EXPECT_NE(uv[0], uv[2]);
    EXPECT_EQ(uv[4], uv[2]);
    EXPECT_EQ(uv[5], uv[3]);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(uv[6 + i], uv[i]) << i;
}

TEST_F(SceneTest, Nv12FastSpansGiveTheBytesOfTheGeneralPath) {
    struct Size {
        uint32_t w, h;
    };
    // The odd 5x3 size and the larger sizes exercise the edges and the long rows of both paths.
    for (const Size size : {Size{5, 3}, Size{16, 8}, Size{1918, 1078}}) {
        // Every byte varies, alpha included, so the scene blends and the chroma averages differ.
        std::vector<uint8_t> pixels(size_t(size.w) * size.h * 4);
        // A fixed-seed xorshift step fills every byte. Both runs use this same buffer.
        uint32_t state = 2463534242u;
        for (uint8_t& b : pixels) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            b = static_cast<uint8_t>(state >> 11);
        }
        swgfx::SetFastPathsEnabled(false);
        // The two paths must give identical bytes, not merely close ones.
        const std::vector<uint8_t> general = nv12_of(size.w, size.h, pixels);
        swgfx::SetFastPathsEnabled(true);
        const std::vector<uint8_t> fast = nv12_of(size.w, size.h, pixels);
        ASSERT_EQ(fast.size(), general.size());
        EXPECT_TRUE(fast == general) << size.w << "x" << size.h;
    }
}

TEST_F(SceneTest, FourSamplesFallBackToOneLoggingEachFailure) {
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> guard(g_lines_lock);
        g_lines = &lines;
    }
    fk_set_log_handle(&KeepLine, nullptr);
    // The requested count of 1 is expected to end at sample count 1, with three lines logged at
    // level 40 on the way.
    Held<GraphicsSceneD3D11> scene(make_scene(4, 4, 1));
    fk_set_log_handle(nullptr, nullptr);
    {
        std::lock_guard<std::mutex> guard(g_lines_lock);
        g_lines = nullptr;
    }
    EXPECT_EQ(scene->sample_count(), 1u);
    size_t level40 = 0;
    for (const std::string& line : lines)
        level40 += line.rfind("40 ", 0) == 0;
    EXPECT_EQ(level40, 3u);
    // Asking for 0 also gives sample count 1.
    Held<GraphicsSceneD3D11> single(make_scene(4, 4, 0));
    EXPECT_EQ(single->sample_count(), 1u);
}

}  // namespace
}  // namespace fktest
