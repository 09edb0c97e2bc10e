#include "h264nal.h"

#include <algorithm>

namespace tmpfix {

namespace {

// Exp-Golomb reading over the start of a NAL payload, dropping emulation-prevention bytes.
class BitReader {
public:
    BitReader(const uint8_t *p, uint64_t n) : p_(p), n_(n) {}
    bool bit(unsigned *b)
    {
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
        *v = unsigned((uint64_t(1) << zeros) - 1 + value);
        return true;
    }

private:
    const uint8_t *p_;
    uint64_t n_;
    uint64_t pos_ = 0;
    int bitPos_ = 0;
};

uint64_t readLength(const uint8_t *p, int size)
{
    uint64_t v = 0;
    for (int i = 0; i < size; ++i)
        v = v << 8 | p[i];
    return v;
}

} // namespace

SampleFinder::SampleFinder(int nalLengthSize, std::set<unsigned> ppsIds)
    : lengthSize_(nalLengthSize), ppsIds_(std::move(ppsIds))
{
}

SampleFinder::Check SampleFinder::checkUnit(const uint8_t *nal, uint64_t avail) const
{
    if (avail < 1)
        return Bad;
    const uint8_t h = nal[0];
    const int type = nalType(h);
    const int refIdc = (h >> 5) & 3;
    if (h & 0x80)
        return Bad;
    switch (type) {
    case 1:
    case 5: {
        if (type == 5 && refIdc == 0)
            return Bad;
        // The header fields sit in the first few bytes; that is all we look at.
        BitReader r(nal, std::min<uint64_t>(avail, 16));
        unsigned b, firstMb, sliceType, ppsId;
        if (!r.bit(&b))   // skip the NAL header byte
            return Bad;
        for (int i = 0; i < 7; ++i)
            r.bit(&b);
        if (!r.ue(&firstMb) || !r.ue(&sliceType) || !r.ue(&ppsId))
            return Bad;
        if (sliceType > 9 || !ppsIds_.count(ppsId))
            return Bad;
        if (type == 5 && sliceType % 5 != 2 && sliceType % 5 != 4)
            return Bad;   // an IDR picture holds intra slices only
        return firstMb == 0 ? FirstSlice : LaterSlice;
    }
    case 7:
    case 8:
        return refIdc ? NonSlice : Bad;
    case 6:
    case 9:
    case 10:
    case 11:
    case 12:
        return refIdc == 0 ? NonSlice : Bad;
    default:
        return Bad;
    }
}

SampleFinder::Result SampleFinder::sampleAt(const uint8_t *data, uint64_t pos, uint64_t end) const
{
    Result res;
    uint64_t q = pos;
    bool sawSlice = false;
    // Non-slice units before the picture: a sample carries a handful at most (SEI, AUD,
    // parameter sets); a longer chain is not a sample.
    int prefixUnits = 0;
    while (true) {
        if (q >= end || end - q < uint64_t(lengthSize_) + 1) {
            if (sawSlice) {
                res.kind = Sample;
                res.length = q - pos;
            } else if (q > pos) {
                res.kind = Incomplete;
            }
            return res;
        }
        const uint64_t len = readLength(data + q, lengthSize_);
        const uint64_t body = q + lengthSize_;
        const uint64_t avail = end - body;
        const Check c = len ? checkUnit(data + body, std::min(len, avail)) : Bad;
        if (c == Bad || (c == NonSlice && sawSlice) || (c == FirstSlice && sawSlice)) {
            // Whatever follows a complete picture is the next sample's business.
            if (sawSlice) {
                res.kind = Sample;
                res.length = q - pos;
            }
            return res;
        }
        if (c == LaterSlice && !sawSlice)
            return res;
        if (c == NonSlice && ++prefixUnits > 8)
            return res;
        if (len > avail) {
            // A unit cut off by the end of the data. Only a picture's slice is judged well
            // enough from its first bytes to call this a cut sample rather than other data.
            if (sawSlice || c == FirstSlice || q > pos)
                res.kind = Incomplete;
            return res;
        }
        if (c == FirstSlice)
            sawSlice = true;
        q = body + len;
    }
}

} // namespace tmpfix
