// Writing the repaired MP4 without a muxer: the recording's mdat already holds its pictures as
// length-prefixed NAL units and its audio as raw AAC frames, exactly as an MP4 stores them. The
// repaired file is those bytes, copied as they lie, between a small header and a moov box built
// from the sample table the extraction's walk found.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tool/reference.h"

namespace tmpfix {

// What the moov of a repaired file describes: where each sample lies in the damaged recording,
// and what a decoder needs to know about each track.
struct MovieTable {
    struct Picture {
        uint64_t offset = 0;
        uint32_t size = 0;
        // Display position minus decoding position within its GOP, in pictures (negative for a
        // picture decoded before others shown ahead of it).
        int32_t order = 0;
        // Picture slots from this picture's decoding to the next one's: 1, more where pictures
        // shown in between were lost (the last of a GOP cut short), so that the pictures kept
        // stay at their times.
        uint32_t span = 1;
        bool key = false;
    };
    struct AudioFrame {
        uint64_t offset = 0;
        uint32_t size = 0;
    };

    Bytes avcC;
    unsigned width = 0, height = 0;
    uint32_t videoTimescale = 90000;
    uint32_t frameTicks = 3600;
    std::vector<Picture> pictures;

    Bytes audioConfig; // AudioSpecificConfig; no audio track without it
    uint32_t audioTimescale = 0;
    uint32_t audioFrameTicks = 0; // one frame in audioTimescale units
    unsigned channels = 0;
    // The sound track's edit list, as the reference has it: the priming samples the
    // presentation skips and an empty stretch before the sound, in audioTimescale units.
    bool audioEdit = false;
    uint32_t audioEditSkip = 0;
    uint32_t audioEditDelay = 0;
    std::vector<AudioFrame> audio;

    // How many pictures the display starts after the decoding: the deepest reordering.
    uint32_t delayFrames() const;
    // The video track's length in picture slots.
    uint64_t videoSlots() const;
};

// The video and audio set-up the reference shows (parameter sets, timescales, frame
// durations); the caller fills in the samples, and the recording's own parameter sets.
MovieTable movieSetup(const Reference &ref, const std::vector<Bytes> &sps, const std::vector<Bytes> &pps);

// Where the copied mdat payload starts in the repaired file: past the header, at the same
// offset within a 4 KiB block as in the recording, so that a file system that can share blocks
// between files (copy_file_range on XFS or Btrfs) shares them instead of copying.
uint64_t payloadOffsetFor(uint64_t sourceOffset, uint64_t payloadBytes);
// ftyp, a free box as padding and the mdat header: exactly payloadOffset bytes.
Bytes fileHeader(uint64_t payloadOffset, uint64_t payloadBytes);
// The moov box; each sample's offset in the repaired file is its offset in the recording plus
// `shift`. Chunk offsets take 64 bits when one of them needs it.
Bytes movieBox(const MovieTable &table, int64_t shift);

// What the extraction leaves for the writing run: the header, the range of the recording to copy
// after it, and the moov that follows.
struct WritePlan {
    Bytes header;
    uint64_t from = 0, to = 0;
    Bytes moov;
};
WritePlan planFor(const MovieTable &table, uint64_t mdatBegin);
bool savePlan(const std::string &path, const WritePlan &plan);
bool loadPlan(const std::string &path, WritePlan *plan, std::string *error);

// Creates `output` (never replacing a file) from the recording and the plan. On failure the
// partial output is removed and *error says why; *outputTaken (when given) tells whether a
// file of that name was there already. progress (may be null) gets a line for each piece
// copied.
bool writeRepaired(const std::string &damaged, const WritePlan &plan, const std::string &output, FILE *progress,
                   std::string *error, bool *outputTaken = nullptr);

} // namespace tmpfix
