#include "tool/extractor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "avlib.h"
#include "h264nal.h"
#include "tool/mp4writer.h"

namespace tmpfix {

namespace {

// The AudioSpecificConfig the delimiting decoders are opened with. A mono or stereo AAC-LC
// set-up is described by a program config element instead of its channel configuration
// number: with a number, the decoder takes the first element of every frame it is shown for a
// hint of the layout (a stereo stream may carry a single channel element and the reverse) and
// rebuilds its channel state for it, half a megabyte zeroed and again when the frame turns out
// not to be audio. The walk shows it such bytes after every audio run (a NAL length begins with
// zero bits, which read as a single channel element), and the rebuilding cost more than the
// decoding. With a program config element the elements are mapped by their tags alone.
// The frames parse the same either way, so their lengths do too.
Bytes delimitingConfig(const Bytes &config)
{
    // The plain set-up takes the first two bytes; what follows (a signal that there is no SBR,
    // say) is kept after the program config element.
    if (config.size() < 2)
        return config;
    const unsigned objectType = config[0] >> 3;
    const unsigned freqIndex = (config[0] & 7) << 1 | config[1] >> 7;
    const unsigned channels = (config[1] >> 3) & 0xf;
    const unsigned gaFlags = config[1] & 7; // frameLengthFlag, dependsOnCoreCoder, extensionFlag
    // Only the plain set-up: AAC-LC, a rate from the table, no core coder, no extension.
    if (objectType != 2 || freqIndex >= 13 || (channels != 1 && channels != 2) || (gaFlags & 3))
        return config;
    Bytes out;
    uint64_t bits = 0;
    int count = 0;
    auto put = [&](unsigned value, int n) {
        bits = bits << n | value;
        count += n;
        while (count >= 8) {
            out.push_back(uint8_t(bits >> (count - 8)));
            count -= 8;
        }
    };
    put(objectType, 5);
    put(freqIndex, 4);
    put(0, 4); // channel configuration 0: see the program config element
    put(gaFlags, 3);
    put(0, 4);              // element_instance_tag
    put(objectType - 1, 2); // object_type
    put(freqIndex, 4);
    put(1, 4);                 // one front element
    put(0, 4 + 4 + 2 + 3 + 4); // no side, back, LFE, data or coupling elements
    put(0, 3);                 // no mixdowns
    put(channels == 2, 1);     // the front element: a pair or a single channel, tag 0
    put(0, 4);
    put(0, (8 - count % 8) % 8); // byte alignment
    put(0, 8);                   // no comment
    out.insert(out.end(), config.begin() + 2, config.end());
    return out;
}

// Raw AAC frames carry no length. The decoder finds each frame's end while it decodes a run of
// them sent as one packet: every frame it returns reports in pkt_size the bytes of the packet
// that were left when that frame began, so consecutive values give the frame lengths.
class AacSplitter {
public:
    bool open(const Bytes &original)
    {
        const AVCodec *codec = av().avcodec_find_decoder(AV_CODEC_ID_AAC);
        if (!codec || original.size() < 2)
            return false;
        const Bytes config = delimitingConfig(original);
        ctx_ = av().avcodec_alloc_context3(codec);
        frame_ = av().av_frame_alloc();
        packet_ = av().av_packet_alloc();
        if (!ctx_ || !frame_ || !packet_)
            return false;
        ctx_->extradata = static_cast<uint8_t *>(av().av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!ctx_->extradata)
            return false;
        memcpy(ctx_->extradata, config.data(), config.size());
        ctx_->extradata_size = int(config.size());
        return av().avcodec_open2(ctx_, codec, nullptr) == 0;
    }
    ~AacSplitter()
    {
        av().avcodec_free_context(&ctx_);
        av().av_frame_free(&frame_);
        av().av_packet_free(&packet_);
    }

    // Sends [p, p + n) as one packet. The bytes are copied (with the decoder's padding).
    bool send(const uint8_t *p, size_t n)
    {
        av().avcodec_flush_buffers(ctx_);
        av().av_packet_unref(packet_);
        if (av().av_new_packet(packet_, int(n)) < 0)
            return false;
        memcpy(packet_->data, p, n);
        return av().avcodec_send_packet(ctx_, packet_) == 0;
    }
    // The bytes left before the next frame's start, 0 when the packet is used up (clean end),
    // -1 on a decoding error.
    int next()
    {
        int rc = av().avcodec_receive_frame(ctx_, frame_);
        if (rc == AVERROR(EAGAIN))
            return 0;
        if (rc < 0)
            return -1;
        int left = frame_->pkt_size;
        av().av_frame_unref(frame_);
        return left > 0 ? left : -1;
    }

private:
    AVCodecContext *ctx_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *packet_ = nullptr;
};

// The longest raw AAC frame: 6144 bits per channel.
size_t maxAacFrame(const Bytes &config)
{
    int channels = config.size() >= 2 ? (config[1] >> 3) & 0xf : 2;
    return 768 * size_t(std::max(channels, 2)) + 64;
}

// The damaged file read through a bounded window rather than mapped whole: a recording of
// gigabytes costs a few megabytes of memory. Positions are those of the file.
class Window {
public:
    ~Window()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool open(const std::string &path)
    {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        size_ = uint64_t(st.st_size);
        posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
        return true;
    }
    uint64_t size() const { return size_; }
    // Reads n bytes at pos outside the window (box headers).
    bool readAt(uint64_t pos, void *out, size_t n) const
    {
        return pos <= size_ && n <= size_ - pos && pread(fd_, out, n, off_t(pos)) == ssize_t(n);
    }
    // Makes [pos, min(pos + reach, limit)) available; the bytes before pos may go.
    bool ensure(uint64_t pos, uint64_t reach, uint64_t limit)
    {
        const uint64_t want = std::min(limit, pos + reach);
        if (pos >= start_ && want <= start_ + len_)
            return true;
        if (!buf_) {
            // One buffer for the whole walk. What is still ahead when it is full (up to a
            // reach) is moved to its front: room well beyond the reach keeps that a small
            // share of what is read.
            capacity_ = std::max<uint64_t>(2 * reach, reach + (24u << 20)) + kBacklog;
            buf_.reset(new (std::nothrow) uint8_t[capacity_]);
            if (!buf_)
                return false;
        }
        if (pos < start_ || pos > start_ + len_) {
            start_ = pos;
            len_ = 0;
        }
        // The window grows a piece at a time, a little past what is wanted: reads of a
        // megabyte cost the kernel a fraction of what filling the whole buffer at once does,
        // and the bytes are still in the cache when the walk gets to them.
        const uint64_t target = std::min(limit, want + kPiece);
        if (target - start_ > capacity_) {
            // A little of what lies behind pos stays: the walk looks back for the audio before
            // a picture it found after damaged bytes.
            const uint64_t from = pos - std::min<uint64_t>(pos - start_, kBacklog);
            const uint64_t keep = start_ + len_ - from;
            memmove(buf_.get(), buf_.get() + (from - start_), size_t(keep));
            start_ = from;
            len_ = keep;
        }
        while (start_ + len_ < target) {
            const size_t piece = size_t(std::min<uint64_t>(kPiece, target - (start_ + len_)));
            const ssize_t n = pread(fd_, buf_.get() + len_, piece, off_t(start_ + len_));
            if (n <= 0)
                return false;
            len_ += uint64_t(n);
        }
        return true;
    }
    const uint8_t *base() const { return buf_.get(); }
    uint64_t start() const { return start_; }
    uint64_t end() const { return start_ + len_; }

private:
    static constexpr uint64_t kPiece = 1u << 20;
    static constexpr uint64_t kBacklog = 128u << 10;

    int fd_ = -1;
    uint64_t size_ = 0;
    uint64_t start_ = 0;
    uint64_t len_ = 0;
    uint64_t capacity_ = 0;
    std::unique_ptr<uint8_t[]> buf_;
};

// The mdat of the damaged file: its payload range. A size of 0 or one past the end runs to the
// end of the file (a recorder that died before it could write the size).
bool findMdat(const Window &file, uint64_t *begin, uint64_t *end)
{
    uint64_t p = 0;
    const uint64_t size = file.size();
    while (size - p >= 8) {
        uint8_t h[16];
        if (!file.readAt(p, h, 8))
            return false;
        uint64_t boxSize = readLength(h, 4);
        const uint32_t type = uint32_t(readLength(h + 4, 4));
        uint64_t header = 8;
        if (boxSize == 1) {
            if (size - p < 16 || !file.readAt(p + 8, h + 8, 8))
                return false;
            boxSize = readLength(h + 8, 8);
            header = 16;
        }
        if (type == fourcc("mdat")) {
            *begin = p + header;
            *end = boxSize == 0 || boxSize > size - p || boxSize < header ? size : p + boxSize;
            return boxSize == 0 || boxSize > size - p || boxSize >= header;
        }
        if (boxSize == 0 || boxSize < header || boxSize > size - p)
            return false;
        p += boxSize;
    }
    return false;
}

// Collects the sample table as the walk finds it: where each picture and audio frame lies in
// the recording, nothing of their bytes. A picture is shown at the place its picture order
// count gives it within its GOP, so that a stream with B-frames keeps its presentation times,
// and the pictures kept of a GOP cut short keep theirs however many of the pictures shown
// between them were lost.
class TableWriter {
public:
    explicit TableWriter(const Reference &ref) : ref_(ref) {}

    // A picture in decoding order; key for an IDR picture, which starts a new GOP.
    void add(uint64_t offset, uint64_t size, int64_t poc, bool key)
    {
        MovieTable::Picture p;
        p.offset = offset;
        p.size = uint32_t(size);
        p.key = key;
        pictures_.push_back(p);
        pocs_.push_back(poc);
    }
    // One raw AAC frame, the next in time.
    void addAudio(uint64_t offset, uint64_t size)
    {
        MovieTable::AudioFrame f;
        f.offset = offset;
        f.size = uint32_t(size);
        audio_.push_back(f);
    }
    // The parameter sets the recording carries: the first it shows describe its first pictures.
    void setParamSets(const std::vector<Bytes> &sps, const std::vector<Bytes> &pps)
    {
        if (sps_.empty() || pps_.empty()) {
            sps_ = sps;
            pps_ = pps;
        }
    }
    MovieTable finish()
    {
        placePictures();
        MovieTable t = movieSetup(ref_, sps_, pps_);
        t.pictures = std::move(pictures_);
        // Audio frames without a track set-up to put them in are not kept (the reference has
        // no audio the recording's could be described by).
        if (t.audioTimescale)
            t.audio = std::move(audio_);
        return t;
    }
    uint64_t pictures() const { return pictures_.size(); }

private:
    // The GOPs: from each key picture (and from the first picture) to the next.
    template <typename F>
    void forEachGop(F f) const
    {
        size_t first = 0;
        for (size_t i = 1; i <= pictures_.size(); ++i) {
            if (i == pictures_.size() || pictures_[i].key) {
                f(first, i);
                first = i;
            }
        }
    }

    // Places each picture at its picture order count: the count's step from one picture to the
    // next (2 for frames, as encoders count) is the largest that divides every distance
    // between two counts of a GOP in the whole recording, so that a GOP that lost pictures at
    // the cut still places the rest at their own slots. A GOP's last picture in decoding order
    // lasts until the next GOP's first slot: the slots of pictures lost from it stay empty.
    void placePictures()
    {
        int64_t step = 0;
        forEachGop([&](size_t first, size_t end) {
            const int64_t low = *std::min_element(pocs_.begin() + long(first), pocs_.begin() + long(end));
            for (size_t i = first; i < end; ++i)
                step = std::gcd(step, pocs_[i] - low);
        });
        if (step <= 0)
            step = 1;
        forEachGop([&](size_t first, size_t end) {
            const int64_t low = *std::min_element(pocs_.begin() + long(first), pocs_.begin() + long(end));
            int64_t slots = int64_t(end - first);
            for (size_t i = first; i < end; ++i) {
                const int64_t slot = (pocs_[i] - low) / step;
                // A count far beyond the GOP's pictures is no place to leave empty slots for.
                const int64_t bounded = std::min<int64_t>(slot, int64_t(end - first) + kMaxLostSlots);
                pictures_[i].order = int32_t(bounded - int64_t(i - first));
                slots = std::max(slots, bounded + 1);
            }
            pictures_[end - 1].span = uint32_t(1 + slots - int64_t(end - first));
        });
        // Two pictures may not share a slot (counts that repeat, or a bound reached): those
        // keep their decoding order one slot apart, as the table's ranks.
        forEachGop([&](size_t first, size_t end) {
            std::vector<int64_t> shown;
            for (size_t i = first; i < end; ++i)
                shown.push_back(int64_t(i - first) + pictures_[i].order);
            std::vector<int64_t> sorted = shown;
            std::sort(sorted.begin(), sorted.end());
            if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end())
                return;
            std::vector<size_t> rank(end - first);
            for (size_t k = 0; k < rank.size(); ++k)
                rank[k] = k;
            std::stable_sort(rank.begin(), rank.end(),
                             [&](size_t a, size_t b) { return pocs_[first + a] < pocs_[first + b]; });
            for (size_t k = 0; k < rank.size(); ++k)
                pictures_[first + rank[k]].order = int32_t(int64_t(k) - int64_t(rank[k]));
            pictures_[end - 1].span = 1;
        });
    }

    // The most picture slots a GOP may leave empty at its end: a few GOPs' worth of lost
    // pictures at most; a count beyond is not one an encoder wrote.
    static constexpr int64_t kMaxLostSlots = 256;

    const Reference &ref_;
    std::vector<Bytes> sps_, pps_;
    std::vector<MovieTable::Picture> pictures_;
    std::vector<MovieTable::AudioFrame> audio_;
    std::vector<int64_t> pocs_; // the picture order count of each picture
};

// The picture order count of each picture in decoding order (type 0 counts; for the other
// types decoding order is display order, as the encoders that use them make it).
class PocCounter {
public:
    int64_t next(const SliceHeader &s, const ParamSets &params)
    {
        const SpsInfo *sps = nullptr;
        const auto pps = params.pps.find(s.ppsId);
        if (pps != params.pps.end()) {
            const auto it = params.sps.find(pps->second.spsId);
            if (it != params.sps.end())
                sps = &it->second;
        }
        if (s.idr) {
            prevMsb_ = prevLsb_ = 0;
            index_ = 0;
        }
        ++index_;
        if (!sps || !s.hasPocLsb)
            return 2 * index_;
        const int64_t maxLsb = int64_t(1) << sps->log2MaxPocLsb;
        const int64_t lsb = s.pocLsb;
        int64_t msb = prevMsb_;
        if (lsb < prevLsb_ && prevLsb_ - lsb >= maxLsb / 2)
            msb = prevMsb_ + maxLsb;
        else if (lsb > prevLsb_ && lsb - prevLsb_ > maxLsb / 2)
            msb = prevMsb_ - maxLsb;
        if (s.refIdc) {
            prevMsb_ = msb;
            prevLsb_ = lsb;
        }
        return msb + lsb;
    }

private:
    int64_t prevMsb_ = 0, prevLsb_ = 0, index_ = 0;
};

SampleFinder::Limits limitsFor(const Reference &ref)
{
    SampleFinder::Limits l;
    l.nalLengthSize = ref.nalLengthSize;
    // A picture is bounded by the recording's bit rate: several times the reference's largest
    // one, two seconds of its stream, or what its level lets a decoder buffer, whichever is
    // more (a still reference next to a busy recording), within sane absolute bounds.
    // The analysis file's values are read back from disk: each product below is taken in a
    // width (or clamped to a range) where a garbled value cannot wrap it.
    const uint64_t ceiling = 64u << 20;
    uint64_t perSecond = 0;
    if (ref.videoTicks && ref.videoTimescale)
        perSecond =
            uint64_t(std::min(double(ref.videoBytes) * ref.videoTimescale / double(ref.videoTicks), double(ceiling)));
    uint64_t bound = std::max<uint64_t>(8 * std::min<uint64_t>(ref.maxSample, ceiling), 2 * perSecond);
    SpsInfo sps;
    if (!ref.sps.empty() && parseSps(ref.sps.front().data(), ref.sps.front().size(), &sps))
        bound = std::max(bound, levelPictureBound(sps));
    l.maxSample = std::min<uint64_t>(std::max<uint64_t>(bound, 64u << 10), ceiling);
    if (!ref.maxSample)
        l.maxSample = ceiling;
    // A slice holds at least one macroblock: no picture has more slices than the largest
    // picture a level allows has macroblocks.
    const int64_t mostSlices = 139264;
    l.maxSlices =
        ref.maxSlices > 0 ? int(std::min<int64_t>(std::max<int64_t>(4 * int64_t(ref.maxSlices), 8), mostSlices)) : 256;
    l.sliceKinds[0] = ref.sliceKinds[0];
    l.sliceKinds[1] = ref.sliceKinds[1];
    return l;
}

ParamSets paramsOf(const Reference &ref)
{
    ParamSets p;
    for (const Bytes &s : ref.sps)
        p.add(s.data(), s.size());
    for (const Bytes &s : ref.pps) {
        if (!p.add(s.data(), s.size())) {
            // A PPS whose id is all the walk can read still names the slices' set.
            PpsInfo info;
            unsigned id = 0;
            int zeros = 0, bitIndex = 8;
            auto bit = [&](unsigned *b) {
                if (size_t(bitIndex / 8) >= s.size())
                    return false;
                *b = (s[bitIndex / 8] >> (7 - bitIndex % 8)) & 1;
                ++bitIndex;
                return true;
            };
            unsigned b = 0;
            while (bit(&b) && !b && zeros < 31)
                ++zeros;
            for (int i = 0; i < zeros && bit(&b); ++i)
                id = id << 1 | b;
            info.id = (1u << zeros) - 1 + id;
            info.spsId = 32; // no such SPS: slices are judged by the PPS alone
            p.pps[info.id] = info;
        }
    }
    return p;
}

// AAC frames start with a syntax element the channel configuration allows: a single or
// channel-pair element (an LFE among more channels), or a data, fill or program-config element.
// A channel element of a recording's stream carries instance tag 0 and its ics_info's reserved
// bit 0: with the element id, what a raw frame has in place of an ADTS header's sync word.
bool aacFrameMayStart(const uint8_t *p, uint64_t avail, unsigned channels)
{
    if (avail < 3)
        return false;
    const unsigned id = p[0] >> 5;
    const unsigned tag = (p[0] >> 1) & 0xf;
    auto bitAt = [p](unsigned i) { return (p[i / 8] >> (7 - i % 8)) & 1; };
    switch (id) {
    case 0: // SCE: tag, global_gain (8 bits), then ics_info's reserved bit
    case 3: // LFE: the same layout
        return (id == 0 ? channels != 2 : channels > 2) && tag == 0 && bitAt(15) == 0;
    case 1: // CPE: tag, common_window, then ics_info (or global_gain first without it)
        return channels != 1 && tag == 0 && bitAt(bitAt(7) ? 8 : 16) == 0;
    case 4: // DSE
    case 5: // PCE
    case 6: // FIL
        return true;
    default:
        return false;
    }
}

class Walker {
public:
    Walker(const Reference &ref, Window *file, uint64_t begin, uint64_t end, TableWriter *out, FILE *progress)
        : ref_(ref), file_(file), begin_(begin), end_(end), out_(out), progress_(progress),
          finder_(limitsFor(ref), paramsOf(ref)), maxFrame_(maxAacFrame(ref.audioConfig))
    {
        haveAudio_ = splitter_.open(ref.audioConfig) && probe_.open(ref.audioConfig);
        channels_ = ref.audioConfig.size() >= 2 ? (ref.audioConfig[1] >> 3) & 0xf : 2;
        // Everything one step of the walk may look at from its position: a picture and the
        // start of the next, or an audio window and the pictures around it.
        reach_ = 2 * finder_.limits().maxSample + kAudioWindow + 4 * maxFrame_ + 4096;
        // The work is bounded by the bytes walked: a few dozen unit checks per byte at most,
        // whatever the bytes are (a damaged stretch costs most: every position is tried).
        // Real recordings need a small fraction of it.
        budget_ = 64 * (end_ - begin_) + (1u << 20);
    }

    void run(ExtractResult *res)
    {
        uint64_t p = begin_;
        uint64_t coveredTo = begin_;
        while (p < end_) {
            if (!file_->ensure(p, reach_, end_)) {
                res->error = "cannot read the damaged file";
                return;
            }
            if (cost_ > budget_) {
                res->error = "the data does not look like a recording (the walk gave up)";
                return;
            }
            report(p);
            SampleFinder::Result v = classify(p);
            // A picture cut off by the end of the data ends the walk; among damaged bytes, a
            // length read from them that runs past the end tells nothing, and the walk goes on
            // looking.
            if (v.kind == SampleFinder::Incomplete && !doubt_)
                break;
            if (v.kind == SampleFinder::Sample) {
                if (doubt_) {
                    // Back in step after bytes that fit nothing. The audio just before this
                    // picture was not looked for on the way (that would have tried the decoder
                    // at every position of the damage): it is found now, back from the picture.
                    const uint64_t audioFrom = audioBefore(coveredTo, p, res);
                    // When the picture continues the stream's frame numbers, no picture the
                    // others refer to lies in the damage: it held none of the recording (bytes
                    // written into the file, not over it), and does not count as lost.
                    if (continuesStream(v.first))
                        res->skipped += audioFrom - coveredTo;
                    else
                        res->uncovered += audioFrom - coveredTo;
                    coveredTo = p;
                }
                if (!writeSample(p, v)) {
                    res->error = "cannot write the video stream";
                    return;
                }
                ++res->videoSamples;
                doubt_ = false;
                res->uncovered += p - coveredTo;
                p += v.length;
                coveredTo = p;
                continue;
            }
            if (doubt_) {
                // Looking for the next picture only: the cheap test of its first unit passes
                // few positions of bytes that are no recording.
                ++p;
                continue;
            }
            uint64_t used = haveAudio_ ? audioRun(p, res) : 0;
            if (used) {
                res->uncovered += p - coveredTo;
                p += used;
                coveredTo = p;
                continue;
            }
            // Where the last unit ended, a frame whose end the decoder could not tell from the
            // start of the next one (damage follows it): it is whole when the decoder takes
            // exactly its bytes.
            const uint64_t frame = p == coveredTo && haveAudio_ ? frameLengthAt(p) : 0;
            if (frame) {
                writeFrame(p, p + frame, res);
                p += frame;
                coveredTo = p;
                continue;
            }
            // Neither a picture nor audio: move on by one byte. A jump could pass over
            // pictures; the walk looks at every position until a picture fits again, then for
            // the audio before it.
            doubt_ = true;
            ++p;
        }
        res->uncovered += end_ - std::min(end_, coveredTo);
        report(end_);
    }

private:
    static constexpr uint64_t kAudioWindow = 64 * 1024;

    const uint8_t *at(uint64_t q) const { return file_->base() + (q - file_->start()); }
    uint64_t limit() const { return std::min(end_, file_->end()); }

    SampleFinder::Result sampleAt(uint64_t q)
    {
        const uint64_t s = file_->start();
        if (q >= limit())
            return SampleFinder::Result();
        return finder_.sampleAt(file_->base(), q - s, limit() - s, &cost_);
    }

    // Whether a picture starts at q. A NAL length read from audio bytes can look sound; a real
    // sample is followed by the end of the data, another picture or an AAC frame, which such a
    // false one almost never is. Likewise a cut-off picture at the end of the data is told from
    // an AAC frame whose first bytes happen to look like a slice with a length past the end.
    SampleFinder::Result classify(uint64_t q)
    {
        ++cost_;
        SampleFinder::Result r = sampleAt(q);
        if (r.kind == SampleFinder::Incomplete && audioFrameAt(q))
            r.kind = SampleFinder::NotVideo;
        if (r.kind != SampleFinder::Sample)
            return r;
        // A picture whose frame_num continues the stream's is one, whatever follows it (the
        // damage that follows the last good picture, for one). Not among damaged bytes, though:
        // there a frame_num read from other bytes continues the stream now and then, and only
        // what follows tells.
        if (!doubt_ && continuesStream(r.first))
            return r;
        const uint64_t after = q + r.length;
        if (after == end_ || sampleAt(after).kind != SampleFinder::NotVideo || audioFrameAt(after))
            return r;
        r.kind = SampleFinder::NotVideo;
        return r;
    }

    const SpsInfo *spsOf(const SliceHeader &slice) const
    {
        const ParamSets &params = finder_.params();
        const auto pps = params.pps.find(slice.ppsId);
        if (pps == params.pps.end())
            return nullptr;
        const auto sps = params.sps.find(pps->second.spsId);
        return sps == params.sps.end() ? nullptr : &sps->second;
    }

    // A picture after a reference picture carries the next frame_num (no gaps: encoders that
    // record do not leave them).
    bool continuesStream(const SliceHeader &slice) const
    {
        const SpsInfo *sps = spsOf(slice);
        if (!havePicture_ || !sps || slice.idr)
            return false;
        const unsigned mask = (1u << sps->log2MaxFrameNum) - 1;
        return slice.frameNum == ((prevRefFrameNum_ + 1) & mask);
    }

    void notePicture(const SliceHeader &slice)
    {
        havePicture_ = spsOf(slice) != nullptr;
        if (slice.idr)
            prevRefFrameNum_ = 0;
        else if (slice.refIdc)
            prevRefFrameNum_ = slice.frameNum;
    }

    // Whether the AAC decoder takes the bytes at q for a frame: one frame is enough to tell
    // audio from other bytes.
    bool audioFrameAt(uint64_t q)
    {
        if (!haveAudio_ || q >= limit() || !aacFrameMayStart(at(q), limit() - q, channels_))
            return false;
        // The check after a picture and the audio run that follows ask about the same place.
        if (q == probedAt_)
            return probedResult_;
        const uint64_t n = std::min<uint64_t>(limit() - q, 2 * maxFrame_);
        // Decoding a frame costs about as much as a few hundred unit checks.
        cost_ += 32 + n / 8;
        probedAt_ = q;
        probedResult_ = probe_.send(at(q), n) && probe_.next() == int(n);
        return probedResult_;
    }

    bool writeSample(uint64_t p, const SampleFinder::Result &v)
    {
        const int ls = ref_.nalLengthSize;
        if (v.hasParamSets) {
            // The recording's own parameter sets: they describe its pictures better than the
            // reference's, and from here on judge its slices.
            std::vector<Bytes> sps, pps;
            for (uint64_t q = p; q + ls < p + v.length;) {
                const uint64_t len = readLength(at(q), ls);
                const uint8_t *nal = at(q + ls);
                const int type = SampleFinder::nalType(nal[0]);
                if (type == 7 || type == 8) {
                    (type == 7 ? sps : pps).emplace_back(nal, nal + len);
                    finder_.params().add(nal, len);
                }
                if (type == 1 || type == 5)
                    break;
                q += ls + len;
            }
            if (!sps.empty() && !pps.empty())
                out_->setParamSets(sps, pps);
        }
        const int64_t poc = poc_.next(v.first, finder_.params());
        notePicture(v.first);
        out_->add(p, v.length, poc, v.first.idr);
        return true;
    }

    // The AAC frames that lie back to back up to q, where a picture begins, and after `from`:
    // found from q backwards (each frame the decoder takes whole, ending exactly where the
    // next begins) and written in their order. Returns where the first of them begins (q when
    // there is none). The cost is a frame's length of trials per frame, whatever lies before.
    uint64_t audioBefore(uint64_t from, uint64_t q, ExtractResult *res)
    {
        if (!haveAudio_)
            return q;
        from = std::max(from, file_->start());
        if (q - from > kAudioWindow)
            from = q - kAudioWindow;
        std::vector<uint64_t> starts; // from the last frame back
        uint64_t end = q;
        while (end > from) {
            const uint64_t lo = end - std::min<uint64_t>(end - from, maxFrame_);
            uint64_t found = end;
            for (uint64_t s = lo; s < end && found == end; ++s)
                if (wholeFrame(s, end))
                    found = s;
            if (found == end)
                break;
            starts.push_back(found);
            end = found;
        }
        // In their order: each ends where the one after it begins.
        for (size_t k = starts.size(); k-- > 0;)
            writeFrame(starts[k], k ? starts[k - 1] : q, res);
        return end;
    }

    // The length of the AAC frame at p, found by the decoder taking exactly its bytes; 0 when no
    // frame lies there. A packet shorter than the frame cuts it, one at least as long gives it
    // whole: the shortest that decodes is looked for by halving, then held to taking exactly
    // its bytes.
    uint64_t frameLengthAt(uint64_t p)
    {
        if (!aacFrameMayStart(at(p), limit() - p, channels_))
            return 0;
        auto decodes = [this, p](uint64_t n) {
            cost_ += 32 + n / 8;
            return probe_.send(at(p), size_t(n)) && probe_.next() == int(n);
        };
        uint64_t lo = 3, hi = std::min<uint64_t>(limit() - p, maxFrame_);
        uint64_t length = 0;
        if (hi >= lo && decodes(hi)) {
            while (lo < hi) {
                const uint64_t mid = lo + (hi - lo) / 2;
                if (decodes(mid))
                    hi = mid;
                else
                    lo = mid + 1;
            }
            length = wholeFrame(p, p + lo) ? lo : 0;
        }
        probedAt_ = UINT64_MAX;
        return length;
    }

    // Whether [s, end) is exactly one AAC frame as the decoder reads it. The probe decoder is
    // left holding these bytes, so what it was probing before is no longer known.
    bool wholeFrame(uint64_t s, uint64_t end)
    {
        if (!aacFrameMayStart(at(s), end - s, channels_))
            return false;
        cost_ += 32 + (end - s) / 8;
        probedAt_ = UINT64_MAX;
        return probe_.send(at(s), size_t(end - s)) && probe_.next() == int(end - s) && probe_.next() == 0;
    }

    // AAC frames from p on, up to the first frame boundary where a picture begins. Returns the
    // bytes taken (0 when no frame could be delimited).
    uint64_t audioRun(uint64_t p, ExtractResult *res)
    {
        // In step with the recording the run is decoded straight away (decoding is most of
        // the walk's work); while resynchronising the walk does not get here.
        if (!aacFrameMayStart(at(p), limit() - p, channels_))
            return 0;
        // A window holds more than the audio between two pictures usually is (a muxer
        // interleaves them finely); a longer run takes several windows. It is copied once per
        // run.
        const uint64_t window = std::min<uint64_t>(limit() - p, std::min<uint64_t>(kAudioWindow, 6 * maxFrame_));
        cost_ += 16 + window / 256;
        if (!splitter_.send(at(p), window))
            return 0;
        uint64_t start = p; // start of the frame being delimited
        bool first = true;
        while (true) {
            int left = splitter_.next();
            ++cost_;
            if (left > 0) {
                const uint64_t frameStart = p + window - uint64_t(left);
                if (first) {
                    first = false;
                    if (frameStart != p)
                        return 0;
                    continue;
                }
                if (frameStart <= start || frameStart - start > maxFrame_)
                    return start - p;
                const uint64_t videoAt = pictureBefore(start, frameStart);
                if (videoAt) {
                    if (!writeFrame(start, videoAt, res))
                        return 0;
                    return videoAt - p;
                }
                if (!writeFrame(start, frameStart, res))
                    return 0;
                start = frameStart;
                if (classify(start).kind != SampleFinder::NotVideo)
                    return start - p;
                continue;
            }
            if (first)
                return 0;
            if (left == 0) {
                // The last frame used up the window. Inside the data it may be cut by the
                // window (the next call starts a window at it). At the end of the data it
                // decoded without a complaint, so it is whole: a frame cut by the end of the
                // recording lacks its closing element and fails to decode.
                if (p + window == end_)
                    return lastFrame(p, start, res);
                return start - p;
            }
            // The decoder gave up on what followed the last frame, so that frame's length is
            // unknown: it ends where the next picture begins, inside the window (the decoder
            // read it from there). Without a picture there, the next window starts at it.
            // The picture may be the one the end of the recording cut off: then the frame
            // must decode as one whole frame up to it.
            const uint64_t stop = std::min<uint64_t>(p + window, start + maxFrame_);
            for (uint64_t e = start + 1; e < stop; ++e) {
                const SampleFinder::Kind kind = classify(e).kind;
                if (kind == SampleFinder::Sample
                    || (kind == SampleFinder::Incomplete && limit() == end_ && wholeFrame(start, e))) {
                    if (!writeFrame(start, e, res))
                        return 0;
                    return e - p;
                }
            }
            return limit() == end_ ? lastFrame(p, start, res) : start - p;
        }
    }

    // A picture that begins inside what the decoder took for the frame [start, end); 0 when
    // there is none. The decoder takes zero bytes after a frame for padding, and a NAL length
    // begins with zero bytes, so a picture often begins a little before the reported end.
    uint64_t pictureBefore(uint64_t start, uint64_t end)
    {
        uint64_t z = end;
        while (z > start + 1 && end - z < 8 && *at(z - 1) == 0)
            --z;
        const uint64_t s = file_->start(), lim = limit();
        for (; z < end; ++z)
            if (finder_.mayStartAt(file_->base(), z - s, lim - s) && classify(z).kind != SampleFinder::NotVideo)
                return z;
        return 0;
    }

    // The frame at `start`, the last of the run that began at p, where the data ends within the
    // frame or a little after it (the rest is a frame or a picture the end of the recording cut
    // off). Its end is the shortest length it decodes whole at: the decoder takes bytes after
    // the frame's closing element for padding, and a frame cut short fails. Returns the bytes of
    // the run taken, without the frame when it is cut itself.
    uint64_t lastFrame(uint64_t p, uint64_t start, ExtractResult *res)
    {
        const uint64_t stop = std::min<uint64_t>(end_, start + maxFrame_);
        for (uint64_t e = start + 2; e <= stop; ++e) {
            if (wholeFrame(start, e))
                return writeFrame(start, e, res) ? e - p : 0;
        }
        return start - p;
    }

    bool writeFrame(uint64_t from, uint64_t to, ExtractResult *res)
    {
        out_->addAudio(from, to - from);
        ++res->audioFrames;
        return true;
    }

    // Progress in tenths of a percent of the mdat walked: steady, and never backwards. Every
    // line wakes the repair library, which logs it and reports it to its host: a line is
    // written for each whole percent, and for a tenth only when a fifth of a second has passed
    // since the last line (a long walk still moves in small steps), so that a short walk does
    // not cost its host a thousand reports.
    void report(uint64_t p)
    {
        if (!progress_)
            return;
        const uint64_t span = end_ - begin_;
        const int permille = span ? int((p - begin_) * 1000 / span) : 1000;
        if (permille <= lastPermille_)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (permille / 10 > lastPermille_ / 10 || lastPermille_ < 0 || permille == 1000
            || now - lastReport_ >= std::chrono::milliseconds(200)) {
            lastPermille_ = permille;
            lastReport_ = now;
            if (permille % 10 == 0)
                fprintf(progress_, "progress %d%%\n", permille / 10);
            else
                fprintf(progress_, "progress %d.%d%%\n", permille / 10, permille % 10);
            fflush(progress_);
        }
    }

    const Reference &ref_;
    Window *file_;
    uint64_t begin_, end_;
    TableWriter *out_;
    FILE *progress_;
    SampleFinder finder_;
    PocCounter poc_;
    AacSplitter splitter_;
    AacSplitter probe_; // for the plausibility check, while splitter_ is inside a run
    size_t maxFrame_;
    unsigned channels_ = 2;
    bool haveAudio_ = false;
    bool havePicture_ = false;
    unsigned prevRefFrameNum_ = 0;
    // Set while the walk resynchronises after bytes that fit nothing, until the next picture.
    bool doubt_ = false;
    int lastPermille_ = -1;
    std::chrono::steady_clock::time_point lastReport_;
    uint64_t reach_ = 0;
    uint64_t probedAt_ = UINT64_MAX;
    bool probedResult_ = false;
    uint64_t cost_ = 0;
    uint64_t budget_ = 0;
};

// About one GOP of the recording in bytes, after the reference: what a cut at any point may
// leave unread at the end.
uint64_t oneGop(const Reference &ref)
{
    const uint64_t pictures = ref.videoTicks && ref.frameTicks ? ref.videoTicks / ref.frameTicks : 0;
    if (!pictures)
        return 8u << 20;
    // In floating point: garbled counts must not wrap the product into a small allowance.
    const double perPicture = (double(ref.videoBytes) + double(ref.audioBytes)) / double(pictures);
    const double gop = 2 * perPicture * std::max<uint32_t>(ref.gopFrames, 1);
    return std::max<uint64_t>(gop >= 0x1p62 ? uint64_t(1) << 62 : uint64_t(gop), 1u << 20);
}

} // namespace

ExtractResult extractStreams(const Reference &ref, const std::string &damaged, const std::string &videoOut,
                             const std::string &audioOut, FILE *progress)
{
    ExtractResult res;
    if (!loadAvLib(&res.error))
        return res;
    Window file;
    if (!file.open(damaged)) {
        res.error = "cannot read " + damaged;
        return res;
    }
    uint64_t begin = 0, end = 0;
    if (!findMdat(file, &begin, &end)) {
        res.error = "no mdat box in " + damaged;
        return res;
    }
    res.mdatBytes = end - begin;
    res.allowedGap = oneGop(ref);
    // What the extraction leaves is the plan of the repaired file; no audio file is left (an
    // old one would be taken for this recording's).
    remove(videoOut.c_str());
    remove(audioOut.c_str());
    TableWriter out(ref);
    Walker walker(ref, &file, begin, end, &out, progress);
    walker.run(&res);
    const MovieTable table = out.finish();
    if (res.error.empty() && table.pictures.size() != res.videoSamples)
        res.error = "not every picture found was kept";
    if (res.error.empty() && table.audio.size() != res.audioFrames)
        res.error = "the reference's audio set-up does not describe the recording's audio";
    if (res.error.empty() && res.uncovered > res.allowedGap)
        res.error = "the walk could not account for " + std::to_string(res.uncovered) + " bytes of the recording";
    if (res.error.empty() && res.videoSamples && !savePlan(videoOut, planFor(table, begin)))
        res.error = "cannot write " + videoOut;
    return res;
}

namespace {

// Counts what the decoder complains about while a check decodes.
int g_decodeErrors = 0;

void countErrors(void *, int level, const char *, va_list)
{
    if (level <= AV_LOG_ERROR)
        ++g_decodeErrors;
}

// Decodes a run of packets as they are read, each handed over and let go at once: the check
// holds a decoder's pictures, never the run's packets (a recording with one IDR picture is one
// run from its start).
class CheckDecoder {
public:
    explicit CheckDecoder(const AVCodecParameters *par)
    {
        const AVCodec *codec = av().avcodec_find_decoder(par->codec_id);
        ctx_ = codec ? av().avcodec_alloc_context3(codec) : nullptr;
        frame_ = av().av_frame_alloc();
        ok_ = ctx_ && frame_ && av().avcodec_parameters_to_context(ctx_, par) >= 0;
        if (ok_) {
            ctx_->thread_count = 1;
            ctx_->err_recognition |= AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_EXPLODE;
            ok_ = av().avcodec_open2(ctx_, codec, nullptr) == 0;
        }
        g_decodeErrors = 0;
        av().av_log_set_callback(countErrors);
        av().av_log_set_level(AV_LOG_ERROR);
    }
    ~CheckDecoder()
    {
        av().av_log_set_level(AV_LOG_QUIET);
        av().av_log_set_callback(av().av_log_default_callback);
        av().avcodec_free_context(&ctx_);
        av().av_frame_free(&frame_);
    }
    CheckDecoder(const CheckDecoder &) = delete;
    CheckDecoder &operator=(const CheckDecoder &) = delete;

    // A new run: what came before is forgotten.
    void restart()
    {
        if (ctx_)
            av().avcodec_flush_buffers(ctx_);
        packets_ = frames_ = 0;
        g_decodeErrors = 0;
    }
    void send(const AVPacket *pkt)
    {
        ++packets_;
        ok_ = ok_ && av().avcodec_send_packet(ctx_, pkt) == 0 && drain();
    }
    // True when every packet of the run gave a picture without a complaint.
    bool finish()
    {
        ok_ = ok_ && av().avcodec_send_packet(ctx_, nullptr) == 0 && drain();
        return ok_ && g_decodeErrors == 0 && frames_ == packets_;
    }

private:
    bool drain()
    {
        int rc;
        while ((rc = av().avcodec_receive_frame(ctx_, frame_)) == 0) {
            if (frame_->decode_error_flags || (frame_->flags & AV_FRAME_FLAG_CORRUPT))
                ++g_decodeErrors;
            ++frames_;
            av().av_frame_unref(frame_);
        }
        return rc == AVERROR(EAGAIN) || rc == AVERROR_EOF;
    }

    AVCodecContext *ctx_ = nullptr;
    AVFrame *frame_ = nullptr;
    bool ok_ = false;
    uint64_t packets_ = 0, frames_ = 0;
};

bool readCounts(uint64_t *video, uint64_t *audio)
{
    FILE *f = fopen(kExtractionFile, "r");
    if (!f)
        return false;
    unsigned long long v = 0, a = 0;
    const bool ok = fscanf(f, "video_samples=%llu\naudio_frames=%llu", &v, &a) == 2;
    fclose(f);
    *video = v;
    *audio = a;
    return ok;
}

// Whether a packet holds an IDR picture: the only picture decoding can start at with nothing
// before it. (libavformat also flags as key the I pictures an open GOP starts with, whose leading
// pictures refer back past them.) lengthSize is the NAL length size the avcC gives; without one,
// the packet's key flag is all there is.
bool holdsIdr(const AVPacket *pkt, int lengthSize)
{
    if (lengthSize <= 0)
        return pkt->flags & AV_PKT_FLAG_KEY;
    for (uint64_t q = 0; q + uint64_t(lengthSize) < uint64_t(pkt->size);) {
        const uint64_t len = readLength(pkt->data + q, lengthSize);
        const int type = SampleFinder::nalType(pkt->data[q + uint64_t(lengthSize)]);
        if (type == 5)
            return true;
        if (type == 1)
            return false;
        q += uint64_t(lengthSize) + len;
    }
    return false;
}

double seconds(int64_t ticks, AVRational base)
{
    return base.den ? double(ticks) * base.num / base.den : 0;
}

} // namespace

bool verifyOutput(const std::string &output, std::string *error)
{
    if (!loadAvLib(error, true))
        return false;
    uint64_t wantVideo = 0, wantAudio = 0;
    if (!readCounts(&wantVideo, &wantAudio)) {
        *error = "no extraction result in the working directory";
        return false;
    }
    AVFormatContext *fc = nullptr;
    if (av().avformat_open_input(&fc, output.c_str(), nullptr, nullptr) < 0) {
        *error = "cannot open " + output;
        return false;
    }
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext *)> guard(
        fc, [](AVFormatContext *c) { av().avformat_close_input(&c); });
    // The MP4 header says all the check needs (sample counts, avcC); probing the streams by
    // decoding would only repeat the decoding below.
    const int v = av().av_find_best_stream(fc, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int a = av().av_find_best_stream(fc, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (v < 0) {
        *error = "no video in " + output;
        return false;
    }
    // The sample tables: as many pictures as were found, and the audio frames.
    const AVStream *vs = fc->streams[v];
    if (uint64_t(vs->nb_frames) != wantVideo) {
        *error =
            "the repaired file holds " + std::to_string(vs->nb_frames) + " pictures of " + std::to_string(wantVideo);
        return false;
    }
    const uint64_t haveAudio = a >= 0 ? uint64_t(fc->streams[a]->nb_frames) : 0;
    if (haveAudio > wantAudio || haveAudio + 1 < wantAudio) {
        *error =
            "the repaired file holds " + std::to_string(haveAudio) + " audio frames of " + std::to_string(wantAudio);
        return false;
    }
    // The first picture, then the last GOP to the last picture: decoded, without a complaint.
    // Both are read through one packet, let go as soon as the decoder has it.
    std::unique_ptr<AVPacket, void (*)(AVPacket *)> pkt(av().av_packet_alloc(),
                                                        [](AVPacket *p) { av().av_packet_free(&p); });
    if (!pkt) {
        *error = "out of memory";
        return false;
    }
    bool firstOk = false;
    {
        CheckDecoder first(vs->codecpar);
        while (av().av_read_frame(fc, pkt.get()) >= 0) {
            const bool video = pkt->stream_index == v;
            if (video)
                first.send(pkt.get());
            av().av_packet_unref(pkt.get());
            if (video) {
                firstOk = first.finish();
                break;
            }
        }
    }
    if (!firstOk) {
        *error = "the first picture of the repaired file does not decode";
        return false;
    }
    // The time both tracks span: a cut leaves them ending close together (about a GOP apart at
    // most, where the walk kept audio past the last picture it could place, or the reverse).
    // Seconds between them mean the file's timing is not the recording's.
    // The decoding below starts at the last IDR picture: only there does decoding need nothing
    // before it (a recording with open GOPs has I pictures whose leading pictures refer back
    // past them). Its key samples are its IDR pictures, and the longest distance between two
    // of them, or from the last to the end, is a GOP.
    const double videoSpan = seconds(vs->duration, vs->time_base);
    const double frameSpan = wantVideo ? videoSpan / double(wantVideo) : 0;
    double gopSpan = 0;
    {
        const int entries = av().avformat_index_get_entries_count(vs);
        int64_t prevKey = -1;
        for (int i = 0; i <= entries; ++i) {
            const AVIndexEntry *e =
                i < entries ? av().avformat_index_get_entry(const_cast<AVStream *>(vs), i) : nullptr;
            if (e && !(e->flags & AVINDEX_KEYFRAME))
                continue;
            const int64_t at = e ? i : entries;
            if (prevKey >= 0)
                gopSpan = std::max(gopSpan, double(at - prevKey) * frameSpan);
            prevKey = at;
        }
    }
    if (a >= 0) {
        const AVStream *as = fc->streams[a];
        const double audioSpan = seconds(as->duration, as->time_base);
        const double allowed = std::max(1.0, gopSpan);
        if (std::abs(videoSpan - audioSpan) > allowed) {
            char text[160];
            snprintf(text, sizeof text, "the repaired file's video lasts %.2f s and its audio %.2f s", videoSpan,
                     audioSpan);
            *error = text;
            return false;
        }
    }
    // From the last IDR picture to the end, decoded as one run. The index's key samples are the
    // file's sync samples; should the last of them be no IDR picture, the run is looked for from
    // the start.
    const AVCodecParameters *par = vs->codecpar;
    const int lengthSize = par->extradata_size >= 5 && par->extradata[0] == 1 ? (par->extradata[4] & 3) + 1 : 0;
    const int64_t last = vs->duration > 0 ? vs->start_time + vs->duration : INT64_MAX;
    const AVIndexEntry *firstEntry = av().avformat_index_get_entry(const_cast<AVStream *>(vs), 0);
    CheckDecoder tail(par);
    bool keySeen = false;
    for (int pass = 0; pass < 2 && !keySeen; ++pass) {
        if (pass == 0)
            av().av_seek_frame(fc, v, last, AVSEEK_FLAG_BACKWARD);
        else if (!firstEntry || av().av_seek_frame(fc, v, firstEntry->timestamp, AVSEEK_FLAG_ANY) < 0)
            break;
        while (av().av_read_frame(fc, pkt.get()) >= 0) {
            if (pkt->stream_index == v) {
                if (holdsIdr(pkt.get(), lengthSize)) {
                    keySeen = true;
                    tail.restart();
                }
                if (keySeen)
                    tail.send(pkt.get());
            }
            av().av_packet_unref(pkt.get());
        }
    }
    if (!keySeen || !tail.finish()) {
        *error = "the last pictures of the repaired file do not decode";
        return false;
    }
    return true;
}

} // namespace tmpfix
