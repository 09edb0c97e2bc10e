// Recognising H.264 samples (length-prefixed NAL units, as MP4 stores them) among the raw bytes
// of an mdat whose sample tables are lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace tmpfix {

// What the walk needs of a sequence parameter set: the size of a picture (a first_mb_in_slice
// beyond it is not a slice) and the layout of the slice header up to the picture order count.
struct SpsInfo {
    unsigned profileIdc = 0;
    unsigned levelIdc = 0;
    unsigned id = 0;
    unsigned log2MaxFrameNum = 4;
    unsigned pocType = 0;
    unsigned log2MaxPocLsb = 4;
    bool frameMbsOnly = true;
    bool separateColourPlane = false;
    uint64_t picSizeInMbs = 0;
    unsigned width = 0, height = 0; // in pixels, after cropping (0 when it did not parse)
};

struct PpsInfo {
    unsigned id = 0;
    unsigned spsId = 0;
    bool bottomFieldPicOrderPresent = false;
};

// The largest coded picture the SPS's level allows a conforming stream: its coded picture
// buffer, in bytes (0 for an unknown level).
uint64_t levelPictureBound(const SpsInfo &sps);

// Parse a parameter set NAL unit (header byte included, emulation prevention in place).
bool parseSps(const uint8_t *nal, size_t n, SpsInfo *out);
bool parsePps(const uint8_t *nal, size_t n, PpsInfo *out);

// The parameter sets slices are judged by, by id.
struct ParamSets {
    std::map<unsigned, SpsInfo> sps;
    std::map<unsigned, PpsInfo> pps;
    // Adds the set in a SPS or PPS unit; false when it does not parse.
    bool add(const uint8_t *nal, size_t n);
};

// The fields of a slice header the walk looks at.
struct SliceHeader {
    unsigned firstMb = 0;
    unsigned sliceType = 0;
    unsigned ppsId = 0;
    unsigned frameNum = 0;
    unsigned pocLsb = 0;
    bool idr = false;
    int refIdc = 0;
    bool hasPocLsb = false; // the SPS uses picture order count type 0
};

// Parses a slice header from the first `avail` bytes of a slice unit; false when the bytes
// cannot be the header of a slice under these parameter sets.
bool parseSliceHeader(const uint8_t *nal, uint64_t avail, const ParamSets &params, SliceHeader *out);

class SampleFinder {
public:
    struct Limits {
        int nalLengthSize = 4;
        // The largest sample (and NAL unit) the recording's bit rate allows.
        uint64_t maxSample = 64u << 20;
        // Slices one picture may have.
        int maxSlices = 64;
        // Bit (type * 4 + nal_ref_idc) set for each kind of slice unit the reference shows; 0
        // when the reference showed none, which lets every slice kind through.
        uint64_t sliceKinds[2] = {0, 0};
    };
    SampleFinder(const Limits &limits, ParamSets params);

    enum Kind { NotVideo, Sample, Incomplete };
    struct Result {
        Kind kind = NotVideo;
        uint64_t length = 0;       // bytes of the sample (Kind Sample)
        SliceHeader first;         // the header of its first slice
        bool hasParamSets = false; // parameter sets ahead of its slices
    };
    // Whether a video sample starts at `pos`: a chain of NAL units whose lengths stay inside
    // [pos, end), each with the forbidden bit 0 and a known type, optional non-slice units
    // first, then the slices of one picture, the first with first_mb_in_slice 0. Incomplete
    // when such a sample starts there but runs past `end`. `cost` counts the units examined.
    Result sampleAt(const uint8_t *data, uint64_t pos, uint64_t end, uint64_t *cost) const;

    // Whether a sample may start at `pos` as far as its first unit tells: a cheap test that
    // lets few random positions through.
    bool mayStartAt(const uint8_t *data, uint64_t pos, uint64_t end) const;

    // The NAL type of a unit's header byte.
    static int nalType(uint8_t header) { return header & 0x1f; }

    const ParamSets &params() const { return params_; }
    ParamSets &params() { return params_; }
    const Limits &limits() const { return limits_; }

private:
    enum Check { Bad, NonSlice, FirstSlice, LaterSlice };
    // Judges a unit from its first bytes (only `avail` of its `len` bytes may be present).
    Check checkUnit(const uint8_t *nal, uint64_t avail, const ParamSets &params, SliceHeader *slice) const;
    bool sliceKindAllowed(int type, int refIdc) const;

    Limits limits_;
    ParamSets params_;
};

uint64_t readLength(const uint8_t *p, int size);

} // namespace tmpfix
