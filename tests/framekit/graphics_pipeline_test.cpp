// Pipeline objects, the shader folder's manifests and the software device's own rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "graphics/d3d11/bindable/index-buffer-d3d11.h"
#include "graphics/d3d11/bindable/pipeline-state-d3d11.h"
#include "graphics/d3d11/bindable/vertex-buffer-d3d11.h"
#include "graphics/graphics-exception.h"
#include "graphics/graphics-view.h"
#include "graphics_fixture.h"

namespace fs = std::filesystem;
using namespace fktest;

namespace {

// Fixture for using pipeline pieces directly on the shared software device.
class PipelineTest : public GraphicsTest {};

TEST_F(PipelineTest, IndexBufferKeepsItsCountAndTwoBytesPerIndex) {
    // The bindable is built under the device lock, like the other direct bindable uses in this
    // file.
    ScopedLock<GraphicsDeviceD3D11> guard(dev());
    IndexBufferD3D11 indices(&dev(), {0, 1, 2, 0, 2, 3});
    EXPECT_EQ(indices.count(), 6u);
    // Indices are 16-bit, so six of them take 12 bytes.
    EXPECT_EQ(indices.buffer()->desc().ByteWidth, 12u);
    EXPECT_EQ(indices.buffer()->desc().BindFlags, uint32_t(swgfx::BIND_INDEX_BUFFER));
}

// The canvas projection puts the origin at the centre, so the corner (960, 540) of a 1920 x 1080
// canvas lands on clip (1, 1) with w = 1.
TEST_F(PipelineTest, TransformMapsTheCanvasCornerToClipCorner) {
    const fkmath::Matrix m =
        fkmath::Identity() * TransformMatrixD3D11::ViewMatrix() * fkmath::CanvasProjection(1920, 1080);
    const float corner[3] = {960, 540, 0};
    float clip[4];
    fkmath::TransformPoint(m, corner, clip);
    EXPECT_FLOAT_EQ(clip[0], 1.f);
    EXPECT_FLOAT_EQ(clip[1], 1.f);
    EXPECT_FLOAT_EQ(clip[3], 1.f);
    // The view matrix is a step of +1 along z, as the designed look-to from (0, 0, -1) gives.
    EXPECT_FLOAT_EQ(TransformMatrixD3D11::ViewMatrix().m[3][2], 1.f);

    // Drawn through the transform bindable: a 2 x 2 square centred on (959, 539) fills the
    // canvas's top-right pixels.
    Canvas canvas(dev(), 1920, 1080);
    // Worked: the square spans x 958..960 and y 538..540. With column = x + 960 and row = 540 - y,
    // that gives columns 1918..1919 and rows 0..1.
    Held<GraphicsColorItem> square(dev().create_color_item());
    square->width = square->height = 2;
    square->x = 959;
    square->y = 539;
    square->color[0] = 1;
    canvas.begin();
    square->draw();
    canvas.end();
    const auto pixels = canvas.pixels();
    EXPECT_EQ(PixelAt(pixels, 1920, 1919, 0), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(PixelAt(pixels, 1920, 1918, 1), (Rgba{255, 0, 0, 255}));
    // Column 1917 lies just outside the square, which shows it is not drawn a pixel too wide.
    EXPECT_EQ(PixelAt(pixels, 1920, 1917, 0), (Rgba{0, 0, 0, 0}));
}

// Drawn over the whole canvas at the depth its z value gives.
void DrawCovering(GraphicsDeviceD3D11& dev, Canvas& canvas, GraphicsTexture* picture, float z) {
    // An item sized to the canvas, at its default origin position, covers every pixel. The holder
    // takes the new item.
    Held<GraphicsTexItemD3D11> item(new GraphicsTexItemD3D11(&dev, canvas.width(), canvas.height()));
    item->update_tex(picture);
    item->z_value = z;
    item->draw();
}

// A canvas built by size carries a depth buffer, which this test relies on.
TEST_F(PipelineTest, RenderTargetBySizeClearsDepthWithColour) {
    Canvas canvas(dev(), 8, 8);
    ASSERT_TRUE(canvas.target().has_depth());
    Held<GraphicsTexture> red(dev().create_texture(8, 8, Solid(8, 8, {255, 0, 0, 255}).data(), 32, 6));
    Held<GraphicsTexture> green(dev().create_texture(8, 8, Solid(8, 8, {0, 255, 0, 255}).data(), 32, 6));
    canvas.begin();
    // Red at z 80 leaves depth values that would hide a z 0 item drawn over them.
    DrawCovering(dev(), canvas, red.get(), 80);
    canvas.end();
    // A clear resets the depth too, so a far item drawn after it shows.
    canvas.begin({0, 0, 255, 255});
    // Green at z 0 is farther than the red drawn before it, so it shows only because begin's clear
    // reset the depth.
    DrawCovering(dev(), canvas, green.get(), 0);
    canvas.end();
    EXPECT_EQ(PixelAt(canvas.pixels(), 8, 4, 4), (Rgba{0, 255, 0, 255}));
}

TEST_F(PipelineTest, RenderTargetOverATextureHasNoDepthBuffer) {
    // The texture is made to be both sampled and rendered to, so a render target can be built over
    // it.
    GraphicsTextureD3D11 texture(&dev(), 4, 4, swgfx::BIND_SHADER_RESOURCE | swgfx::BIND_RENDER_TARGET,
                                 swgfx::FORMAT_R8G8B8A8_UNORM, 1);
    ScopedLock<GraphicsDeviceD3D11> guard(dev());
    RenderTargetD3D11 target(&dev(), texture.d3d_texture().get());
    EXPECT_FALSE(target.has_depth());
    const float white[4] = {1, 1, 1, 1};
    // With no depth buffer, the clear touches only colour. Pixel (3, 3) shows the white in the
    // texture itself.
    target.clear(white);
    EXPECT_EQ(PixelAt(ReadTexture(dev(), texture.d3d_texture().get()), 4, 3, 3), (Rgba{255, 255, 255, 255}));
}

// Holds a vertex buffer, a transform and a topology, but no index buffer.
class NoIndexDrawable : public DrawableObjectD3D11 {
public:
    explicit NoIndexDrawable(GraphicsDeviceD3D11* dev) : DrawableObjectD3D11(dev) {
        const std::vector<PositionVertex> quad = {
            {-0.5f, -0.5f, 0}, {-0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, -0.5f, 0}};
        add_bindable(std::make_unique<VertexBufferD3D11>(dev, quad));
        add_bindable(std::make_unique<TransformMatrixD3D11>(dev, this));
        add_bindable(std::make_unique<TopologyD3D11>(dev, swgfx::TOPOLOGY_TRIANGLELIST));
    }
    // Scaling the unit quad by 100 would cover all of a 16 x 16 canvas, so any drawing at all
    // would change every pixel.
    fkmath::Matrix transform() override { return fkmath::Scaling(100, 100, 1); }
};

TEST_F(PipelineTest, DrawableWithoutIndexBufferDrawsNothing) {
    Canvas canvas(dev(), 16, 16);
    canvas.begin({10, 20, 30, 255});
    {
        ScopedLock<GraphicsDeviceD3D11> guard(dev());
        NoIndexDrawable drawable(&dev());
        // The colour pipeline is bound so that the missing index buffer is the only thing left
        // that could stop the draw.
        ASSERT_TRUE(dev().bind_pipeline("color"));
        drawable.draw_bindables();
    }
    canvas.end();
    EXPECT_EQ(canvas.pixels(), Solid(16, 16, {10, 20, 30, 255}));
}

TEST_F(PipelineTest, DeviceRefusesWhatThePlatformRefuses) {
    struct Case {
        const char* what;
        uint32_t width, height, samples;
        bool ok;
    };
    // Zero-sized and multisampled textures must be refused with kInvalidArg; single-sample ones
    // are created.
    const Case textures[] = {
        {"zero width", 0, 4, 1, false},
        {"zero height", 4, 0, 1, false},
        {"four samples", 4, 4, 4, false},
        {"one sample", 4, 4, 1, true},
    };
    for (const Case& c : textures) {
        swgfx::Texture2DDesc desc;
        desc.Width = c.width;
        desc.Height = c.height;
        desc.SampleCount = c.samples;
        desc.Format = swgfx::FORMAT_R8G8B8A8_UNORM;
        desc.BindFlags = swgfx::BIND_RENDER_TARGET;
        swgfx::Ref<swgfx::Texture2D> texture;
        const swgfx::HRESULT hr = dev().d3d_device()->CreateTexture2D(&desc, nullptr, texture.put());
        EXPECT_EQ(hr, c.ok ? swgfx::kOk : swgfx::kInvalidArg) << c.what;
    }
    // Dynamic constant buffers of 16 and 65536 bytes pass, while 20 and 65552 (65536 + 16) are
    // refused.
    const std::pair<uint32_t, bool> constant_sizes[] = {{16, true}, {20, false}, {65536, true}, {65552, false}};
    for (const auto& [size, ok] : constant_sizes) {
        swgfx::BufferDesc desc;
        desc.ByteWidth = size;
        desc.Usage = swgfx::USAGE_DYNAMIC;
        desc.BindFlags = swgfx::BIND_CONSTANT_BUFFER;
        desc.CPUAccessFlags = swgfx::CPU_ACCESS_WRITE;
        swgfx::Ref<swgfx::Buffer> buffer;
        EXPECT_EQ(dev().d3d_device()->CreateBuffer(&desc, nullptr, buffer.put()), ok ? swgfx::kOk : swgfx::kInvalidArg)
            << size;
    }
    uint32_t support = 0;
    // NV12 must be usable both as a 2D texture and as a render target.
    ASSERT_EQ(dev().d3d_device()->CheckFormatSupport(swgfx::FORMAT_NV12, &support), swgfx::kOk);
    EXPECT_TRUE(support & swgfx::FORMAT_SUPPORT_TEXTURE2D);
    EXPECT_TRUE(support & swgfx::FORMAT_SUPPORT_RENDER_TARGET);
}

TEST_F(PipelineTest, CreateTextureTakesOnlyTheThreeFormatCodes) {
    const auto pixels = Solid(2, 2, {1, 2, 3, 4});
    // Codes other than 6, 7 and 8 give nullptr, so these results need no holder.
    for (int code : {5, 9, 0, -1}) {
        EXPECT_EQ(dev().create_texture(2, 2, pixels.data(), 8, code), nullptr) << code;
    }
    for (int code : {6, 7, 8}) {
        Held<GraphicsTexture> texture(dev().create_texture(2, 2, pixels.data(), 8, code));
        EXPECT_NE(texture.get(), nullptr) << code;
    }
}

// A view that renders nothing, used only for its reference count.
class IdleView : public GraphicsView {
public:
    void render(uint64_t, bool) override {}
};

// Exposes list_view, so a view can be put on the device's list without the framework making it.
class ListingDevice : public GraphicsDeviceD3D11 {
public:
    using GraphicsDeviceD3D11::GraphicsDeviceD3D11;
    void add_view(GraphicsView* view) { list_view(view); }
};

// A view made with new starts here with no references. Two AddRefs and one destroy_view leave
// unlisted at 1, so listing is what gives listed its third reference.
TEST(DeviceViewsTest, DestroyViewDropsOneReferenceListedOrNot) {
    ListingDevice device(ShaderInfo());
    IdleView* listed = new IdleView;
    IdleView* unlisted = new IdleView;
    listed->AddRef();
    listed->AddRef();
    unlisted->AddRef();
    unlisted->AddRef();
    device.add_view(listed);
    EXPECT_EQ(listed->RefCount(), 3);
    device.destroy_view(listed);
    EXPECT_EQ(listed->RefCount(), 2);
    device.destroy_view(unlisted);
    EXPECT_EQ(unlisted->RefCount(), 1);
    GraphicsCountObject::Release(&unlisted);
    // Release is given the pointer's address, so a second variable holding the same view is used
    // for the second release.
    IdleView* second = listed;
    GraphicsCountObject::Release(&listed);
    GraphicsCountObject::Release(&second);
}

// ---- Fast spans -------------------------------------------------------------------------------

// Opaque stripes with a half-transparent band, so a texel-aligned item uses both the texel copy
// and the general path.
std::vector<uint8_t> TestPicture(uint32_t w, uint32_t h) {
    // Rows 0..5 have alpha 128 and the rest 255, so a 30-row picture has 24 opaque rows. The
    // channel bytes vary with x and y, so a misplaced texel changes the output; x * 6 peaks at 234
    // and 255 - y * 8 stays at 23 or more.
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            out.insert(out.end(),
                       {uint8_t(x * 6), uint8_t(255 - y * 8), uint8_t((x ^ y) * 4), uint8_t(y < 6 ? 128 : 255)});
    return out;
}

// Where a textured item is drawn and how.
struct Placement {
    // Trailing fields left out keep these defaults, so the brace lists below give only what
    // differs.
    GraphicsTexture* texture;
    float x, y, w, h, angle;
    float z = 0, transparency = 0;
    bool vertical = false, horizontal = false, circular = false;
};

// Draws an item for each placement, in order, on the bound target.
void DrawPlacements(GraphicsDeviceD3D11& dev, const std::vector<Placement>& placements) {
    for (const Placement& p : placements) {
        // The creation size is replaced by the placement's width and height before drawing.
        Held<GraphicsTexItem> item(dev.create_tex_item(40, 30));
        item->update_tex(p.texture);
        item->x = p.x;
        item->y = p.y;
        item->width = p.w;
        item->height = p.h;
        item->angle = p.angle;
        item->z_value = p.z;
        item->transparency = p.transparency;
        item->vertical_mirror = p.vertical;
        item->horizontal_mirror = p.horizontal;
        item->circular = p.circular;
        item->draw();
    }
}

// The same bytes serve as an RGBA and a BGRX texture. The canvas has a depth buffer, so z decides
// the overlaps.
std::vector<uint8_t> DrawMixedScene(GraphicsDeviceD3D11& dev, swgfx::Format format) {
    const auto picture = TestPicture(40, 30);
    Held<GraphicsTexture> rgba(dev.create_texture(40, 30, picture.data(), 160, 6));
    Held<GraphicsTexture> bgrx(dev.create_texture(40, 30, picture.data(), 160, 8));
    Canvas canvas(dev, 120, 80, format);
    canvas.begin({30, 60, 90, 255});
    // The braced fields follow Placement's order: texture, x, y, w, h, angle, then z,
    // transparency, vertical, horizontal and circular.
    DrawPlacements(dev,
                   {
                       {rgba.get(), -30, 10, 40, 30, 0, 1},                 // texel-aligned
                       {bgrx.get(), 30, 10, 40, 30, 0, 2, 0, false, true},  // texel-aligned, mirrored, other byte order
                       {rgba.get(), 0, -20, 40, 30, 0.4f, 3},               // turned
                       {bgrx.get(), 5, 0, 80, 60, 0, 0},                    // scaled, under the others
                       {rgba.get(), 40, -25, 30, 20, 0, 4, 0, false, false, true},  // circular
                   });
    // A half-transparent blue band, drawn last, crosses the items so that blending runs over every
    // kind of span.
    Held<GraphicsColorItem> band(dev.create_color_item());
    band->width = 100;
    band->height = 7;
    band->color[2] = 1;
    band->color[3] = 0.5f;
    band->draw();
    canvas.end();
    return canvas.pixels();
}

TEST_F(PipelineTest, FastSpansGiveTheBytesOfTheGeneralPath) {
    for (swgfx::Format format : {swgfx::FORMAT_R8G8B8A8_UNORM, swgfx::FORMAT_B8G8R8A8_UNORM}) {
        // The fast-path switch is process-wide, and the texel-copy counter shows whether the fast
        // copy ran.
        swgfx::SetFastPathsEnabled(false);
        const uint64_t before_general = swgfx::TexelCopyCount();
        const auto general = DrawMixedScene(dev(), format);
        // With fast paths off, nothing goes through the texel copy.
        EXPECT_EQ(swgfx::TexelCopyCount(), before_general);
        swgfx::SetFastPathsEnabled(true);
        const uint64_t before_fast = swgfx::TexelCopyCount();
        const auto fast = DrawMixedScene(dev(), format);
        // Both aligned items copy their opaque rows: 2 x 40 x 24 texels.
        EXPECT_GE(swgfx::TexelCopyCount() - before_fast, 1900u);
        EXPECT_EQ(fast, general) << "format " << format;
    }
}

// Opaque texels with one translucent texel in each row at a place that moves from row to row,
// so that 1:1 rows break into runs.
std::vector<uint8_t> BrokenRunsPicture(uint32_t w, uint32_t h) {
    // The translucent texel of row y sits at column (y * 7) % w, which is 0, 7, 14 and so on
    // across a 48-wide picture, so runs break at a different place in each row. The uint8_t casts
    // keep only the low byte of larger values.
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            out.insert(out.end(), {uint8_t(x * 5 + y), uint8_t(200 - y * 3), uint8_t(x * y),
                                   uint8_t(x == (y * 7) % w ? 100 : 255)});
    return out;
}

// The canvas has no depth buffer, so only draw order decides what shows.
std::vector<uint8_t> DrawWithoutDepth(GraphicsDeviceD3D11& dev, swgfx::Format format) {
    const auto picture = BrokenRunsPicture(48, 36);
    Held<GraphicsTexture> rgba(dev.create_texture(48, 36, picture.data(), 192, 6));
    Held<GraphicsTexture> bgra(dev.create_texture(48, 36, picture.data(), 192, 7));
    Held<GraphicsTexture> bgrx(dev.create_texture(48, 36, picture.data(), 192, 8));
    Canvas canvas(dev, 160, 100, format, Canvas::WithoutDepth{});
    canvas.begin({30, 60, 90, 255});
    DrawPlacements(dev, {
                            {bgrx.get(), 3, -2, 150, 110, 0},                    // enlarged, under the others
                            {rgba.get(), -30, 10, 48, 36, 0},                    // 1:1
                            {bgra.get(), 40, -20, 48, 36, 0, 0, 0, true, true},  // 1:1, mirrored both ways
                            {bgrx.get(), -75, -30, 48, 36, 0},                   // 1:1, partly off the left edge
                            {rgba.get(), 0, 25, 32, 24, 0, 0, 0, false, true},   // shrunk by 1.5, mirrored
                            {rgba.get(), 50, 30, 48, 36, 0, 0, 0.3f},            // 1:1 with transparency
                            {bgra.get(), -40, -35, 40, 30, 0, 0, 0, false, false, true},  // shrunk, circular
                            {rgba.get(), 10, -5, 48, 36, 0.3f},                           // turned
                        });
    canvas.end();
    return canvas.pixels();
}

TEST_F(PipelineTest, SpansWithoutADepthBufferGiveTheBytesOfTheGeneralPath) {
    // Checked on RGBA, BGRA and BGRX canvases.
    for (swgfx::Format format :
         {swgfx::FORMAT_R8G8B8A8_UNORM, swgfx::FORMAT_B8G8R8A8_UNORM, swgfx::FORMAT_B8G8R8X8_UNORM}) {
        swgfx::SetFastPathsEnabled(false);
        const auto general = DrawWithoutDepth(dev(), format);
        swgfx::SetFastPathsEnabled(true);
        const uint64_t before = swgfx::TexelCopyCount();
        const auto fast = DrawWithoutDepth(dev(), format);
        // The three 1:1 opaque items copy nearly all their texels (one in each row is translucent,
        // part of one item is off the canvas).
        EXPECT_GE(swgfx::TexelCopyCount() - before, 3500u);
        EXPECT_EQ(fast, general) << "format " << format;
    }
}

// The blend of texels and the output merger, checked against their formulas written out here:
// a two-texel picture stretched over four pixels samples at weights 0.75, 0.25, 0.75 and 0.25
// of the next texel (clamped at both ends), then is blended at half alpha over the background.
TEST_F(PipelineTest, BilinearSamplesAndTheBlendFollowTheirFormulas) {
    // Two texels, both with alpha 128, with bytes in RGBA order.
    const std::vector<uint8_t> picture = {10, 250, 0, 128, 240, 20, 99, 128};
    Held<GraphicsTexture> texture(dev().create_texture(2, 1, picture.data(), 8, 6));
    Held<GraphicsTexItem> item(dev().create_tex_item(2, 1));
    item->update_tex(texture.get());
    item->width = 4;
    item->height = 1;
    const Rgba background = {200, 100, 50, 255};
    for (bool fast : {false, true}) {
        swgfx::SetFastPathsEnabled(fast);
        // A depthless RGBA canvas lets the expected bytes be compared channel by channel with the
        // picture's own order.
        Canvas canvas(dev(), 4, 1, swgfx::FORMAT_R8G8B8A8_UNORM, Canvas::WithoutDepth{});
        canvas.begin(background);
        item->draw();
        canvas.end();
        const auto pixels = canvas.pixels();
        // unit maps a byte to 0..1. byte saturates, scales and rounds to nearest by adding 0.5
        // before truncating.
        auto unit = [](uint8_t b) { return static_cast<float>(b) * (1.f / 255.f); };
        auto saturate = [](float v) { return v > 0.f ? (v < 1.f ? v : 1.f) : 0.f; };
        auto byte = [&](float v) { return static_cast<uint8_t>(saturate(v) * 255.f + 0.5f); };
        // The first texel and the weight of the second at each pixel centre.
        const struct {
            int first;
            float weight;
        } taps[4] = {{0, 0.f}, {0, 0.25f}, {0, 0.75f}, {1, 0.f}};
        // For example, pixel 1's red samples 10 + (240 - 10) x 0.25 = 67.5 in byte units before
        // the blend.
        for (int px = 0; px < 4; ++px) {
            float c[4];
            for (int ch = 0; ch < 4; ++ch) {
                const float p = unit(picture[4 * taps[px].first + ch]);
                // std::min keeps the neighbour index at the last texel, so sampling clamps at the
                // right edge.
                const float q = unit(picture[4 * std::min(taps[px].first + 1, 1) + ch]);
                c[ch] = saturate(p + (q - p) * taps[px].weight);
            }
            const float ia = 1.f - c[3];
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_EQ(pixels[4 * px + ch], byte(c[ch] * c[3] + unit(background[ch]) * ia)) << px << " " << ch;
            // The expected alpha is the source alpha plus the background's full alpha, saturated
            // to 1, which gives 255.
            EXPECT_EQ(pixels[4 * px + 3], byte(std::min(1.f, c[3] + 1.f)));
        }
    }
    // Set back on explicitly, so the process-wide switch does not depend on the loop's last pass.
    swgfx::SetFastPathsEnabled(true);
}

// The colour-matrix spans read R, G and B through tables for 4-byte sources of every byte order.
TEST_F(PipelineTest, ColourMatrixSpansGiveTheBytesOfTheGeneralPathForEachSourceOrder) {
    // 37 x 21 is odd in both directions. The chroma targets below are 18 x 10, half of each size
    // rounded down.
    std::vector<uint8_t> pixels(37 * 21 * 4);
    // Xorshift steps fill the bytes with the same pseudo-random pattern on every run.
    uint32_t state = 88172645u;
    for (uint8_t& b : pixels) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<uint8_t>(state);
    }
    for (int code : {6, 7, 8}) {
        Held<GraphicsTexture> picture(dev().create_texture(37, 21, pixels.data(), 37 * 4, code));
        // Converts under the device lock into fresh luma and chroma targets. It returns the luma
        // bytes followed by the chroma bytes, so one comparison covers both planes.
        auto planes = [&] {
            ScopedLock<GraphicsDeviceD3D11> guard(dev());
            RenderTargetD3D11 luma(&dev(), 37, 21, swgfx::FORMAT_R8_UNORM);
            RenderTargetD3D11 chroma(&dev(), 18, 10, swgfx::FORMAT_R8G8_UNORM);
            EXPECT_TRUE(dev().convert_to_nv12(dynamic_cast<GraphicsTextureD3D11*>(picture.get()), &luma, &chroma));
            auto out = ReadTexture(dev(), luma.texture());
            const auto uv = ReadTexture(dev(), chroma.texture());
            out.insert(out.end(), uv.begin(), uv.end());
            return out;
        };
        swgfx::SetFastPathsEnabled(false);
        const auto general = planes();
        swgfx::SetFastPathsEnabled(true);
        // For each source code, the fast path must match the general path byte for byte.
        EXPECT_EQ(planes(), general) << "format code " << code;
    }
}

// A texture given new pixels: in place when nothing else holds its Direct3D texture and the
// update keeps its shape, otherwise a new texture, so a holder keeps the old picture.
TEST_F(PipelineTest, UpdateWritesInPlaceOnlyWhereNobodyCanTell) {
    const auto red = Solid(4, 2, {255, 0, 0, 255});
    const auto green = Solid(4, 2, {0, 255, 0, 255});
    const auto blue = Solid(4, 2, {0, 0, 255, 255});
    // Each call returns a fresh reference that lives only until the end of its statement, so it is
    // not a holder by the time update runs.
    auto held_texture = [](GraphicsTexture* t) { return dynamic_cast<GraphicsTextureD3D11*>(t)->d3d_texture(); };

    Held<GraphicsTexture> rgba(dev().create_texture(4, 2, red.data(), 16, 6));
    swgfx::Texture2D* const first = held_texture(rgba.get()).get();
    rgba->update(green.data(), 16);
    // The shape and format are unchanged and nothing else holds the texture, so the update writes
    // into the existing one.
    EXPECT_EQ(held_texture(rgba.get()).get(), first);
    EXPECT_EQ(ReadTexture(dev(), held_texture(rgba.get()).get()), green);

    // Someone holds the texture: the update makes a new one and the holder keeps the old picture.
    const swgfx::Ref<swgfx::Texture2D> holder = held_texture(rgba.get());
    rgba->update(blue.data(), 16);
    // holder keeps the old texture alive, so the update has to make a new one.
    EXPECT_NE(held_texture(rgba.get()).get(), holder.get());
    EXPECT_EQ(ReadTexture(dev(), holder.get()), green);
    EXPECT_EQ(ReadTexture(dev(), held_texture(rgba.get()).get()), blue);

    // A BGRA texture becomes R8G8B8A8 through a new texture.
    Held<GraphicsTexture> bgra(dev().create_texture(4, 2, red.data(), 16, 7));
    swgfx::Texture2D* const made = held_texture(bgra.get()).get();
    bgra->update(green.data(), 16);
    // update stores R8G8B8A8, so the BGRA texture made with code 7 is replaced rather than written
    // in place.
    EXPECT_NE(held_texture(bgra.get()).get(), made);
    EXPECT_EQ(held_texture(bgra.get())->desc().Format, swgfx::FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(ReadTexture(dev(), held_texture(bgra.get()).get()), green);

    // Rows shorter than the picture fail as the creation fails, and the picture stays.
    EXPECT_THROW(rgba->update(red.data(), 8), HrException);
    EXPECT_EQ(ReadTexture(dev(), held_texture(rgba.get()).get()), blue);
}

// ---- Shader folder manifests ------------------------------------------------------------------

class ShaderFolder {
public:
    // Copies every fixture shader into a new temporary directory, so a case can break one file
    // without touching the fixtures. mkdtemp fills in the XXXXXX part of the pattern.
    ShaderFolder() {
        char pattern[] = "/tmp/fk-shaders-XXXXXX";
        path_ = mkdtemp(pattern);
        for (const auto& entry : fs::directory_iterator(FK_TEST_SHADER_DIR))
            fs::copy_file(entry.path(), path_ / entry.path().filename());
    }
    // The whole temporary tree is removed when the folder goes out of scope.
    ~ShaderFolder() { fs::remove_all(path_); }
    // Writes text as the whole file, creating it or replacing what was there.
    void write(const std::string& file, const std::string& text) { std::ofstream(path_ / file) << text; }
    void remove(const std::string& file) { fs::remove(path_ / file); }
    std::string path() const { return path_.string(); }

private:
    fs::path path_;
};

// A pixel-shader failure must surface as a ShaderException that names the file and the reason. A
// vertex-shader failure must surface as an HrException with no file name. Both carry kFail.
TEST(ShaderManifestTest, EachBrokenFolderFailsWithTheExceptionOfItsStage) {
    struct Case {
        const char* what;
        const char* file;
        const char* text;  // null: the file is missing
        bool pixel;
        const char* reason;
    };
    const Case cases[] = {
        {"missing vertex shader", "tex.vs", nullptr, false, ""},
        {"missing pixel shader", "tex-rgba.ps", nullptr, true, "cannot open"},
        {"empty vertex shader", "color.vs", "", false, ""},
        {"empty pixel shader", "color.ps", "", true, "empty manifest"},
        {"wrong first word", "to_y.ps", "effect to_y\n", true, "unknown directive \"effect\""},
        {"wrong first word in a vertex shader", "to_nv12.vs", "fx-effect to_nv12\n", false, ""},
        {"unknown effect", "tex-rgba-circular.ps", "fk-effect sepia\n", true, "unknown effect \"sepia\""},
        {"pixel effect in a vertex shader", "color.vs", "fk-effect tex_rgba\n", false, ""},
        {"vertex effect in a pixel shader", "to_uv.ps", "fk-effect tex\n", true, "is a vertex effect"},
    };
    // Each case gets its own folder, so only one file is broken at a time.
    for (const Case& c : cases) {
        ShaderFolder folder;
        if (c.text)
            folder.write(c.file, c.text);
        else
            folder.remove(c.file);
        const std::string path = folder.path();
        // Catch clauses are tried in order, so a ShaderException is taken by the first branch
        // before the HrException branch is considered.
        try {
            GraphicsDeviceD3D11 device(ShaderInfo(path.c_str()));
            ADD_FAILURE() << c.what << ": the device was built";
        } catch (const ShaderException& e) {
            // The vertex cases leave reason empty, since only the ShaderException branch checks
            // it.
            EXPECT_TRUE(c.pixel) << c.what << ": " << e.what();
            EXPECT_EQ(e.GetErrorCode(), fkhr::kFail) << c.what;
            EXPECT_NE(e.GetMessages().find(c.file), std::string::npos) << c.what << ": " << e.GetMessages();
            EXPECT_NE(e.GetMessages().find(c.reason), std::string::npos) << c.what << ": " << e.GetMessages();
        } catch (const HrException& e) {
            EXPECT_FALSE(c.pixel) << c.what << ": " << e.what();
            EXPECT_EQ(e.GetErrorCode(), fkhr::kFail) << c.what;
            // A vertex shader's failure carries no compiler text.
            EXPECT_EQ(std::string(e.what()).find(c.file), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

// A trailing slash in the folder path must not break the shader paths built from it.
TEST(ShaderManifestTest, FolderWithATrailingSeparatorStillBuilds) {
    const std::string folder = std::string(FK_TEST_SHADER_DIR) + "/";
    GraphicsDeviceD3D11 device(ShaderInfo(folder.c_str()));
    for (const char* name : {"color", "tex_rgba", "tex_rgba_circular", "to_y", "to_uv"})
        EXPECT_TRUE(device.has_pipeline(name)) << name;
    // An unknown pipeline name makes bind_pipeline return false rather than throw.
    EXPECT_FALSE(device.bind_pipeline("no such pipeline"));
}

// Feeds name and path pairs to the device one call at a time through the extra_shader hook.
struct ExtraShaders {
    std::vector<std::pair<const char*, std::string>> pairs;  // an empty path stands for null
    size_t next = 0;
    size_t calls = 0;

    // Static, so its address fits the plain function pointer that info.extra_shader takes. user
    // carries the instance.
    static bool Next(const char** name, const char** path, void* user) {
        auto* self = static_cast<ExtraShaders*>(user);
        ++self->calls;
        // Returns false once every pair has been handed out, and that final call is counted too.
        if (self->next == self->pairs.size())
            return false;
        const auto& pair = self->pairs[self->next++];
        *name = pair.first;
        *path = pair.second.empty() ? nullptr : pair.second.c_str();
        return true;
    }
};

// The full path of a file in the fixture shader folder.
std::string Fixture(const char* file) {
    return std::string(FK_TEST_SHADER_DIR) + "/" + file;
}

// The colour of the middle pixel of a 4x4 picture run through the named pipeline.
Rgba Filtered(GraphicsDeviceD3D11& dev, const char* pipeline, Rgba picture) {
    // The constants are all ones, so a tint passes the picture through unchanged. Pixel (2, 2) is
    // read from the filter's output.
    Held<GraphicsTexture> input(dev.create_texture(4, 4, Solid(4, 4, picture).data(), 16, 6));
    Held<GraphicsFilter> filter(dev.create_filter(pipeline));
    const float ones[4] = {1, 1, 1, 1};
    filter->update_constants(ones, sizeof(ones));
    auto* output = dynamic_cast<GraphicsTextureD3D11*>(filter->apply(input.get()));
    return PixelAt(ReadTexture(dev, output->d3d_texture().get()), 4, 2, 2);
}

TEST(ShaderManifestTest, ExtraShadersFollowTheirRules) {
    ExtraShaders extras;
    extras.pairs = {{"color", Fixture("tint.ps")},
                    {"fx", Fixture("grayscale.ps")},
                    {"fx", Fixture("tint.ps")},
                    {"crossfade", Fixture("crossfade.ps")}};
    fk_graphics_info info = ShaderInfo();
    info.extra_shader = &ExtraShaders::Next;
    info.extra_shader_user = &extras;
    GraphicsDeviceD3D11 device(info);
    // Four pairs plus the call that returned false make 5.
    EXPECT_EQ(extras.calls, 5u);
    EXPECT_TRUE(device.has_pipeline("crossfade"));
    // The first "fx" stays: grayscale, not tint.
    const Rgba grey = Filtered(device, "fx", {255, 0, 0, 255});
    EXPECT_EQ(grey[0], grey[1]);
    EXPECT_EQ(grey[1], grey[2]);
    EXPECT_EQ(grey[0], 54);  // 0.2126 of full red
    // "color" keeps its built-in shaders: the constant colour, not a tinted picture.
    EXPECT_EQ(Filtered(device, "color", {0, 0, 0, 255}), (Rgba{255, 255, 255, 255}));

    ExtraShaders ends;
    // The null path given for first makes the device stop asking after one call. Neither name
    // becomes a pipeline, not even the one listed after it.
    ends.pairs = {{"first", ""}, {"second", Fixture("tint.ps")}};
    info.extra_shader_user = &ends;
    // info still holds the Next hook, now with the new user.
    GraphicsDeviceD3D11 ended(info);
    EXPECT_EQ(ends.calls, 1u);
    EXPECT_FALSE(ended.has_pipeline("first"));
    EXPECT_FALSE(ended.has_pipeline("second"));
}

TEST(ShaderManifestTest, ABrokenExtraPixelShaderFailsTheDevice) {
    ShaderFolder folder;
    // The extra pixel shader names an effect that does not exist, which must make the device
    // constructor throw.
    folder.write("mine.ps", "fk-effect nothing-like-it\n");
    ExtraShaders extras;
    extras.pairs = {{"mine", folder.path() + "/mine.ps"}};
    fk_graphics_info info = ShaderInfo();
    info.extra_shader = &ExtraShaders::Next;
    info.extra_shader_user = &extras;
    EXPECT_THROW(GraphicsDeviceD3D11 device(info), ShaderException);
}

}  // namespace

namespace {

// ---- Effects drawn directly, and the DXGI and query shapes ------------------------------------

// A quad already in clip space over the whole target, as the NV12 conversion draws it.
class ClipQuad : public DrawableObjectD3D11 {
public:
    // Four vertices given straight in clip space with texture coordinates. The identity transform,
    // index buffer and sampler let it draw without the canvas projection.
    explicit ClipQuad(GraphicsDeviceD3D11* dev) : DrawableObjectD3D11(dev) {
        const std::vector<TexturedVertex> quad = {
            {-1, -1, 0, 0, 0}, {-1, 1, 0, 0, 1}, {1, 1, 0, 1, 1}, {1, -1, 0, 1, 0}};
        add_bindable(std::make_unique<VertexBufferD3D11>(dev, quad));
        // Two triangles, 0-1-2 and 0-2-3, cover the quad.
        add_index_buffer(std::make_unique<IndexBufferD3D11>(dev, std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));
        add_bindable(std::make_unique<TopologyD3D11>(dev, swgfx::TOPOLOGY_TRIANGLELIST));
        add_bindable(std::make_unique<SamplerD3D11>(dev));
    }
    fkmath::Matrix transform() override { return fkmath::Identity(); }
};

TEST_F(PipelineTest, ColourMatrixEffectsFillTheLumaAndChromaPlanes) {
    // Rows R, G, B, 1; columns Y, U, V (BT.709, full range, chroma around 0.5).
    const fkmath::Matrix bt709 = {{{0.2126f, -0.11457f, 0.5f, 0},
                                   {0.7152f, -0.38543f, -0.45415f, 0},
                                   {0.0722f, 0.5f, -0.04585f, 0},
                                   {0, 0.5f, 0.5f, 0}}};
    // Worked for red: Y = 0.2126, giving 54; U = -0.11457 + 0.5 = 0.38543, giving 98; V = 0.5 +
    // 0.5 = 1, giving 255. White gives Y = 1 and U = V = 0.5, stored as 128.
    struct Case {
        Rgba colour;
        uint8_t y, u, v;
    };
    for (const Case& c : {Case{{255, 255, 255, 255}, 255, 128, 128}, Case{{255, 0, 0, 255}, 54, 98, 255},
                          Case{{0, 0, 0, 255}, 0, 128, 128}}) {
        Held<GraphicsTexture> picture(dev().create_texture(8, 8, Solid(8, 8, c.colour).data(), 32, 6));
        ScopedLock<GraphicsDeviceD3D11> guard(dev());
        RenderTargetD3D11 luma(&dev(), 8, 8, swgfx::FORMAT_R8_UNORM);
        // The chroma plane is half the picture in each direction: 4 x 4 two-byte pixels.
        RenderTargetD3D11 chroma(&dev(), 4, 4, swgfx::FORMAT_R8G8_UNORM);
        PixelConstantBuffer<fkmath::Matrix> matrix(&dev(), bt709);
        ClipQuad quad(&dev());
        // Each pass binds its target and clears it, then binds the pipeline, the matrix constants
        // and the picture at slot 0, and draws the quad.
        for (auto [target, pipeline] : {std::pair{&luma, "to_y"}, std::pair{&chroma, "to_uv"}}) {
            const float clear[4] = {0, 0, 0, 0};
            target->Bind();
            target->clear(clear);
            ASSERT_TRUE(dev().bind_pipeline(pipeline));
            matrix.Bind();
            dynamic_cast<GraphicsTextureD3D11*>(picture.get())->bind(0);
            quad.draw_bindables();
        }
        const auto y = ReadTexture(dev(), luma.texture());
        const auto uv = ReadTexture(dev(), chroma.texture());
        EXPECT_EQ(y, std::vector<uint8_t>(64, c.y));
        // uv holds 4 x 4 pairs, 32 bytes in all. Bytes 0 and 1 are the first pixel's U and V;
        // bytes 30 and 31 are the last pixel's.
        EXPECT_EQ(uv[0], c.u);
        EXPECT_EQ(uv[1], c.v);
        EXPECT_EQ(uv[30], c.u);
        EXPECT_EQ(uv[31], c.v);
    }
}

TEST_F(PipelineTest, CrossfadeBlendsSlotZeroToSlotOne) {
    Held<GraphicsTexture> from(dev().create_texture(4, 4, Solid(4, 4, {200, 0, 0, 255}).data(), 16, 6));
    Held<GraphicsTexture> to(dev().create_texture(4, 4, Solid(4, 4, {0, 100, 0, 255}).data(), 16, 6));
    ScopedLock<GraphicsDeviceD3D11> guard(dev());
    RenderTargetD3D11 target(&dev(), 4, 4, swgfx::FORMAT_R8G8B8A8_UNORM);
    struct Progress {
        // Padded to 16 bytes, since the software device refuses a constant buffer of a smaller
        // size such as 4 bytes.
        float p, pad[3];
    };
    // Worked at progress 0.25: red is 200 x 0.75 = 150 and green is 100 x 0.25 = 25.
    PixelConstantBuffer<Progress> progress(&dev(), Progress{0.25f, {}});
    ClipQuad quad(&dev());
    const float clear[4] = {0, 0, 0, 0};
    target.Bind();
    target.clear(clear);
    // The view matrix moves the quad to depth 1, which the cleared depth buffer would refuse.
    dev().push_transform(fkmath::Scaling(1, 1, 0.5f));
    ASSERT_TRUE(dev().bind_pipeline("crossfade"));
    progress.Bind();
    // The from picture goes to slot 0 and the to picture to slot 1, so the blend runs from the
    // first to the second.
    dynamic_cast<GraphicsTextureD3D11*>(from.get())->bind(0);
    dynamic_cast<GraphicsTextureD3D11*>(to.get())->bind(1);
    // The crossfade pipeline runs "/tex.vs": this transform keeps the clip quad in x and y.
    quad.add_bindable(std::make_unique<TransformMatrixD3D11>(&dev(), &quad));
    quad.draw_bindables();
    // The pushed transform is popped only after the draw has used it.
    dev().pop_transform();
    EXPECT_EQ(PixelAt(ReadTexture(dev(), target.texture()), 4, 1, 1), (Rgba{150, 25, 0, 255}));
}

TEST(SoftwareDeviceTest, SwapChainQueriesAndAdapters) {
    swgfx::Ref<swgfx::Factory> factory;
    ASSERT_EQ(swgfx::CreateFactory1(factory.put()), swgfx::kOk);
    swgfx::Ref<swgfx::Adapter> adapter;
    // Exactly one adapter exists: index 0 is found, while index 1 gives kNotFound.
    EXPECT_EQ(factory->EnumAdapters1(0, adapter.put()), swgfx::kOk);
    swgfx::Ref<swgfx::Adapter> second;
    EXPECT_EQ(factory->EnumAdapters1(1, second.put()), swgfx::kNotFound);
    EXPECT_EQ(factory->MakeWindowAssociation(nullptr, swgfx::MWA_NO_ALT_ENTER), swgfx::kOk);
    swgfx::Ref<swgfx::Device> device;
    swgfx::Ref<swgfx::DeviceContext> context;
    ASSERT_EQ(swgfx::CreateDevice(adapter.get(), device.put(), context.put()), swgfx::kOk);

    swgfx::SwapChainDesc desc;
    desc.Width = 4;
    desc.Height = 2;
    swgfx::Ref<swgfx::SwapChain> chain;
    // A 4 x 2 swap chain whose back buffer is cleared to green and then presented.
    ASSERT_EQ(factory->CreateSwapChain(device.get(), &desc, chain.put()), swgfx::kOk);
    swgfx::Ref<swgfx::Texture2D> back;
    ASSERT_EQ(chain->GetBuffer(0, back.put()), swgfx::kOk);
    swgfx::Ref<swgfx::RenderTargetView> view;
    ASSERT_EQ(device->CreateRenderTargetView(back.get(), nullptr, view.put()), swgfx::kOk);
    const float green[4] = {0, 1, 0, 1};
    context->ClearRenderTargetView(view.get(), green);
    uint32_t pitch = 0;
    EXPECT_TRUE(chain->ReadFront(&pitch).empty());  // nothing presented yet
    ASSERT_EQ(chain->Present(0, 0), swgfx::kOk);
    const auto front = chain->ReadFront(&pitch);
    // The front buffer has 4 pixels x 4 bytes = 16 bytes per row, 32 in all. Byte 0 is 0 and byte
    // 1 is 255, so green sits in the second byte of each pixel.
    EXPECT_EQ(pitch, 16u);
    ASSERT_EQ(front.size(), 32u);
    EXPECT_EQ(front[1], 255);
    EXPECT_EQ(front[0], 0);
    desc.SampleCount = 4;
    swgfx::Ref<swgfx::SwapChain> multisampled;
    // A multisampled swap chain is refused, like a multisampled texture.
    EXPECT_EQ(factory->CreateSwapChain(device.get(), &desc, multisampled.put()), swgfx::kInvalidArg);

    swgfx::Ref<swgfx::Query> query;
    ASSERT_EQ(device->CreateQuery(swgfx::QUERY_EVENT, query.put()), swgfx::kOk);
    uint32_t done = 0;
    // An event query reports kFalse until End has been issued, then reports kOk with done set to
    // 1.
    EXPECT_EQ(context->GetData(query.get(), &done, sizeof(done), 0), swgfx::kFalse);
    context->End(query.get());
    EXPECT_EQ(context->GetData(query.get(), &done, sizeof(done), 0), swgfx::kOk);
    EXPECT_EQ(done, 1u);

    // Only staging textures map for reading and only dynamic buffers for write-discard.
    swgfx::MappedSubresource mapped;
    EXPECT_EQ(context->Map(back.get(), 0, swgfx::MAP_READ, 0, &mapped), swgfx::kInvalidArg);
    swgfx::BufferDesc buffer_desc;
    buffer_desc.ByteWidth = 16;
    buffer_desc.BindFlags = swgfx::BIND_VERTEX_BUFFER;
    swgfx::Ref<swgfx::Buffer> fixed;
    ASSERT_EQ(device->CreateBuffer(&buffer_desc, nullptr, fixed.put()), swgfx::kOk);
    EXPECT_EQ(context->Map(fixed.get(), 0, swgfx::MAP_WRITE_DISCARD, 0, &mapped), swgfx::kInvalidArg);
}

}  // namespace
