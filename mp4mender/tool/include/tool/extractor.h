// The extraction run: walks the damaged file's mdat, finds its H.264 samples and the AAC frames
// between them, and writes the plan of the repaired file (mp4writer.h) to videoOut: where each
// sample lies, with its decoding and presentation times in the moov. audioOut is removed (an
// older file there would pass for this recording's).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tool/reference.h"

namespace tmpfix {

struct ExtractResult {
    uint64_t videoSamples = 0;
    uint64_t audioFrames = 0;
    uint64_t mdatBytes = 0;
    uint64_t uncovered = 0; // mdat bytes taken neither for a picture nor for audio
    // Bytes that fit nothing between two pictures that continue each other's frame numbers:
    // damage that took no picture the others refer to (not counted in uncovered).
    uint64_t skipped = 0;
    uint64_t allowedGap = 0; // what a cut may leave: about one GOP
    std::string error;       // set when the walk failed or its result cannot be trusted
};

// progress (may be null) receives tenths of percentages of the mdat as the walk passes them.
ExtractResult extractStreams(const Reference &ref, const std::string &damaged, const std::string &videoOut,
                             const std::string &audioOut, FILE *progress);

// The name of the file the extraction leaves in its working directory: what it found, for the
// check of the repaired file.
constexpr const char *kExtractionFile = "tmpfix.out";

// Checks a repaired file, read back through libavformat, against what the extraction found: as
// many pictures and audio frames, and its first and last pictures decode without an error.
// False with a reason otherwise.
bool verifyOutput(const std::string &output, std::string *error);

} // namespace tmpfix
