// fk_graphics_load_image: the first picture of an image file, decoded with FFmpeg into tightly
// packed RGBA for textures. Everything FFmpeg opens lives for one call only.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "runtime/runtime.h"

namespace {

// How many packets of the picture's stream a decoder may take without giving a frame. A still
// picture decodes from its first packet; a video stream's first frame may need a few more
// (reordering delay). Past this the file is taken as undecodable rather than read to its end.
constexpr int kMaxPacketsFed = 64;

// The largest picture a load takes: no side above the engine's texture limit, and no more pixels
// than the budget (256 MB of RGBA). A small file can name a huge picture; the size is checked
// from the header (the stream's parameters, or the decoder's reading of it), and the decoders are
// held to the same budget, before anything of that size is allocated.
constexpr int kMaxSide = 16384;
constexpr int64_t kMaxPixels = int64_t(8192) * 8192;

bool WithinLimits(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

void LogTooLarge(const char* path, int width, int height) {
    fk_log(FK_LOG_WARNING, "Picture '%s' is too large to load: %dx%d (at most %d pixels a side and %lld pixels)", path,
           width, height, kMaxSide, static_cast<long long>(kMaxPixels));
}

struct ErrorText {
    explicit ErrorText(int code) { av_strerror(code, text, sizeof(text)); }
    char text[64];
};

class ImageDecoder {
public:
    explicit ImageDecoder(const char* path) : path_(path) {}
    ~ImageDecoder() {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&codec_);
        avformat_close_input(&format_);
    }
    ImageDecoder(const ImageDecoder&) = delete;
    ImageDecoder& operator=(const ImageDecoder&) = delete;

    bool open();
    bool decode_first_frame();
    uint8_t* convert(int* width, int* height);

private:
    // Sends one packet (null: the flush) and asks for a frame: 1 with a frame, 0 when the
    // decoder wants more input, -1 after logging a failure.
    int feed(AVPacket* packet);
    uint8_t* copy_rows(const uint8_t* data, int linesize, int width, int height);

    // The decoder's picture buffers, refused beyond the limits (the size is kept for the message).
    static int GetBuffer(AVCodecContext* codec, AVFrame* frame, int flags) {
        auto* self = static_cast<ImageDecoder*>(codec->opaque);
        if (!WithinLimits(frame->width, frame->height)) {
            self->refused_width_ = frame->width;
            self->refused_height_ = frame->height;
            return AVERROR(ERANGE);
        }
        return avcodec_default_get_buffer2(codec, frame, flags);
    }

    const char* path_;
    int refused_width_ = 0;
    int refused_height_ = 0;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int stream_ = -1;
};

bool ImageDecoder::open() {
    int ret = avformat_open_input(&format_, path_, nullptr, nullptr);
    if (ret < 0) {
        fk_log(FK_LOG_WARNING, "Failed to open file '%s': %s", path_, ErrorText(ret).text);
        return false;
    }
    // Reading the stream information may decode a first picture already: its decoders get the
    // pixel budget too.
    std::vector<AVDictionary*> options(format_->nb_streams, nullptr);
    for (AVDictionary*& o : options)
        av_dict_set_int(&o, "max_pixels", kMaxPixels, 0);
    ret = avformat_find_stream_info(format_, options.empty() ? nullptr : options.data());
    for (AVDictionary*& o : options)
        av_dict_free(&o);
    if (ret < 0) {
        fk_log(FK_LOG_WARNING, "Could not find stream info for file '%s': %s", path_, ErrorText(ret).text);
        return false;
    }
    ret = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, 1, nullptr, 0);
    if (ret < 0) {
        fk_log(FK_LOG_WARNING, "Couldn't find video stream in file '%s': %s", path_, ErrorText(ret).text);
        return false;
    }
    stream_ = ret;
    const AVCodecParameters* params = format_->streams[stream_]->codecpar;
    if ((params->width || params->height) && !WithinLimits(params->width, params->height)) {
        LogTooLarge(path_, params->width, params->height);
        return false;
    }
    const AVCodec* decoder = avcodec_find_decoder(params->codec_id);
    if (!decoder) {
        fk_log(FK_LOG_WARNING, "Failed to find decoder for file '%s'", path_);
        return false;
    }
    codec_ = avcodec_alloc_context3(decoder);
    ret = codec_ ? avcodec_parameters_to_context(codec_, params) : AVERROR(ENOMEM);
    if (ret >= 0) {
        // Many demuxers of single pictures leave the size to the decoder: the picture's buffer
        // is refused there, once the decoder has read the size from the header, before anything
        // of that size is allocated. Sizes beyond any texture never get that far.
        codec_->max_pixels = int64_t(kMaxSide) * kMaxSide;
        codec_->opaque = this;
        codec_->get_buffer2 = &ImageDecoder::GetBuffer;
        // Frame threads would call it from threads of their own; one picture needs none.
        codec_->thread_count = 1;
        codec_->thread_type = 0;
        ret = avcodec_open2(codec_, decoder, nullptr);
    }
    if (ret < 0) {
        fk_log(FK_LOG_WARNING, "Failed to open video codec for file '%s': %s", path_, ErrorText(ret).text);
        return false;
    }
    return true;
}

int ImageDecoder::feed(AVPacket* packet) {
    int ret = avcodec_send_packet(codec_, packet);
    // "Try again" on sending cannot leave input behind here: every send is followed by a
    // receive, and a frame ends the decoding.
    if (ret >= 0 || ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
        ret = avcodec_receive_frame(codec_, frame_);
    if (ret >= 0)
        return 1;
    if (ret == AVERROR(EAGAIN) && packet)
        return 0;
    // The decoder has read the picture's header and its picture was refused: the size is the reason.
    if (refused_width_ || refused_height_) {
        LogTooLarge(path_, refused_width_, refused_height_);
        return -1;
    }
    fk_log(FK_LOG_WARNING, "Failed to decode frame for '%s': %s", path_, ErrorText(ret).text);
    return -1;
}

bool ImageDecoder::decode_first_frame() {
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!frame_ || !packet_) {
        fk_log(FK_LOG_WARNING, "Failed to create frame data for '%s'", path_);
        return false;
    }
    int fed = 0;
    for (;;) {
        const int ret = av_read_frame(format_, packet_);
        if (ret < 0) {
            if (fed == 0) {
                fk_log(FK_LOG_WARNING, "Failed to read image frame from '%s': %s", path_, ErrorText(ret).text);
                return false;
            }
            // The end of the file (or a read error after some packets): what the decoder still
            // holds comes out with the flush.
            return feed(nullptr) == 1;
        }
        // Other streams' packets (an audio track before the picture, say) mean nothing to
        // this decoder and are passed over.
        if (packet_->stream_index != stream_) {
            av_packet_unref(packet_);
            continue;
        }
        const int result = feed(packet_);
        av_packet_unref(packet_);
        if (result != 0)
            return result == 1;
        if (++fed == kMaxPacketsFed) {
            fk_log(FK_LOG_WARNING, "Failed to decode frame for '%s': %s", path_, ErrorText(AVERROR(EAGAIN)).text);
            return false;
        }
    }
}

uint8_t* ImageDecoder::copy_rows(const uint8_t* data, int linesize, int width, int height) {
    const size_t row = size_t(width) * 4;
    // Not fk_malloc, which ends the process when memory runs out: a picture that does not fit is
    // a failed load. fk_free releases the block as it does fk_malloc's.
    auto* pixels = static_cast<uint8_t*>(std::malloc(row * size_t(height)));
    if (!pixels) {
        fk_log(FK_LOG_WARNING, "Out of memory for the pixels of '%s' (%dx%d)", path_, width, height);
        return nullptr;
    }
    if (linesize >= 0 && size_t(linesize) == row) {
        memcpy(pixels, data, row * size_t(height));
    } else {
        const size_t n = std::min(row, size_t(std::abs(linesize)));
        for (int y = 0; y < height; ++y)
            memcpy(pixels + size_t(y) * row, data + ptrdiff_t(y) * linesize, n);
    }
    return pixels;
}

uint8_t* ImageDecoder::convert(int* width, int* height) {
    // The decoded frame's own size, which is what its planes hold.
    const int w = frame_->width;
    const int h = frame_->height;
    const auto format = static_cast<AVPixelFormat>(frame_->format);
    if (w <= 0 || h <= 0) {
        fk_log(FK_LOG_WARNING, "Failed to decode frame for '%s': %s", path_, ErrorText(AVERROR_INVALIDDATA).text);
        return nullptr;
    }
    if (!WithinLimits(w, h)) {
        LogTooLarge(path_, w, h);
        return nullptr;
    }
    uint8_t* pixels = nullptr;
    if (format == AV_PIX_FMT_RGBA || format == AV_PIX_FMT_RGB0) {
        pixels = copy_rows(frame_->data[0], frame_->linesize[0], w, h);
    } else {
        // Same size in and out: point sampling only changes the pixel format. JPEG decoders
        // name full-range YUV by formats of their own, which the scaler takes as the plain
        // formats with the full range set (and complains about otherwise).
        bool full_range = frame_->color_range == AVCOL_RANGE_JPEG;
        AVPixelFormat source = format;
        switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            source = AV_PIX_FMT_YUV420P;
            full_range = true;
            break;
        case AV_PIX_FMT_YUVJ422P:
            source = AV_PIX_FMT_YUV422P;
            full_range = true;
            break;
        case AV_PIX_FMT_YUVJ444P:
            source = AV_PIX_FMT_YUV444P;
            full_range = true;
            break;
        case AV_PIX_FMT_YUVJ440P:
            source = AV_PIX_FMT_YUV440P;
            full_range = true;
            break;
        case AV_PIX_FMT_YUVJ411P:
            source = AV_PIX_FMT_YUV411P;
            full_range = true;
            break;
        default: break;
        }
        SwsContext* sws = sws_getContext(w, h, source, w, h, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
        if (!sws) {
            fk_log(FK_LOG_WARNING, "Failed to create scale context for '%s'", path_);
            return nullptr;
        }
        if (full_range) {
            int* inv_table = nullptr;
            int* table = nullptr;
            int src_range = 0, dst_range = 0, brightness = 0, contrast = 0, saturation = 0;
            if (sws_getColorspaceDetails(sws, &inv_table, &src_range, &table, &dst_range, &brightness, &contrast,
                                         &saturation) >= 0)
                sws_setColorspaceDetails(sws, inv_table, 1, table, dst_range, brightness, contrast, saturation);
        }
        uint8_t* rgba[4] = {};
        int linesizes[4] = {};
        int ret = av_image_alloc(rgba, linesizes, w, h, AV_PIX_FMT_RGBA, 32);
        if (ret < 0) {
            fk_log(FK_LOG_WARNING, "av_image_alloc failed for '%s': %s", path_, ErrorText(ret).text);
            sws_freeContext(sws);
            return nullptr;
        }
        ret = sws_scale(sws, frame_->data, frame_->linesize, 0, h, rgba, linesizes);
        sws_freeContext(sws);
        if (ret <= 0) {
            fk_log(FK_LOG_WARNING, "sws_scale failed for '%s': %s", path_,
                   ErrorText(ret < 0 ? ret : AVERROR(EINVAL)).text);
            av_freep(&rgba[0]);
            return nullptr;
        }
        pixels = copy_rows(rgba[0], linesizes[0], w, h);
        av_freep(&rgba[0]);
    }
    if (!pixels)
        return nullptr;
    *width = w;
    *height = h;
    return pixels;
}

}  // namespace

extern "C" {

uint8_t* fk_graphics_load_image(const char* path, int* width, int* height) {
    if (!path || !*path)
        return nullptr;
    ImageDecoder decoder(path);
    if (!decoder.open() || !decoder.decode_first_frame())
        return nullptr;
    int w = 0, h = 0;
    uint8_t* pixels = decoder.convert(&w, &h);
    if (pixels) {
        if (width)
            *width = w;
        if (height)
            *height = h;
    }
    return pixels;
}

}  // extern "C"
