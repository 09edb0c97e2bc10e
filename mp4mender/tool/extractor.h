// The extraction run: walks the damaged file's mdat and writes the H.264 samples it recognises
// as an Annex-B stream and the AAC frames between them as an ADTS stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "reference.h"

namespace tmpfix {

struct ExtractResult {
    uint64_t videoSamples = 0;
    uint64_t audioFrames = 0;
    std::string error;   // set when the walk could not start (unreadable file, no mdat, ...)
};

// progress (may be null) receives whole percentages of the mdat as the walk passes them.
ExtractResult extractStreams(const Reference &ref, const std::string &damaged, const std::string &videoOut,
                             const std::string &audioOut, FILE *progress);

} // namespace tmpfix
