/*
 * Reads just enough of an H.264 stream to tell a length-prefixed sample from other mdat bytes. A
 * bit reader decodes Exp-Golomb fields and skips emulation-prevention bytes. parseSps, parsePps
 * and parseSliceHeader build on it and reject values outside the standard's ranges, so random
 * bytes rarely parse. SampleFinder::sampleAt walks a chain of units from a position: mayStartAt
 * screens the first unit cheaply, and checkUnit then sorts each unit into a slice, a first slice
 * or a prefix unit. Parameter sets met inside a sample go into a local copy, so later slices of
 * that sample see them while the finder's own sets stay untouched.
 */
#include "h264nal.h"

#include <algorithm>

namespace tmpfix {

namespace {

// Exp-Golomb reading over a NAL unit, dropping emulation-prevention bytes. Starts at the
// header byte.
class BitReader {
public:
    BitReader(const uint8_t *p, uint64_t n) : p_(p), n_(n) {}
    bool bit(unsigned *b)
    {
        // bitPos_ reaches 8 only once a byte is used up, so moving on happens here; a 3 after two
        // raw zero bytes is an emulation-prevention byte and is stepped over. The header byte at
        // pos_ 0 is read without this test.
        if (bitPos_ == 8) {
            if (++pos_ >= n_)
                return false;
            if (p_[pos_] == 3 && pos_ >= 2 && p_[pos_ - 1] == 0 && p_[pos_ - 2] == 0 && ++pos_ >= n_)
                return false;
            bitPos_ = 0;
        }
        if (pos_ >= n_)
            return false;
        *b = (p_[pos_] >> (7 - bitPos_)) & 1;
        ++bitPos_;
        return true;
    }
    bool bits(unsigned n, unsigned *v)
    {
        unsigned b = 0;
        *v = 0;
        for (unsigned i = 0; i < n; ++i) {
            if (!bit(&b))
                return false;
            *v = *v << 1 | b;
        }
        return true;
    }
    // Counts leading zeros up to the first 1 bit, then reads that many bits; the value is 2^zeros
    // - 1 + suffix. Example: bits 00110 give zeros 2 and suffix 2, so 3 + 2 = 5. More than 31
    // zeros fails, which keeps the shift inside 64 bits.
    bool ue(unsigned *v)
    {
        int zeros = 0;
        unsigned b = 0;
        while (true) {
            if (!bit(&b))
                return false;
            if (b)
                break;
            if (++zeros > 31)
                return false;
        }
        uint64_t value = 0;
        for (int i = 0; i < zeros; ++i) {
            if (!bit(&b))
                return false;
            value = value << 1 | b;
        }
        const uint64_t v64 = (uint64_t(1) << zeros) - 1 + value;
        if (v64 > 0xffffffffu)
            return false;
        *v = unsigned(v64);
        return true;
    }
    bool se(int *v)
    {
        unsigned u;
        if (!ue(&u))
            return false;
        *v = (u & 1) ? int((u + 1) / 2) : -int(u / 2);
        return true;
    }

private:
    const uint8_t *p_;
    uint64_t n_;
    uint64_t pos_ = 0;
    int bitPos_ = 0;
};

// Reads the delta_scale values only to move the reader past the list. Once next becomes 0, no
// further deltas are read for the rest of the list. A delta outside -128..127 rejects the SPS.
bool skipScalingList(BitReader &r, int size)
{
    int last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            int delta;
            if (!r.se(&delta) || delta < -128 || delta > 127)
                return false;
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
    return true;
}

// Unit kinds a sample may carry ahead of its slices: SEI, access unit delimiter, end of
// sequence/stream, filler (nal_ref_idc 0), and parameter sets (nal_ref_idc not 0).
bool prefixKindAllowed(int type, int refIdc)
{
    switch (type) {
    case 7:
    case 8:
        return refIdc != 0;
    case 6:
    case 9:
    case 10:
    case 11:
    case 12:
        return refIdc == 0;
    default:
        return false;
    }
}

} // namespace

// Big-endian: with size 4, bytes 00 00 01 02 give 258. The caller must ensure that size bytes are
// readable.
uint64_t readLength(const uint8_t *p, int size)
{
    uint64_t v = 0;
    for (int i = 0; i < size; ++i)
        v = v << 8 | p[i];
    return v;
}

bool parseSps(const uint8_t *nal, size_t n, SpsInfo *out)
{
    if (n < 4 || (nal[0] & 0x1f) != 7)
        return false;
    BitReader r(nal, n);
    unsigned v, profile, level;
    SpsInfo s;
    // Header byte, profile_idc, the constraint-flag byte and level_idc come first, then the SPS
    // id, which may not exceed 31.
    if (!r.bits(8, &v) || !r.bits(8, &profile) || !r.bits(8, &v) || !r.bits(8, &level) || !r.ue(&s.id) || s.id > 31)
        return false;
    s.profileIdc = profile;
    s.levelIdc = level;
    // Only these profiles carry chroma format, bit depths and scaling matrices ahead of
    // log2_max_frame_num; the others keep chroma 1 (4:2:0).
    static const unsigned highProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    unsigned chroma = 1;
    if (std::find(std::begin(highProfiles), std::end(highProfiles), profile) != std::end(highProfiles)) {
        unsigned flag;
        if (!r.ue(&chroma) || chroma > 3)
            return false;
        if (chroma == 3) {
            if (!r.bit(&flag))
                return false;
            s.separateColourPlane = flag;
        }
        // Bit depths for luma and chroma (each at most 6 above 8), then two flags; the second,
        // left in flag, says whether scaling lists follow.
        if (!r.ue(&v) || v > 6 || !r.ue(&v) || v > 6 || !r.bit(&flag) || !r.bit(&flag))
            return false;
        if (flag) {
            // Eight lists, or twelve for 4:4:4; the first six are 4x4 (16 entries), the rest 8x8
            // (64).
            for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i) {
                unsigned present;
                if (!r.bit(&present))
                    return false;
                if (present && !skipScalingList(r, i < 6 ? 16 : 64))
                    return false;
            }
        }
    }
    // frame_num is therefore 4 to 16 bits wide.
    if (!r.ue(&v) || v > 12)
        return false;
    s.log2MaxFrameNum = v + 4;
    if (!r.ue(&s.pocType) || s.pocType > 2)
        return false;
    if (s.pocType == 0) {
        if (!r.ue(&v) || v > 12)
            return false;
        s.log2MaxPocLsb = v + 4;
    } else if (s.pocType == 1) {
        int sv;
        unsigned cycle;
        // Type 1's flag, its two offsets and each cycle offset are read only to skip them; a cycle
        // over 255 rejects.
        if (!r.bit(&v) || !r.se(&sv) || !r.se(&sv) || !r.ue(&cycle) || cycle > 255)
            return false;
        for (unsigned i = 0; i < cycle; ++i)
            if (!r.se(&sv))
                return false;
    }
    unsigned w, h, frameMbsOnly;
    // Reference frame count, gaps flag, then width and height in macroblocks minus one, each
    // capped at 1023.
    if (!r.ue(&v) || !r.bit(&v) || !r.ue(&w) || !r.ue(&h) || !r.bit(&frameMbsOnly) || w > 1023 || h > 1023)
        return false;
    s.frameMbsOnly = frameMbsOnly;
    // Example: 1920x1088 frames are 119 and 67, so 120 * 68 = 8160 macroblocks. Field coding
    // doubles the count, since h then counts map-unit pairs.
    s.picSizeInMbs = uint64_t(w + 1) * (h + 1) * (frameMbsOnly ? 1 : 2);
    unsigned cropping = 0, left = 0, right = 0, top = 0, bottom = 0;
    // cropping 2 marks a failed read. Width and height then stay 0, but the SPS still counts as
    // parsed.
    if ((!frameMbsOnly && !r.bit(&v)) || !r.bit(&v) || !r.bit(&cropping))
        cropping = 2;
    if (cropping == 1 && (!r.ue(&left) || !r.ue(&right) || !r.ue(&top) || !r.ue(&bottom)))
        cropping = 2;
    // Crop units for 4:2:0 frames are 2 by 2. Example: 1088 coded rows with a bottom crop of 4
    // give 1088 - 8 = 1080.
    const unsigned cropX = chroma == 1 || chroma == 2 ? 2 : 1;
    const unsigned cropY = (chroma == 1 ? 2 : 1) * (frameMbsOnly ? 1 : 2);
    const uint64_t fullW = uint64_t(w + 1) * 16, fullH = uint64_t(h + 1) * 16 * (frameMbsOnly ? 1 : 2);
    const uint64_t cropW = uint64_t(left + right) * cropX, cropH = uint64_t(top + bottom) * cropY;
    // A crop that would leave no picture also keeps the size at 0.
    if (cropping != 2 && cropW < fullW && cropH < fullH) {
        s.width = unsigned(fullW - cropW);
        s.height = unsigned(fullH - cropH);
    }
    *out = s;
    return true;
}

// Example: level_idc 40 gives 25000 * 1000 / 8 * 2 = 6,250,000 bytes; a level missing from the
// table gives 0.
uint64_t levelPictureBound(const SpsInfo &sps)
{
    // MaxCPB in 1000 bits by level_idc (Table A-1); level 1b shares 11 with constraint_set3.
    static const struct {
        unsigned level;
        uint64_t cpb;
    } table[] = {{9, 350},     {10, 175},    {11, 500},    {12, 1000},   {13, 2000},   {20, 2000},  {21, 4000},
                 {22, 4000},   {30, 10000},  {31, 14000},  {32, 20000},  {40, 25000},  {41, 62500}, {42, 62500},
                 {50, 135000}, {51, 240000}, {52, 240000}, {60, 240000}, {61, 240000}, {62, 240000}};
    for (const auto &e : table) {
        if (e.level == sps.levelIdc) {
            // High profiles may use 1.25 times the buffer (and more at higher bit depths); 2
            // covers them all with room to spare.
            return e.cpb * 1000 / 8 * 2;
        }
    }
    return 0;
}

bool parsePps(const uint8_t *nal, size_t n, PpsInfo *out)
{
    if (n < 2 || (nal[0] & 0x1f) != 8)
        return false;
    BitReader r(nal, n);
    unsigned v, entropy, bottom;
    PpsInfo p;
    // Only the PPS and SPS ids (capped at 255 and 31) and the first two flags are read; nothing
    // after them is checked.
    if (!r.bits(8, &v) || !r.ue(&p.id) || p.id > 255 || !r.ue(&p.spsId) || p.spsId > 31 || !r.bit(&entropy)
        || !r.bit(&bottom))
        return false;
    p.bottomFieldPicOrderPresent = bottom;
    *out = p;
    return true;
}

// A type 7 unit is parsed as an SPS and anything else as a PPS, which parsePps rejects unless it
// is type 8. A set with an id already held replaces the earlier one.
bool ParamSets::add(const uint8_t *nal, size_t n)
{
    if (n < 1)
        return false;
    if ((nal[0] & 0x1f) == 7) {
        SpsInfo s;
        if (!parseSps(nal, n, &s))
            return false;
        sps[s.id] = s;
        return true;
    }
    PpsInfo p;
    if (!parsePps(nal, n, &p))
        return false;
    pps[p.id] = p;
    return true;
}

bool parseSliceHeader(const uint8_t *nal, uint64_t avail, const ParamSets &params, SliceHeader *out)
{
    if (avail < 2)
        return false;
    SliceHeader s;
    const int type = nal[0] & 0x1f;
    s.idr = type == 5;
    s.refIdc = (nal[0] >> 5) & 3;
    // The header fields sit in the first few dozen bytes; that is all we look at.
    BitReader r(nal, std::min<uint64_t>(avail, 48));
    unsigned v;
    // first_mb_in_slice, slice_type and the PPS id, in that order. A field cut off by the 48-byte
    // window fails the parse.
    if (!r.bits(8, &v) || !r.ue(&s.firstMb) || !r.ue(&s.sliceType) || !r.ue(&s.ppsId))
        return false;
    // Types 5 to 9 repeat 0 to 4, so nothing above 9 is a slice.
    if (s.sliceType > 9)
        return false;
    if (s.idr && (s.refIdc == 0 || (s.sliceType % 5 != 2 && s.sliceType % 5 != 4)))
        return false; // an IDR picture is a reference and holds intra slices only
    const auto pps = params.pps.find(s.ppsId);
    if (pps == params.pps.end())
        return false;
    const auto sps = params.sps.find(pps->second.spsId);
    if (sps == params.sps.end()) {
        // Only the picture parameter set is known (the walk's own tests): judge by it alone.
        *out = s;
        return true;
    }
    const SpsInfo &sp = sps->second;
    // A first macroblock beyond the picture cannot belong to this SPS.
    if (s.firstMb >= sp.picSizeInMbs)
        return false;
    if (sp.separateColourPlane && !r.bits(2, &v))
        return false;
    // The frame_num width comes from the SPS; an IDR picture must carry frame_num 0.
    if (!r.bits(sp.log2MaxFrameNum, &s.frameNum))
        return false;
    if (s.idr && s.frameNum != 0)
        return false;
    bool field = false;
    if (!sp.frameMbsOnly) {
        unsigned f;
        // field_pic_flag, and bottom_field_flag only when the slice is a field.
        if (!r.bit(&f) || (f && !r.bit(&v)))
            return false;
        field = f;
    }
    (void)field;
    // idr_pic_id, rejected above 65535.
    if (s.idr && (!r.ue(&v) || v > 65535))
        return false;
    // Only picture order count type 0 puts an lsb here; types 1 and 2 leave hasPocLsb false.
    if (sp.pocType == 0) {
        if (!r.bits(sp.log2MaxPocLsb, &s.pocLsb))
            return false;
        s.hasPocLsb = true;
    }
    *out = s;
    return true;
}

SampleFinder::SampleFinder(const Limits &limits, ParamSets params) : limits_(limits), params_(std::move(params))
{
}

// Example: type 5 with nal_ref_idc 3 is bit 23 of the first word; type 1 with nal_ref_idc 2 is bit
// 6.
bool SampleFinder::sliceKindAllowed(int type, int refIdc) const
{
    if (!limits_.sliceKinds[0] && !limits_.sliceKinds[1])
        return true;
    const unsigned bit = unsigned(type * 4 + refIdc);
    return (limits_.sliceKinds[bit / 64] >> (bit % 64)) & 1;
}

// A set forbidden bit rejects any unit. A slice must be of an allowed kind and have a parsable
// header. first_mb_in_slice 0 separates a picture's first slice from its later ones.
SampleFinder::Check SampleFinder::checkUnit(const uint8_t *nal, uint64_t avail, const ParamSets &params,
                                            SliceHeader *slice) const
{
    if (avail < 1)
        return Bad;
    const uint8_t h = nal[0];
    const int type = nalType(h);
    const int refIdc = (h >> 5) & 3;
    if (h & 0x80)
        return Bad;
    if (type == 1 || type == 5) {
        if (!sliceKindAllowed(type, refIdc) || !parseSliceHeader(nal, avail, params, slice))
            return Bad;
        return slice->firstMb == 0 ? FirstSlice : LaterSlice;
    }
    return prefixKindAllowed(type, refIdc) ? NonSlice : Bad;
}

// The same header tests as checkUnit, without parsing a slice header: just the length field and
// one byte. A zero length, or one above maxSample, rejects.
bool SampleFinder::mayStartAt(const uint8_t *data, uint64_t pos, uint64_t end) const
{
    const int ls = limits_.nalLengthSize;
    if (end - pos < uint64_t(ls) + 1)
        return false;
    const uint64_t len = readLength(data + pos, ls);
    if (len == 0 || len > limits_.maxSample)
        return false;
    const uint8_t h = data[pos + ls];
    const int type = nalType(h), refIdc = (h >> 5) & 3;
    if (h & 0x80)
        return false;
    if (type == 1 || type == 5)
        return sliceKindAllowed(type, refIdc);
    return prefixKindAllowed(type, refIdc);
}

SampleFinder::Result SampleFinder::sampleAt(const uint8_t *data, uint64_t pos, uint64_t end, uint64_t *cost) const
{
    Result res;
    if (!mayStartAt(data, pos, end))
        return res;
    const int ls = limits_.nalLengthSize;
    // Parameter sets carried in the sample itself apply to its slices.
    const ParamSets *params = &params_;
    // The local copy is made only when the sample carries a parameter set; otherwise the finder's
    // own sets are used as they are.
    ParamSets local;
    uint64_t q = pos;
    int slices = 0;
    // Non-slice units before the picture: a sample carries a handful at most (SEI, AUD,
    // parameter sets); a longer chain is not a sample.
    int prefixUnits = 0;
    while (true) {
        if (cost)
            ++*cost;
        // At the end of the data, a chain holding a slice is a whole sample up to q. Prefix units
        // with no slice yet make it Incomplete.
        if (q >= end || end - q < uint64_t(ls) + 1) {
            if (slices) {
                res.kind = Sample;
                res.length = q - pos;
            } else if (q > pos) {
                res.kind = Incomplete;
            }
            return res;
        }
        const uint64_t len = readLength(data + q, ls);
        const uint64_t body = q + ls;
        const uint64_t avail = end - body;
        SliceHeader slice;
        // No unit, and no picture, is larger than the recording's bit rate allows: a length
        // read from other bytes that reaches far ahead is no unit.
        const bool sane = len && len <= limits_.maxSample && body + len - pos <= limits_.maxSample;
        const Check c = sane ? checkUnit(data + body, std::min(len, avail), *params, &slice) : Bad;
        // A bad unit, or a prefix unit or new first slice after slices, ends the sample just
        // before q.
        if (c == Bad || (c == NonSlice && slices) || (c == FirstSlice && slices)) {
            // Whatever follows a complete picture is the next sample's business.
            if (slices) {
                res.kind = Sample;
                res.length = q - pos;
            }
            return res;
        }
        // A chain that begins its picture with a later slice is not a sample.
        if (c == LaterSlice && !slices)
            return res;
        if (c == NonSlice && ++prefixUnits > 8)
            return res;
        // Too many slices discards even what was found, returning a fresh NotVideo result.
        if ((c == FirstSlice || c == LaterSlice) && ++slices > limits_.maxSlices)
            return Result();
        if (c == FirstSlice)
            res.first = slice;
        if (len > avail) {
            // A unit cut off by the end of the data. Only a picture's slice is judged well
            // enough from its first bytes to call this a cut sample rather than other data.
            if (slices || q > pos)
                res.kind = Incomplete;
            return res;
        }
        if (c == NonSlice) {
            const int type = nalType(data[body]);
            // The first parameter set copies params_ into local and points params at it, so later
            // units of this sample are judged by the update. A set that fails to parse rejects the
            // sample.
            if (type == 7 || type == 8) {
                if (params == &params_) {
                    local = params_;
                    params = &local;
                }
                if (!local.add(data + body, len))
                    return res;
                res.hasParamSets = true;
            }
        }
        q = body + len;
    }
}

} // namespace tmpfix
