// ffprobe's report as the probe reads it: any text as a report, an error report, and each
// figure text the probe turns into numbers.
#include "uploadVideo/mp4cmdctx.h"

#include <climits>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    Mp4CmdCtx::parseError(text);
    static Mp4CmdCtx probe;
    probe.streams.clear();
    if (probe.parseOutput(text)) {
        for (const StreamInfo &stream : probe.streams) {
            const int rate = Mp4CmdCtx::frameRateOf(stream.frameRateText);
            if (rate < 0)
                __builtin_trap(); // a rate is never negative
            Mp4CmdCtx::bitRateOf(stream.bitRateText);
            Mp4CmdCtx::isVideoStream(stream);
        }
        if (Mp4CmdCtx::durationOf(probe.format.durationText) < 0)
            __builtin_trap();
        Mp4CmdCtx::bitRateOf(probe.format.bitRateText);
    }
    // The same bytes as one figure text.
    Mp4CmdCtx::frameRateOf(text);
    Mp4CmdCtx::bitRateOf(text);
    Mp4CmdCtx::durationOf(text);
    return 0;
}
