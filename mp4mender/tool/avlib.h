// libavcodec, libavformat and libavutil, loaded when a run first needs them rather than when
// the tool starts. Loading them (and the hundred libraries they pull in) costs a good part of
// a second on a busy machine; the analysis of the reference never uses them, and a repair
// starts the tool three times.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace tmpfix {

#define TMPFIX_AV_FUNCTIONS(X)                    \
    X(avutil, av_mallocz)                         \
    X(avutil, av_log_set_level)                   \
    X(avutil, av_log_set_callback)                \
    X(avutil, av_log_default_callback)            \
    X(avutil, av_frame_alloc)                     \
    X(avutil, av_frame_free)                      \
    X(avutil, av_frame_unref)                     \
    X(avcodec, av_packet_alloc)                   \
    X(avcodec, av_packet_free)                    \
    X(avcodec, av_packet_unref)                   \
    X(avcodec, av_new_packet)                     \
    X(avcodec, avcodec_find_decoder)              \
    X(avcodec, avcodec_alloc_context3)            \
    X(avcodec, avcodec_free_context)              \
    X(avcodec, avcodec_open2)                     \
    X(avcodec, avcodec_flush_buffers)             \
    X(avcodec, avcodec_send_packet)               \
    X(avcodec, avcodec_receive_frame)             \
    X(avcodec, avcodec_parameters_to_context)     \
    X(avformat, avformat_open_input)              \
    X(avformat, avformat_close_input)             \
    X(avformat, av_find_best_stream)              \
    X(avformat, av_read_frame)                    \
    X(avformat, av_seek_frame)                    \
    X(avformat, avformat_index_get_entries_count) \
    X(avformat, avformat_index_get_entry)

struct AvLib {
#define TMPFIX_AV_POINTER(from, name) decltype(&::name) name = nullptr;
    TMPFIX_AV_FUNCTIONS(TMPFIX_AV_POINTER)
#undef TMPFIX_AV_POINTER
};

// Loads libavutil and libavcodec on the first call, and libavformat as well on the first call
// withFormat. Null when they cannot be loaded; *error (when given) then says which part is
// missing.
const AvLib *loadAvLib(std::string *error = nullptr, bool withFormat = false);

// The loaded functions; only after loadAvLib succeeded (with libavformat for its functions).
inline const AvLib &av()
{
    return *loadAvLib();
}

} // namespace tmpfix
