// The video scaler through the exported interface, checked against libswscale called directly.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "framekit.h"

namespace {

// A planar 4:2:0 picture with a pattern that differs on every row and column.
struct I420Picture {
    // Plane sizes assume an even width and height, since chroma is (w/2) x (h/2) with no rounding.
    // Luma stays within 16..235, for example row 1, column 2 gives 16 + (7 + 6) % 220 = 29. U lies
    // in 64..191 and V in 65..192.
    I420Picture(int w, int h) : width(w), height(h), y(w * h), u((w / 2) * (h / 2)), v((w / 2) * (h / 2)) {
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                y[r * w + c] = static_cast<uint8_t>(16 + (r * 7 + c * 3) % 220);
        for (int r = 0; r < h / 2; ++r)
            for (int c = 0; c < w / 2; ++c) {
                u[r * (w / 2) + c] = static_cast<uint8_t>(64 + (r * 5 + c) % 128);
                v[r * (w / 2) + c] = static_cast<uint8_t>(192 - (r + c * 3) % 128);
            }
    }
    // Bind fills these just before each scale, so the pointers come from the vectors as they are
    // then. Slot 3 stays null with a line size of zero.
    const uint8_t* planes[4] = {};
    int linesizes[4] = {};
    void Bind() {
        planes[0] = y.data();
        planes[1] = u.data();
        planes[2] = v.data();
        // The rows are packed with no padding, so each line size equals the plane width in bytes.
        linesizes[0] = width;
        linesizes[1] = linesizes[2] = width / 2;
    }
    int width, height;
    std::vector<uint8_t> y, u, v;
};

// The same conversion done with libswscale directly.
std::vector<uint8_t> DirectToBgra(I420Picture& picture, int dst_w, int dst_h, int flags) {
    // This is the reference context. It has the same sizes and formats as the scaler under test,
    // and it takes the caller's flags with no filter parameters.
    SwsContext* context = sws_getContext(picture.width, picture.height, AV_PIX_FMT_YUV420P, dst_w, dst_h,
                                         AV_PIX_FMT_BGRA, flags, nullptr, nullptr, nullptr);
    // BT.709 is used for both input and output with limited range, zero brightness, and contrast
    // and saturation of 1 << 16, which is 1.0 in 16.16 fixed point. Byte equality with the
    // scaler's output holds only if the scaler converts with these same settings.
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(context, coefficients, 0, coefficients, 0, 0, 1 << 16, 1 << 16);
    // BGRA is 4 bytes per pixel in packed rows. The size_t cast keeps the product out of int
    // arithmetic, for example 1920 * 4 * 1080 = 8294400.
    std::vector<uint8_t> out(static_cast<size_t>(dst_w) * 4 * dst_h);
    uint8_t* dst[4] = {out.data()};
    int dst_linesize[4] = {dst_w * 4};
    picture.Bind();
    sws_scale(context, picture.planes, picture.linesizes, 0, picture.height, dst, dst_linesize);
    sws_freeContext(context);
    return out;
}

// This mirrors DirectToBgra through the exported calls, and video_scaler_create takes the
// destination before the source. It uses EXPECT rather than ASSERT because gtest's ASSERT macros
// only work in functions that return void.
std::vector<uint8_t> ScalerToBgra(I420Picture& picture, int dst_w, int dst_h, int scale_type, bool flip = false) {
    const video_scaler_format src = {FK_VIDEO_FORMAT_I420, static_cast<uint32_t>(picture.width),
                                     static_cast<uint32_t>(picture.height), 0, 0};
    const video_scaler_format dst = {FK_VIDEO_FORMAT_BGRA, static_cast<uint32_t>(dst_w), static_cast<uint32_t>(dst_h),
                                     0, 0};
    video_scaler_t* scaler = nullptr;
    EXPECT_EQ(video_scaler_create(&scaler, &dst, &src, scale_type), 0);
    std::vector<uint8_t> out(static_cast<size_t>(dst_w) * 4 * dst_h);
    uint8_t* planes[4] = {out.data()};
    int linesizes[4] = {dst_w * 4};
    if (flip) {
        // For a flip, the pointer starts at the last row and the negative stride walks upward. For
        // 64 x 32 that is an offset of 64 * 4 * 31 = 7936 with a line size of -256.
        planes[0] = out.data() + static_cast<size_t>(dst_w) * 4 * (dst_h - 1);
        linesizes[0] = -dst_w * 4;
    }
    picture.Bind();
    EXPECT_TRUE(video_scaler_scale(scaler, planes, linesizes, picture.planes, picture.linesizes));
    video_scaler_destroy(scaler);
    return out;
}

// Each case pairs a scale type with the libswscale flag it must behave like. 0 acts as fast
// bilinear, and bilinear matches SWS_AREA both down to 640x360 and up to 1600x900. 1 and the
// unknown 99 match SWS_POINT.
TEST(VideoScaler, MatchesLibswscaleWithTheSameFlags) {
    I420Picture picture(1280, 720);
    struct Case {
        int scale_type;
        int flags;
        int dst_w, dst_h;
    };
    const Case cases[] = {
        {FK_VIDEO_SCALE_FAST_BILINEAR, SWS_FAST_BILINEAR, 1280, 720},
        {0, SWS_FAST_BILINEAR, 640, 360},
        {FK_VIDEO_SCALE_BILINEAR, SWS_AREA, 640, 360},
        {FK_VIDEO_SCALE_BILINEAR, SWS_AREA, 1600, 900},
        {FK_VIDEO_SCALE_BICUBIC, SWS_BICUBIC, 1920, 1080},
        {1, SWS_POINT, 320, 180},
        {99, SWS_POINT, 320, 180},
    };
    for (const Case& c : cases) {
        // Whole byte vectors are compared, and the streamed message names the failing scale type.
        EXPECT_EQ(ScalerToBgra(picture, c.dst_w, c.dst_h, c.scale_type),
                  DirectToBgra(picture, c.dst_w, c.dst_h, c.flags))
            << "scale type " << c.scale_type;
    }
}

// The picture's pattern differs on every row, so a vertically symmetric output cannot pass by
// accident. The flipped row r must equal the upright row 31 - r, and the two whole buffers must
// still differ.
TEST(VideoScaler, NegativeLineSizeTurnsThePictureOver) {
    I420Picture picture(64, 32);
    std::vector<uint8_t> upright = ScalerToBgra(picture, 64, 32, FK_VIDEO_SCALE_FAST_BILINEAR);
    std::vector<uint8_t> flipped = ScalerToBgra(picture, 64, 32, FK_VIDEO_SCALE_FAST_BILINEAR, true);
    const size_t row = 64 * 4;
    for (int r = 0; r < 32; ++r)
        EXPECT_EQ(0, memcmp(&flipped[r * row], &upright[(31 - r) * row], row)) << "row " << r;
    EXPECT_NE(upright, flipped);
}

// This checks an odd height. The chroma sizes round up, (6 + 1) / 2 = 3 and (5 + 1) / 2 = 3, and
// the planes start at 0xEE so a row left unwritten shows up. The source bytes are i * 37 wrapped
// to 8 bits.
TEST(VideoScaler, OddHeightKeepsTheLastChromaRow) {
    // BGRA 6x5 to 4:2:0: three chroma rows, the last one covering a single picture row.
    const int w = 6, h = 5;
    std::vector<uint8_t> bgra(w * 4 * h);
    for (size_t i = 0; i < bgra.size(); ++i)
        bgra[i] = static_cast<uint8_t>(i * 37);
    const video_scaler_format src = {FK_VIDEO_FORMAT_BGRA, w, h, 0, 0};
    const video_scaler_format dst = {FK_VIDEO_FORMAT_I420, w, h, 0, 0};
    video_scaler_t* scaler = nullptr;
    // Scale type 1 is compared below against a context built with SWS_POINT.
    ASSERT_EQ(video_scaler_create(&scaler, &dst, &src, 1), 0);
    const int chroma_w = (w + 1) / 2, chroma_h = (h + 1) / 2;
    std::vector<uint8_t> y(w * h, 0xEE), u(chroma_w * chroma_h, 0xEE), v(chroma_w * chroma_h, 0xEE);
    uint8_t* out[4] = {y.data(), u.data(), v.data(), nullptr};
    const int out_linesizes[4] = {w, chroma_w, chroma_w, 0};
    const uint8_t* in[4] = {bgra.data()};
    const int in_linesizes[4] = {w * 4};
    ASSERT_TRUE(video_scaler_scale(scaler, out, out_linesizes, in, in_linesizes));
    video_scaler_destroy(scaler);

    SwsContext* context =
        sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(context, coefficients, 0, coefficients, 0, 0, 1 << 16, 1 << 16);
    // swscale writes whole vectors, past the end of planes this small: the reference planes get
    // room for that, and only the picture's bytes are compared.
    const size_t slack = 64;
    // The reference context gets the same line sizes as the scaler's output, so rows line up byte
    // for byte.
    std::vector<uint8_t> ry(w * h + slack), ru(chroma_w * chroma_h + slack), rv(chroma_w * chroma_h + slack);
    uint8_t* reference[4] = {ry.data(), ru.data(), rv.data(), nullptr};
    sws_scale(context, in, in_linesizes, 0, h, reference, out_linesizes);
    sws_freeContext(context);
    // The slack is trimmed off so that only the picture's own bytes take part in the comparison.
    ry.resize(y.size());
    ru.resize(u.size());
    rv.resize(v.size());
    EXPECT_EQ(y, ry);
    EXPECT_EQ(u, ru);
    EXPECT_EQ(v, rv);
}

// Unsupported formats make creation return -1, and a zero width returns -2. In every case the out
// parameter keeps its old value. The sentinel 0x1 is only compared, never dereferenced.
TEST(VideoScaler, CreateRefusesWhatItCannotDo) {
    const video_scaler_format good = {FK_VIDEO_FORMAT_I420, 16, 16, 0, 0};
    struct Case {
        int src_format, dst_format;
        uint32_t width;
        int expected;
    };
    const Case cases[] = {
        {FK_VIDEO_FORMAT_AYUV, FK_VIDEO_FORMAT_BGRA, 16, -1},
        {FK_VIDEO_FORMAT_I420, FK_VIDEO_FORMAT_NONE, 16, -1},
        {22, FK_VIDEO_FORMAT_BGRA, 16, -1},
        {-3, FK_VIDEO_FORMAT_BGRA, 16, -1},
        {FK_VIDEO_FORMAT_I420, FK_VIDEO_FORMAT_BGRA, 0, -2},  // no picture to scale
    };
    for (const Case& c : cases) {
        video_scaler_format src = good, dst = good;
        src.format = c.src_format;
        dst.format = c.dst_format;
        dst.width = c.width;
        auto* sentinel = reinterpret_cast<video_scaler_t*>(0x1);
        video_scaler_t* scaler = sentinel;
        EXPECT_EQ(video_scaler_create(&scaler, &dst, &src, 2), c.expected) << c.src_format << " " << c.dst_format;
        EXPECT_EQ(scaler, sentinel);  // nothing is set on failure
    }
    // A null out parameter also gives -2, scaling with a null scaler returns false, and destroying
    // null must simply return.
    EXPECT_EQ(video_scaler_create(nullptr, &good, &good, 2), -2);
    uint8_t* planes[4] = {};
    int linesizes[4] = {};
    EXPECT_FALSE(video_scaler_scale(nullptr, planes, linesizes, planes, linesizes));
    video_scaler_destroy(nullptr);
}

// The list runs from 1 to 21 without 16. Only creation and the success of each scale are checked,
// not the pixels that come back.
TEST(VideoScaler, EveryFormatCodeConverts) {
    // Each supported code to BGRA and back: creation must succeed and the scale must run.
    for (int code : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20, 21}) {
        const video_scaler_format bgra = {FK_VIDEO_FORMAT_BGRA, 32, 16, 0, 0};
        const video_scaler_format other = {code, 32, 16, 0, 0};
        video_scaler_t* to = nullptr;
        video_scaler_t* from = nullptr;
        ASSERT_EQ(video_scaler_create(&to, &other, &bgra, 2), 0) << code;
        ASSERT_EQ(video_scaler_create(&from, &bgra, &other, 2), 0) << code;
        std::vector<uint8_t> picture(32 * 4 * 16, 0x80);
        // Planes of at most 32 x 16 samples of up to 8 bytes each.
        std::vector<std::vector<uint8_t>> buffers(4, std::vector<uint8_t>(32 * 8 * 16));
        uint8_t* planes[4] = {buffers[0].data(), buffers[1].data(), buffers[2].data(), buffers[3].data()};
        const int linesizes[4] = {32 * 8, 32 * 8, 32 * 8, 32 * 8};
        const uint8_t* in[4] = {picture.data()};
        const int in_linesizes[4] = {32 * 4};
        EXPECT_TRUE(video_scaler_scale(to, planes, linesizes, in, in_linesizes)) << code;
        // The first conversion's planes become the second's input with the same line sizes, and
        // the result is written back over the picture.
        const uint8_t* back_in[4] = {planes[0], planes[1], planes[2], planes[3]};
        uint8_t* back[4] = {picture.data()};
        const int back_linesizes[4] = {32 * 4};
        EXPECT_TRUE(video_scaler_scale(from, back, back_linesizes, back_in, linesizes)) << code;
        video_scaler_destroy(to);
        video_scaler_destroy(from);
    }
}

// This is NV12 at 4 x 2: one chroma row of two interleaved U,V pairs, all 128, so only luma
// decides the shade.
TEST(VideoScaler, FrameConvertsToBgraAndFlips) {
    // NV12 4x2: two rows of luma that differ, one row of interleaved chroma.
    uint8_t y[8] = {30, 30, 30, 30, 200, 200, 200, 200};
    uint8_t uv[4] = {128, 128, 128, 128};
    fk_video_frame frame = {};
    frame.data[0] = y;
    frame.data[1] = uv;
    frame.linesize[0] = 4;
    frame.linesize[1] = 4;
    frame.width = 4;
    frame.height = 2;
    frame.format = FK_VIDEO_FORMAT_NV12;

    // The returned buffer is 4 * 4 * 2 = 32 bytes, with row 1 starting at byte 16. It is freed
    // with fk_free.
    uint8_t* upright = fk_video_frame_convert_to_bgra(&frame);
    ASSERT_NE(upright, nullptr);
    frame.flip = true;
    uint8_t* flipped = fk_video_frame_convert_to_bgra(&frame);
    ASSERT_NE(flipped, nullptr);
    // 4 x 4 x 2 = 32 bytes: row 0 dark, row 1 bright, alpha opaque.
    EXPECT_LT(upright[0], upright[16]);
    EXPECT_EQ(upright[3], 255);
    // With flip set, the two 16-byte rows come out swapped.
    EXPECT_EQ(0, memcmp(flipped, upright + 16, 16));
    EXPECT_EQ(0, memcmp(flipped + 16, upright, 16));
    fk_free(upright);
    fk_free(flipped);

    // AYUV has no conversion here, so it gives null, and so does a null frame.
    frame.format = FK_VIDEO_FORMAT_AYUV;
    EXPECT_EQ(fk_video_frame_convert_to_bgra(&frame), nullptr);
    EXPECT_EQ(fk_video_frame_convert_to_bgra(nullptr), nullptr);
}

}  // namespace
