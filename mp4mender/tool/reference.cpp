/*
 * Reads a memory-mapped MP4 file and learns what a repair needs from its first usable H.264 video
 * track and its first usable mp4a sound track: the SPS, PPS and NAL length size, the
 * AudioSpecificConfig, the timescales, the frame rate, sample sizes, slice kinds, GOP length and
 * the sound's edit list. Reference::analyse drives the work. childBoxes splits byte ranges into
 * boxes, and the unnamed-namespace helpers read single boxes, checking each read against the end
 * of its box. save writes the learned fields as key=value lines, with byte strings in hex. load
 * reads them back into a reset object and rejects the result unless it has SPS, PPS and a NAL
 * length size of 1, 2 or 4.
 */
#include "tool/reference.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tmpfix {

namespace {

// The be16, be32 and be64 readers do no bounds checks, so each caller must first make sure that 2,
// 4 or 8 bytes lie inside its box.
uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t be16(const uint8_t *p)
{
    return uint16_t(p[0] << 8 | p[1]);
}
uint64_t be64(const uint8_t *p)
{
    return uint64_t(be32(p)) << 32 | be32(p + 4);
}

// Does a linear search and returns the first match. The pointer stays valid only while `boxes`
// lives.
const Box *findBox(const std::vector<Box> &boxes, uint32_t type)
{
    for (const Box &b : boxes)
        if (b.type == type)
            return &b;
    return nullptr;
}

// The children of the first box of `type` inside `parent`, or nothing.
std::vector<Box> childrenOf(const uint8_t *f, const std::vector<Box> &parent, uint32_t type)
{
    const Box *b = findBox(parent, type);
    return b ? childBoxes(f, b->start, b->end) : std::vector<Box>();
}

// MPEG-4 descriptor header: a tag byte and a size in up to four 7-bit groups.
bool readDescriptor(const uint8_t *&p, const uint8_t *end, uint8_t *tag, uint32_t *size)
{
    if (p >= end)
        return false;
    *tag = *p++;
    uint32_t s = 0;
    for (int i = 0; i < 4; ++i) {
        if (p >= end)
            return false;
        uint8_t c = *p++;
        // Each byte adds seven bits, high group first; for example, bytes 0x81 0x05 give (1 << 7)
        // | 5 = 133.
        s = s << 7 | (c & 0x7f);
        if (!(c & 0x80))
            break;
    }
    *size = s;
    // Leaves p at the start of the payload and succeeds only if the whole payload fits before
    // `end`.
    return uint64_t(end - p) >= s;
}

// The AudioSpecificConfig inside an esds payload (after its version and flags).
Bytes parseEsds(const uint8_t *p, const uint8_t *end)
{
    p += 4;
    uint8_t tag;
    uint32_t size;
    // Tag 3 is the ES_Descriptor. Its first three bytes are a two-byte ES id and a flags byte,
    // which is why it must be at least 3 bytes.
    if (!readDescriptor(p, end, &tag, &size) || tag != 3 || size < 3)
        return {};
    const uint8_t *esEnd = p + size;
    uint8_t flags = p[2];
    p += 3;
    if (flags & 0x80)
        p += 2; // depends-on ES id
    // The URL is a length byte followed by that many bytes.
    if (flags & 0x40 && p < esEnd)
        p += 1 + *p; // URL
    if (flags & 0x20)
        p += 2; // OCR ES id
    // Tag 4 is the DecoderConfigDescriptor. Its fixed 13 bytes (object type, stream type, buffer
    // size, max and average bitrate) come before the nested descriptor.
    if (p >= esEnd || !readDescriptor(p, esEnd, &tag, &size) || tag != 4 || size < 13)
        return {};
    const uint8_t *dcEnd = p + size;
    p += 13;
    // Tag 5 holds the decoder-specific info. readDescriptor has already checked that its size fits
    // inside dcEnd, so the copy below stays inside the box.
    if (!readDescriptor(p, dcEnd, &tag, &size) || tag != 5)
        return {};
    return Bytes(p, p + size);
}

bool parseAvcC(const uint8_t *p, const uint8_t *end, Reference *ref)
{
    if (end - p < 7 || p[0] != 1)
        return false;
    // Byte 4 holds lengthSizeMinusOne in its low two bits; for example, 0xFF gives 4. Byte 5 holds
    // the SPS count in its low five bits.
    ref->nalLengthSize = (p[4] & 3) + 1;
    int nsps = p[5] & 0x1f;
    p += 6;
    for (int i = 0; i < nsps; ++i) {
        // Checks both the two-byte length prefix and the NAL unit it announces against `end`
        // before copying.
        if (end - p < 2 || end - p - 2 < be16(p))
            return false;
        ref->sps.emplace_back(p + 2, p + 2 + be16(p));
        p += 2 + be16(p);
    }
    if (p >= end)
        return false;
    // The PPS count, unlike the SPS count, takes a whole byte.
    int npps = *p++;
    for (int i = 0; i < npps; ++i) {
        if (end - p < 2 || end - p - 2 < be16(p))
            return false;
        ref->pps.emplace_back(p + 2, p + 2 + be16(p));
        p += 2 + be16(p);
    }
    // A length size of 3 is refused here, as it is in load, so that later code only ever sees 1, 2
    // or 4.
    return !ref->sps.empty() && !ref->pps.empty() && ref->nalLengthSize != 3;
}

// The sample table of one track: where each sample lies and how large it is.
struct SampleTable {
    // The file offset of each sample, index for index with `sizes` once readSampleTable returns.
    std::vector<uint64_t> offsets;
    std::vector<uint32_t> sizes;
    std::vector<uint32_t> syncSamples; // 1-based, empty when every sample is a sync sample
};

// Reads stsz, stsc, stco/co64 and stss. Samples whose place cannot be worked out are left out.
// The work stays in proportion to the file: a fixed sample size counts no more samples than
// the file could hold, and each chunk is placed once however the chunk runs are written.
SampleTable readSampleTable(const uint8_t *f, uint64_t fileSize, const std::vector<Box> &stbl)
{
    SampleTable t;
    const Box *stsz = findBox(stbl, fourcc("stsz"));
    const Box *stsc = findBox(stbl, fourcc("stsc"));
    const Box *stco = findBox(stbl, fourcc("stco"));
    const Box *co64 = findBox(stbl, fourcc("co64"));
    // stsz needs version/flags, the fixed size and the count (12 bytes). stsc needs version/flags
    // and its entry count (8 bytes).
    if (!stsz || stsz->end - stsz->start < 12 || !stsc || stsc->end - stsc->start < 8 || (!stco && !co64))
        return t;
    // A non-zero fixed size means no per-sample size list follows. The count is then capped; for
    // example, a 1,000,000-byte file with fixed size 100 gives at most 10,000 samples.
    const uint32_t fixed = be32(f + stsz->start + 4);
    uint64_t count = be32(f + stsz->start + 8);
    if (fixed)
        count = std::min<uint64_t>(count, fileSize / fixed);
    for (uint64_t i = 0; i < count; ++i) {
        if (fixed) {
            t.sizes.push_back(fixed);
        } else {
            if (stsz->start + 12 + 4ull * i + 4 > stsz->end)
                break;
            t.sizes.push_back(be32(f + stsz->start + 12 + 4 * i));
        }
    }
    std::vector<uint64_t> chunks;
    const Box *co = co64 ? co64 : stco;
    const int width = co64 ? 8 : 4;
    // Keeps only the chunk offsets that lie inside the box, however large the stated count is.
    if (co->end - co->start >= 8) {
        const uint32_t n = be32(f + co->start + 4);
        for (uint32_t i = 0; i < n && co->start + 8 + uint64_t(width) * (i + 1) <= co->end; ++i)
            chunks.push_back(co64 ? be64(f + co->start + 8 + 8ull * i) : be32(f + co->start + 8 + 4ull * i));
    }
    // Each stsc entry is 12 bytes: first chunk (1-based), samples per chunk and description index.
    const uint32_t entries = be32(f + stsc->start + 4);
    size_t sample = 0;
    uint64_t placed = 0; // chunks 1..placed have their samples
    for (uint32_t e = 0; e < entries && stsc->start + 8 + 12ull * (e + 1) <= stsc->end; ++e) {
        const uint8_t *entry = f + stsc->start + 8 + 12ull * e;
        const uint64_t first = be32(entry), perChunk = be32(entry + 4);
        // A run ends just before the next entry's first chunk, and the last run reaches the last
        // chunk. For example, entries (1,2) and (3,1) over 5 chunks give chunks 1–2 two samples
        // each and chunks 3–5 one each.
        uint64_t last = chunks.size();
        if (e + 1 < entries && stsc->start + 8 + 12ull * (e + 2) <= stsc->end)
            last = std::min<uint64_t>(last, be32(entry + 12) - 1);
        if (first < 1)
            continue;
        // Starting after `placed` means that overlapping or backward entries never place a chunk
        // twice, so each chunk is placed at most once.
        for (uint64_t c = std::max(first, placed + 1); c <= last; ++c) {
            placed = c;
            uint64_t off = chunks[c - 1];
            for (uint64_t k = 0; k < perChunk && sample < t.sizes.size(); ++k) {
                t.offsets.push_back(off);
                // Samples inside a chunk lie back to back, so each offset is the previous one plus
                // its size.
                off += t.sizes[sample++];
            }
        }
    }
    // Sizes of samples that got no chunk are dropped, which keeps `sizes` and `offsets` the same
    // length.
    t.sizes.resize(t.offsets.size());
    const Box *stss = findBox(stbl, fourcc("stss"));
    if (stss && stss->end - stss->start >= 8) {
        const uint32_t n = be32(f + stss->start + 4);
        for (uint32_t i = 0; i < n && stss->start + 8 + 4ull * (i + 1) <= stss->end; ++i)
            t.syncSamples.push_back(be32(f + stss->start + 8 + 4 * i));
    }
    return t;
}

// The reference's picture statistics: largest sample, bytes, GOP length and the slice kinds
// its samples hold.
void learnSamples(const uint8_t *f, uint64_t fileSize, const SampleTable &t, Reference *ref)
{
    // Samples that lie outside the file are skipped, so they add nothing to any statistic.
    for (size_t i = 0; i < t.sizes.size(); ++i) {
        const uint64_t off = t.offsets[i], size = t.sizes[i];
        if (off > fileSize || size > fileSize - off)
            continue;
        ref->maxSample = std::max(ref->maxSample, size);
        ref->videoBytes += size;
        int slices = 0;
        // Walks the length-prefixed NAL units of the sample. The loop condition keeps the prefix
        // and the header byte inside the sample, so a length that overruns simply ends the walk.
        for (uint64_t q = off; q + ref->nalLengthSize < off + size;) {
            uint64_t len = 0;
            for (int k = 0; k < ref->nalLengthSize; ++k)
                len = len << 8 | f[q + k];
            const uint8_t h = f[q + ref->nalLengthSize];
            // The low five bits of the H.264 NAL header are the type (1 is a non-IDR slice, 5 an
            // IDR slice), and bits 5–6 are nal_ref_idc.
            const int type = h & 0x1f;
            if (type == 1 || type == 5) {
                // Each slice kind gets one bit; for example, an IDR slice with ref_idc 3 sets bit
                // 5*4+3 = 23. The values 4–7 and 20–23 all land in sliceKinds[0].
                const unsigned bit = unsigned(type * 4 + ((h >> 5) & 3));
                ref->sliceKinds[bit / 64] |= uint64_t(1) << (bit % 64);
                ++slices;
            }
            q += ref->nalLengthSize + len;
        }
        // maxSlices is the largest number of slice NAL units found in any one sample.
        ref->maxSlices = std::max(ref->maxSlices, slices);
    }
    uint32_t gop = 0;
    // The GOP is the largest gap between neighbouring sync sample numbers; for example, sync
    // samples 1, 31 and 61 give 30.
    if (t.syncSamples.size() >= 2) {
        for (size_t i = 1; i < t.syncSamples.size(); ++i)
            gop = std::max(gop, t.syncSamples[i] - t.syncSamples[i - 1]);
    }
    // With fewer than two listed sync samples, the whole placed track counts as one GOP.
    ref->gopFrames = t.syncSamples.size() >= 2 ? gop : uint32_t(t.sizes.size());
}

uint64_t trackBytes(const uint8_t *f, uint64_t fileSize, const std::vector<Box> &stbl)
{
    uint64_t total = 0;
    // Counts only the samples that readSampleTable could place, summed in 64 bits.
    for (uint32_t s : readSampleTable(f, fileSize, stbl).sizes)
        total += s;
    return total;
}

// The duration most of the pictures have, from the whole stts: a recorder may give its first
// picture (or its last) a duration of its own, which is no measure of the rate.
uint32_t commonDuration(const uint8_t *f, const Box &stts)
{
    if (stts.end - stts.start < 8)
        return 0;
    std::map<uint32_t, uint64_t> counts;
    const uint32_t n = be32(f + stts.start + 4);
    // Each stts entry is 8 bytes (sample count, then duration). Counts are summed per duration
    // across all entries.
    for (uint32_t i = 0; i < n && stts.start + 16 + 8ull * i <= stts.end; ++i)
        counts[be32(f + stts.start + 12 + 8 * i)] += be32(f + stts.start + 8 + 8 * i);
    uint32_t best = 0;
    uint64_t most = 0;
    for (const auto &c : counts) {
        // Zero durations are ignored. The map iterates in ascending order and only a strictly
        // larger count replaces the current best, so a tie goes to the shorter duration. For
        // example, (1,1001), (299,1000) and (1,2000) give 1000.
        if (c.first && c.second > most) {
            best = c.first;
            most = c.second;
        }
    }
    return best;
}

// The sound track's edit list: the encoder's priming samples that the presentation skips, and
// an empty stretch before the sound starts, both in the track's timescale. A repaired file
// carries the same, or its sound would start late by the priming.
void readAudioEdit(const uint8_t *f, const std::vector<Box> &trak, uint32_t movieTimescale, Reference *ref)
{
    const std::vector<Box> edts = childrenOf(f, trak, fourcc("edts"));
    const Box *elst = findBox(edts, fourcc("elst"));
    if (!elst || elst->end - elst->start < 8)
        return;
    const uint8_t *e = f + elst->start;
    const bool wide = e[0] == 1;
    // A version 1 entry has a 64-bit duration and media time plus the rate (20 bytes); a version 0
    // entry has 32-bit fields (12 bytes).
    const uint64_t entrySize = wide ? 20 : 12;
    const uint32_t n = be32(e + 4);
    uint64_t empty = 0;
    for (uint32_t i = 0; i < n && 8 + entrySize * (i + 1) <= elst->end - elst->start; ++i) {
        const uint8_t *x = e + 8 + entrySize * i;
        const uint64_t duration = wide ? be64(x) : be32(x);
        const int64_t mediaTime = wide ? int64_t(be64(x + 8)) : int64_t(int32_t(be32(x + 4)));
        // A media time of -1 marks an empty edit. Its duration, in the movie timescale, adds to
        // the delay before the sound starts.
        if (mediaTime == -1) {
            empty += duration;
            continue;
        }
        // Only the first non-empty edit is used. A negative media time becomes 0 and a large one
        // is clamped to UINT32_MAX.
        ref->audioEdit = true;
        ref->audioEditSkip = uint32_t(std::min<int64_t>(std::max<int64_t>(mediaTime, 0), UINT32_MAX));
        // Converts the empty stretch from the movie timescale to the sound's timescale; for
        // example, 500 ticks at 1000 with a sound timescale of 48000 give 24000. This relies on
        // audioTimescale being set before the call.
        ref->audioEditDelay =
            movieTimescale && ref->audioTimescale
                ? uint32_t(std::min<uint64_t>(empty * ref->audioTimescale / movieTimescale, UINT32_MAX))
                : 0;
        return;
    }
}

std::string hex(const Bytes &b)
{
    // Writes two lowercase digits per byte; an empty input gives an empty string.
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

bool unhex(const std::string &s, Bytes *out)
{
    // Odd lengths are rejected. `out` is cleared first, so after a failure it may hold the bytes
    // decoded so far.
    if (s.size() % 2)
        return false;
    out->clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        unsigned v;
        if (sscanf(s.c_str() + i, "%2x", &v) != 1)
            return false;
        out->push_back(uint8_t(v));
    }
    return true;
}

} // namespace

MappedFile::~MappedFile()
{
    // Unmaps only after a successful open, which sets both fields.
    if (data_ && size_)
        munmap(const_cast<uint8_t *>(data_), size_);
}

bool MappedFile::open(const std::string &path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // Empty and non-regular files are refused before mmap is called.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        close(fd);
        return false;
    }
    void *m = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    // The descriptor can be closed at once because the mapping stays valid without it; the data
    // lasts as long as the object.
    close(fd);
    if (m == MAP_FAILED)
        return false;
    // madvise is only a hint, and its result is ignored.
    madvise(m, size_t(st.st_size), MADV_SEQUENTIAL);
    data_ = static_cast<const uint8_t *>(m);
    size_ = uint64_t(st.st_size);
    return true;
}

std::vector<Box> childBoxes(const uint8_t *f, uint64_t begin, uint64_t end)
{
    std::vector<Box> out;
    uint64_t p = begin;
    // Each box header is a 32-bit size and a type. A size of 1 means a 64-bit size follows; a size
    // of 0 means the box runs to `end`.
    while (end - p >= 8 && p < end) {
        uint64_t size = be32(f + p);
        uint32_t type = be32(f + p + 4);
        uint64_t header = 8;
        if (size == 1) {
            if (end - p < 16)
                break;
            size = be64(f + p + 8);
            header = 16;
        }
        Box b;
        b.type = type;
        b.start = p + header;
        // A box that claims to run past `end` is clamped to `end` and marked truncated. A size-0
        // box also reaches `end` but is not marked. Either way the scan stops.
        if (size == 0 || size > end - p) {
            b.end = end;
            b.truncated = size != 0;
            if (size == 0 && type == 0)
                break; // zeroed space, not a box
            out.push_back(b);
            break;
        }
        // A size smaller than its own header would never move p forward, so the scan stops there.
        if (size < header)
            break;
        // For example, a size of 16 at p=100 gives start 108 and end 116.
        b.end = p + size;
        out.push_back(b);
        p += size;
    }
    return out;
}

bool Reference::analyse(const MappedFile &file, std::string *error)
{
    const uint8_t *f = file.data();
    std::vector<Box> top = childBoxes(f, 0, file.size());
    std::vector<Box> moov = childrenOf(f, top, fourcc("moov"));
    if (moov.empty()) {
        *error = "no moov box";
        return false;
    }
    uint32_t movieTimescale = 0;
    // mvhd's timescale is at offset 20 in version 1, because of its 64-bit times, and at offset 12
    // in version 0.
    if (const Box *mvhd = findBox(moov, fourcc("mvhd"))) {
        const uint8_t *mv = f + mvhd->start;
        const uint64_t n = mvhd->end - mvhd->start;
        if (n >= 24)
            movieTimescale = mv[0] == 1 ? be32(mv + 20) : be32(mv + 12);
    }
    bool haveVideo = false, haveAudio = false;
    for (const Box &trak : moov) {
        if (trak.type != fourcc("trak"))
            continue;
        std::vector<Box> tk = childBoxes(f, trak.start, trak.end);
        std::vector<Box> mdia = childrenOf(f, tk, fourcc("mdia"));
        const Box *hdlr = findBox(mdia, fourcc("hdlr"));
        const Box *mdhd = findBox(mdia, fourcc("mdhd"));
        if (!hdlr || !mdhd || hdlr->end - hdlr->start < 12 || mdhd->end - mdhd->start < 24)
            continue;
        // The handler type follows version/flags and a pre_defined word, at offset 8.
        uint32_t handler = be32(f + hdlr->start + 8);
        const uint8_t *md = f + mdhd->start;
        uint32_t timescale = md[0] == 1 ? (mdhd->end - mdhd->start >= 24 ? be32(md + 20) : 0) : be32(md + 12);
        std::vector<Box> stbl = childrenOf(f, childrenOf(f, mdia, fourcc("minf")), fourcc("stbl"));
        const Box *stsd = findBox(stbl, fourcc("stsd"));
        if (!stsd || stsd->end - stsd->start < 8)
            continue;
        // Skips stsd's version/flags and entry count. Only the first sample description is used.
        std::vector<Box> entries = childBoxes(f, stsd->start + 8, stsd->end);
        if (entries.empty())
            continue;
        const Box &entry = entries.front();
        if (handler == fourcc("vide") && !haveVideo && (entry.type == fourcc("avc1") || entry.type == fourcc("avc3"))) {
            // A visual sample entry has 78 bytes of fixed fields before its child boxes.
            if (entry.end - entry.start < 78)
                continue;
            std::vector<Box> inner = childBoxes(f, entry.start + 78, entry.end);
            const Box *avcC = findBox(inner, fourcc("avcC"));
            if (!avcC || !parseAvcC(f + avcC->start, f + avcC->end, this))
                continue;
            haveVideo = true;
            videoTimescale = timescale;
            const Box *stts = findBox(stbl, fourcc("stts"));
            if (stts && stts->end - stts->start >= 8 && timescale) {
                uint32_t n = be32(f + stts->start + 4);
                uint64_t samples = 0, ticks = 0;
                for (uint32_t i = 0; i < n && stts->start + 16 + 8ull * i <= stts->end; ++i) {
                    uint32_t count = be32(f + stts->start + 8 + 8 * i);
                    samples += count;
                    ticks += uint64_t(count) * be32(f + stts->start + 12 + 8 * i);
                }
                if (ticks)
                    fps = double(samples) * timescale / double(ticks);
                videoTicks = ticks;
                frameTicks = commonDuration(f, *stts);
            }
            // This must run after parseAvcC, because it walks NAL units by nalLengthSize.
            learnSamples(f, file.size(), readSampleTable(f, file.size(), stbl), this);
        } else if (handler == fourcc("soun") && !haveAudio && entry.type == fourcc("mp4a")) {
            // An audio sample entry (version 0) has 28 bytes of fixed fields before its child
            // boxes.
            if (entry.end - entry.start < 28)
                continue;
            std::vector<Box> inner = childBoxes(f, entry.start + 28, entry.end);
            const Box *esds = findBox(inner, fourcc("esds"));
            if (!esds)
                continue;
            audioConfig = parseEsds(f + esds->start, f + esds->end);
            // A config shorter than 2 bytes does not count as audio, so a later mp4a track may
            // still replace these fields.
            haveAudio = audioConfig.size() >= 2;
            audioTimescale = timescale;
            audioBytes = trackBytes(f, file.size(), stbl);
            // Called after audioTimescale is set, which readAudioEdit needs for its conversion.
            readAudioEdit(f, tk, movieTimescale, this);
        }
    }
    // Sound is optional; only a usable H.264 track is required.
    if (!haveVideo) {
        *error = "no H.264 track with avcC";
        return false;
    }
    return true;
}

bool Reference::save(const std::string &path) const
{
    std::ofstream out(path, std::ios::trunc);
    // Writes one key=value pair per line. Each SPS and each PPS gets its own line, in order, so
    // load rebuilds the lists unchanged.
    out << "nal_length_size=" << nalLengthSize << "\n";
    for (const Bytes &s : sps)
        out << "sps=" << hex(s) << "\n";
    for (const Bytes &p : pps)
        out << "pps=" << hex(p) << "\n";
    out << "audio_config=" << hex(audioConfig) << "\n";
    out << "video_timescale=" << videoTimescale << "\n";
    out << "audio_timescale=" << audioTimescale << "\n";
    out << "fps=" << fps << "\n";
    out << "frame_ticks=" << frameTicks << "\n";
    out << "max_sample=" << maxSample << "\n";
    out << "video_bytes=" << videoBytes << "\n";
    out << "video_ticks=" << videoTicks << "\n";
    out << "audio_bytes=" << audioBytes << "\n";
    out << "gop_frames=" << gopFrames << "\n";
    out << "max_slices=" << maxSlices << "\n";
    out << "slice_kinds=" << sliceKinds[0] << "," << sliceKinds[1] << "\n";
    out << "audio_edit=" << (audioEdit ? 1 : 0) << "\n";
    out << "audio_edit_skip=" << audioEditSkip << "\n";
    out << "audio_edit_delay=" << audioEditDelay << "\n";
    out << "host_fps=" << hostFps << "\n";
    out.flush();
    // A failure to open the file also shows up here as false.
    return bool(out);
}

bool Reference::load(const std::string &path, std::string *error)
{
    std::ifstream in(path);
    if (!in) {
        *error = "no analysis in the working directory (run --analyze first)";
        return false;
    }
    *this = Reference();
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        // Lines without '=' and unknown keys are ignored. Repeated sps and pps keys append, while
        // any other repeated key keeps its last value.
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        Bytes b;
        if (key == "nal_length_size")
            nalLengthSize = atoi(value.c_str());
        else if (key == "sps" && unhex(value, &b))
            sps.push_back(b);
        else if (key == "pps" && unhex(value, &b))
            pps.push_back(b);
        else if (key == "audio_config")
            unhex(value, &audioConfig);
        else if (key == "video_timescale")
            videoTimescale = uint32_t(strtoul(value.c_str(), nullptr, 10));
        else if (key == "audio_timescale")
            audioTimescale = uint32_t(strtoul(value.c_str(), nullptr, 10));
        else if (key == "fps")
            fps = strtod(value.c_str(), nullptr);
        else if (key == "frame_ticks")
            frameTicks = uint32_t(strtoul(value.c_str(), nullptr, 10));
        else if (key == "max_sample")
            maxSample = strtoull(value.c_str(), nullptr, 10);
        else if (key == "video_bytes")
            videoBytes = strtoull(value.c_str(), nullptr, 10);
        else if (key == "video_ticks")
            videoTicks = strtoull(value.c_str(), nullptr, 10);
        else if (key == "audio_bytes")
            audioBytes = strtoull(value.c_str(), nullptr, 10);
        else if (key == "gop_frames")
            gopFrames = uint32_t(strtoul(value.c_str(), nullptr, 10));
        else if (key == "max_slices")
            maxSlices = atoi(value.c_str());
        else if (key == "audio_edit")
            audioEdit = atoi(value.c_str()) != 0;
        else if (key == "audio_edit_skip")
            audioEditSkip = uint32_t(strtoul(value.c_str(), nullptr, 10));
        else if (key == "audio_edit_delay")
            audioEditDelay = uint32_t(strtoul(value.c_str(), nullptr, 10));
        else if (key == "host_fps")
            hostFps = atoi(value.c_str());
        else if (key == "slice_kinds")
            sscanf(value.c_str(), "%llu,%llu", reinterpret_cast<unsigned long long *>(&sliceKinds[0]),
                   reinterpret_cast<unsigned long long *>(&sliceKinds[1]));
    }
    // Accepts the same NAL length sizes that parseAvcC accepts.
    if (sps.empty() || pps.empty() || (nalLengthSize != 1 && nalLengthSize != 2 && nalLengthSize != 4)) {
        *error = "the analysis file is incomplete";
        return false;
    }
    return true;
}

} // namespace tmpfix
