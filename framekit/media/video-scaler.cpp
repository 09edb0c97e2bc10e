// The video scaler: pictures between the engine's pixel formats, sizes and colour conventions,
// over FFmpeg's scaling library.
#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "runtime/runtime.h"

// One conversion set up once by video_scaler_create and run per frame by video_scaler_scale: the
// scaler always converts a whole picture of src_height rows into its own buffer, then copies each
// plane out to the caller. video_scaler_destroy releases the context, the buffer and the struct.
struct video_scaler {
    SwsContext* context;
    int src_height;
    // Rows of each plane of the internal picture; 0 for planes the format does not have.
    int dst_heights[4];
    // The internal destination picture, reused for every frame.
    uint8_t* dst_data[4];
    int dst_linesize[4];
};

namespace {

// Maps an engine format code to FFmpeg's pixel format; any code not listed gives AV_PIX_FMT_NONE,
// which video_scaler_create turns into its -1 result.
AVPixelFormat PixelFormatOf(int code) {
    switch (code) {
    case FK_VIDEO_FORMAT_I420: return AV_PIX_FMT_YUV420P;
    case FK_VIDEO_FORMAT_NV12: return AV_PIX_FMT_NV12;
    case FK_VIDEO_FORMAT_YVYU: return AV_PIX_FMT_YVYU422;
    case FK_VIDEO_FORMAT_YUY2: return AV_PIX_FMT_YUYV422;
    case FK_VIDEO_FORMAT_UYVY: return AV_PIX_FMT_UYVY422;
    case FK_VIDEO_FORMAT_RGBA: return AV_PIX_FMT_RGBA;
    case FK_VIDEO_FORMAT_BGRA: return AV_PIX_FMT_BGRA;
    case FK_VIDEO_FORMAT_BGRX: return AV_PIX_FMT_BGR0;
    case FK_VIDEO_FORMAT_Y800: return AV_PIX_FMT_GRAY8;
    case FK_VIDEO_FORMAT_I444: return AV_PIX_FMT_YUV444P;
    case FK_VIDEO_FORMAT_BGR3: return AV_PIX_FMT_BGR24;
    case FK_VIDEO_FORMAT_I422: return AV_PIX_FMT_YUV422P;
    case FK_VIDEO_FORMAT_I40A: return AV_PIX_FMT_YUVA420P;
    case FK_VIDEO_FORMAT_I42A: return AV_PIX_FMT_YUVA422P;
    case FK_VIDEO_FORMAT_YUVA: return AV_PIX_FMT_YUVA444P;
    case FK_VIDEO_FORMAT_I010: return AV_PIX_FMT_YUV420P10LE;
    case FK_VIDEO_FORMAT_P010: return AV_PIX_FMT_P010LE;
    case FK_VIDEO_FORMAT_I210: return AV_PIX_FMT_YUV422P10LE;
    case FK_VIDEO_FORMAT_I412: return AV_PIX_FMT_YUV444P12LE;
    case FK_VIDEO_FORMAT_YA2L: return AV_PIX_FMT_YUVA444P12LE;
    default: return AV_PIX_FMT_NONE;
    }
}

// A scale type of 0 takes the fast bilinear path as well; any code not listed falls back to point
// sampling.
int ScaleFlagsOf(int scale_type) {
    switch (scale_type) {
    case 0:
    case FK_VIDEO_SCALE_FAST_BILINEAR: return SWS_FAST_BILINEAR;
    // Bilinear with area averaging. The scaling library of old took SWS_BILINEAR | SWS_AREA and
    // let area averaging win (bilinear when enlarging); the current one refuses two algorithms
    // at once, so area averaging is asked for alone, which behaves the same.
    case FK_VIDEO_SCALE_BILINEAR: return SWS_AREA;
    case FK_VIDEO_SCALE_BICUBIC: return SWS_BICUBIC;
    default: return SWS_POINT;
    }
}

// Codes 4 and 5 take the BT.2020 matrix, FK_VIDEO_CS_601 the BT.601 one, and every other value
// BT.709.
const int* CoefficientsOf(int colorspace) {
    switch (colorspace) {
    case FK_VIDEO_CS_601: return sws_getCoefficients(SWS_CS_ITU601);
    case 4:
    case 5: return sws_getCoefficients(SWS_CS_BT2020);
    default: return sws_getCoefficients(SWS_CS_ITU709);
    }
}

// Only FK_VIDEO_RANGE_FULL counts as full range; every other value, zero included, is limited
// range.
int FullRangeOf(int range) {
    return range == FK_VIDEO_RANGE_FULL ? 1 : 0;
}

}  // namespace

extern "C" {

// Also called on scalers that failed halfway through creation, where the context or the buffer may
// still be unset.
void video_scaler_destroy(video_scaler_t* scaler) {
    if (!scaler)
        return;
    sws_freeContext(scaler->context);
    av_freep(&scaler->dst_data[0]);
    fk_free(scaler);
}

// Returns 0 with *out set, -1 for a format code with no FFmpeg mapping, and -2 for null arguments,
// oversized dimensions or a failed allocation or initialisation.
int video_scaler_create(video_scaler_t** out, const video_scaler_format* dst, const video_scaler_format* src,
                        int scale_type) {
    if (!out || !dst || !src)
        return -2;
    const AVPixelFormat dst_format = PixelFormatOf(dst->format);
    const AVPixelFormat src_format = PixelFormatOf(src->format);
    if (dst_format == AV_PIX_FMT_NONE || src_format == AV_PIX_FMT_NONE)
        return -1;
    // FFmpeg takes sizes as int; larger values cannot describe a picture.
    if (dst->width > INT32_MAX || dst->height > INT32_MAX || src->width > INT32_MAX || src->height > INT32_MAX)
        return -2;

    // The zeroed block leaves context and planes unset, so the early failure paths below can hand
    // it to video_scaler_destroy.
    auto* scaler = static_cast<video_scaler_t*>(fkrt::MallocZero(sizeof(video_scaler_t)));
    scaler->src_height = static_cast<int>(src->height);

    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(dst_format);
    const int planes = av_pix_fmt_count_planes(dst_format);
    const int height = static_cast<int>(dst->height);
    // Chroma planes round up, as FFmpeg allocates and fills them: an odd height keeps its last
    // chroma row.
    const int chroma_height = AV_CEIL_RSHIFT(height, desc->log2_chroma_h);
    // Example: height 5 in I420 (log2_chroma_h 1) gives rows 5, 3, 3; NV12 has two planes, so its
    // interleaved chroma plane gets 3 and the rest stay 0. A fourth plane (alpha) keeps the full
    // height.
    for (int plane = 0; plane < planes && plane < 4; ++plane)
        scaler->dst_heights[plane] = (plane == 1 || plane == 2) ? chroma_height : height;

    // One block aligned to 32 bytes holds every plane, so freeing dst_data[0] in destroy releases
    // them all.
    int ret =
        av_image_alloc(scaler->dst_data, scaler->dst_linesize, static_cast<int>(dst->width), height, dst_format, 32);
    if (ret < 0) {
        fk_log(FK_LOG_WARNING, "video_scaler_create: av_image_alloc failed: %d", ret);
        video_scaler_destroy(scaler);
        return -2;
    }

    scaler->context = sws_alloc_context();
    if (!scaler->context) {
        fk_log(FK_LOG_WARNING, "video_scaler_create: Could not create swscale");
        video_scaler_destroy(scaler);
        return -2;
    }
    SwsContext* context = scaler->context;
    // Options are set one by one on an allocated context and only take effect with
    // sws_init_context, so every option must be set before that call.
    av_opt_set_int(context, "sws_flags", ScaleFlagsOf(scale_type), 0);
    av_opt_set_int(context, "srcw", src->width, 0);
    av_opt_set_int(context, "srch", src->height, 0);
    av_opt_set_int(context, "dstw", dst->width, 0);
    av_opt_set_int(context, "dsth", dst->height, 0);
    av_opt_set_int(context, "src_format", src_format, 0);
    av_opt_set_int(context, "dst_format", dst_format, 0);
    av_opt_set_int(context, "src_range", FullRangeOf(src->range), 0);
    av_opt_set_int(context, "dst_range", FullRangeOf(dst->range), 0);
    if (sws_init_context(context, nullptr, nullptr) < 0) {
        fk_log(FK_LOG_ERROR, "video_scaler_create: sws_init_context failed");
        video_scaler_destroy(scaler);
        return -2;
    }

    // Brightness 0, contrast and saturation 1.0 in 16.16 fixed point.
    if (sws_setColorspaceDetails(context, CoefficientsOf(src->colorspace), FullRangeOf(src->range),
                                 CoefficientsOf(dst->colorspace), FullRangeOf(dst->range), 0, 1 << 16, 1 << 16) < 0)
        fk_log(FK_LOG_DEBUG, "video_scaler_create: sws_setColorspaceDetails failed, ignoring");

    *out = scaler;
    return 0;
}

bool video_scaler_scale(video_scaler_t* scaler, uint8_t* out_planes[4], const int out_linesizes[4],
                        const uint8_t* const in_planes[], const int in_linesizes[]) {
    if (!scaler)
        return false;
    // The whole source picture is converted as one slice from row 0; a positive result is the
    // number of output rows written.
    int ret = sws_scale(scaler->context, in_planes, in_linesizes, 0, scaler->src_height, scaler->dst_data,
                        scaler->dst_linesize);
    if (ret <= 0) {
        fk_log(FK_LOG_ERROR, "video_scaler_scale: sws_scale failed: %d", ret);
        return false;
    }
    for (int plane = 0; plane < 4; ++plane) {
        // Planes the destination format lacks, or that the caller did not pass, are left alone.
        if (!scaler->dst_data[plane] || !out_planes[plane])
            continue;
        const int rows = scaler->dst_heights[plane];
        const int internal = scaler->dst_linesize[plane];
        const int caller = out_linesizes[plane];
        // With matching positive strides a plane is one contiguous block, so a single copy covers
        // every row.
        if (caller > 0 && caller == internal) {
            memcpy(out_planes[plane], scaler->dst_data[plane], static_cast<size_t>(internal) * rows);
            continue;
        }
        // A negative line size walks the caller's rows upwards, turning the picture over.
        const size_t row_bytes = static_cast<size_t>(std::min(std::abs(internal), std::abs(caller)));
        const uint8_t* from = scaler->dst_data[plane];
        uint8_t* to = out_planes[plane];
        for (int row = 0; row < rows; ++row) {
            memcpy(to, from, row_bytes);
            from += internal;
            to += caller;
        }
    }
    return true;
}

// Converts a whole frame to tightly packed BGRA of the same size in a new buffer the caller
// releases with fk_free; a scaler is created and destroyed for each call.
uint8_t* fk_video_frame_convert_to_bgra(const fk_video_frame* frame) {
    if (!frame || frame->width == 0 || frame->height == 0)
        return nullptr;
    // Only format and size come from the frame; the two trailing fields are zero, so range and
    // colour matrix take the defaults of FullRangeOf and CoefficientsOf.
    const video_scaler_format src = {frame->format, frame->width, frame->height, 0, 0};
    const video_scaler_format dst = {FK_VIDEO_FORMAT_BGRA, frame->width, frame->height, 0, 0};
    video_scaler_t* scaler = nullptr;
    if (video_scaler_create(&scaler, &dst, &src, FK_VIDEO_SCALE_FAST_BILINEAR) != 0)
        return nullptr;

    const size_t stride = static_cast<size_t>(frame->width) * 4;
    auto* picture = static_cast<uint8_t*>(fkrt::MallocZero(stride * frame->height));
    uint8_t* planes[4] = {picture, nullptr, nullptr, nullptr};
    int linesizes[4] = {static_cast<int>(stride), 0, 0, 0};
    // Flipping starts at the last row with a negative stride: for height 1080 and stride 7680 the
    // first row written lands at offset 7680 × 1079.
    if (frame->flip) {
        planes[0] = picture + stride * (frame->height - 1);
        linesizes[0] = -static_cast<int>(stride);
    }
    // The frame's line sizes are narrowed to the int values sws_scale takes.
    int in_linesizes[FK_MAX_AV_PLANES];
    for (int i = 0; i < FK_MAX_AV_PLANES; ++i)
        in_linesizes[i] = static_cast<int>(frame->linesize[i]);
    if (!video_scaler_scale(scaler, planes, linesizes, frame->data, in_linesizes)) {
        fk_free(picture);
        picture = nullptr;
    }
    video_scaler_destroy(scaler);
    return picture;
}

}  // extern "C"
