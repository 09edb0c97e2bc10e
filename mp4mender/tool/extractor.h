// The extraction run: walks the damaged file's mdat and writes the H.264 samples it recognises
// with their decoding and presentation times, and the AAC frames between them, into one NUT
// file at videoOut. audioOut is removed (an older file there would pass for this recording's).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "reference.h"

namespace tmpfix {

struct ExtractResult {
    uint64_t videoSamples = 0;
    uint64_t audioFrames = 0;
    uint64_t mdatBytes = 0;
    uint64_t uncovered = 0;     // mdat bytes taken neither for a picture nor for audio
    uint64_t allowedGap = 0;    // what a cut may leave: about one GOP
    std::string error;          // set when the walk failed or its result cannot be trusted
};

// progress (may be null) receives tenths of percentages of the mdat as the walk passes them.
ExtractResult extractStreams(const Reference &ref, const std::string &damaged, const std::string &videoOut,
                             const std::string &audioOut, FILE *progress);

// The name of the file the extraction leaves in its working directory: what it wrote, for the
// check of the muxed result.
constexpr const char *kExtractionFile = "tmpfix.out";

// Checks a muxed repair against what the extraction wrote: as many pictures and audio frames,
// and its first and last pictures decode without an error. False with a reason otherwise.
bool verifyOutput(const std::string &output, std::string *error);

} // namespace tmpfix
