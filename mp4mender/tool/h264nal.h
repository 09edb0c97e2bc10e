// Recognising H.264 samples (length-prefixed NAL units, as MP4 stores them) among the raw bytes
// of an mdat whose sample tables are lost.
#pragma once

#include <cstdint>
#include <set>

namespace tmpfix {

class SampleFinder {
public:
    // nalLengthSize: 1, 2 or 4 bytes of length before each NAL; ppsIds: the picture parameter
    // set ids of the reference, which every slice must name.
    SampleFinder(int nalLengthSize, std::set<unsigned> ppsIds);

    enum Kind { NotVideo, Sample, Incomplete };
    struct Result {
        Kind kind = NotVideo;
        uint64_t length = 0;   // bytes of the sample (Kind Sample)
    };
    // Whether a video sample starts at `pos`: a chain of NAL units whose lengths stay inside
    // [pos, end), each with the forbidden bit 0 and a known type, optional non-slice units
    // first, then the slices of one picture, the first with first_mb_in_slice 0. Incomplete
    // when such a sample starts there but runs past `end`.
    Result sampleAt(const uint8_t *data, uint64_t pos, uint64_t end) const;

    // The NAL type of a unit's header byte, and whether a slice unit begins a picture.
    static int nalType(uint8_t header) { return header & 0x1f; }

private:
    enum Check { Bad, NonSlice, FirstSlice, LaterSlice };
    // Judges a unit from its first bytes (only `avail` of its `len` bytes may be present).
    Check checkUnit(const uint8_t *nal, uint64_t avail) const;

    int lengthSize_;
    std::set<unsigned> ppsIds_;
};

} // namespace tmpfix
