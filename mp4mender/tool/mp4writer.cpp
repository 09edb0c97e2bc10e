#include "tool/mp4writer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "h264nal.h"

namespace tmpfix {

namespace {

// avcC from parameter sets: what the container keeps for a decoder to start with.
Bytes makeAvcC(const std::vector<Bytes> &sps, const std::vector<Bytes> &pps, int nalLengthSize)
{
    Bytes c;
    if (sps.empty() || sps[0].size() < 4)
        return c;
    c = {1,
         sps[0][1],
         sps[0][2],
         sps[0][3],
         uint8_t(0xfc | (nalLengthSize - 1)),
         uint8_t(0xe0 | std::min<size_t>(sps.size(), 31))};
    auto put = [&c](const Bytes &b) {
        c.push_back(uint8_t(b.size() >> 8));
        c.push_back(uint8_t(b.size()));
        c.insert(c.end(), b.begin(), b.end());
    };
    for (size_t i = 0; i < sps.size() && i < 31; ++i)
        put(sps[i]);
    c.push_back(uint8_t(std::min<size_t>(pps.size(), 255)));
    for (size_t i = 0; i < pps.size() && i < 255; ++i)
        put(pps[i]);
    return c;
}

// The audio track's rate, channels and frame duration from its AudioSpecificConfig: the object
// type (5 bits, 31 escapes to 6 more), the frequency index (4 bits, 15: an explicit 24-bit
// frequency), the channel configuration (4 bits); with SBR or PS signalled (object type 5 or 29)
// the extension's frequency and the core's object type follow; then, for the general audio
// types, the frame length flag (960 samples instead of 1024). Timescale 0 when the set-up is not
// understood.
void aacFormat(const Bytes &config, uint32_t trackTimescale, MovieTable *t)
{
    t->audioTimescale = 0;
    if (config.size() < 2)
        return;
    static const unsigned rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};
    unsigned pos = 0;
    bool past = false;
    auto bits = [&](unsigned n) {
        unsigned v = 0;
        for (unsigned i = 0; i < n; ++i, ++pos) {
            past = past || pos / 8 >= config.size();
            v = v << 1 | (pos / 8 < config.size() ? (config[pos / 8] >> (7 - pos % 8)) & 1 : 0);
        }
        return v;
    };
    auto objectType = [&] {
        const unsigned type = bits(5);
        return type == 31 ? 32 + bits(6) : type;
    };
    auto frequency = [&] {
        const unsigned index = bits(4);
        return index < 13 ? rates[index] : index == 15 ? bits(24) : 0;
    };
    unsigned type = objectType();
    const unsigned coreRate = frequency();
    unsigned channels = bits(4);
    if (type == 5 || type == 29) {
        frequency(); // the output rate with SBR: the track's timescale says it
        type = objectType();
        if (type == 22)
            bits(4); // the extension's channel configuration
    }
    static const unsigned generalAudio[] = {1, 2, 3, 4, 6, 7, 17, 19, 20, 21, 22, 23};
    const bool general = std::find(std::begin(generalAudio), std::end(generalAudio), type) != std::end(generalAudio);
    const bool shortFrames = general && bits(1);
    if (past)
        return;
    if (channels == 7)
        channels = 8;
    if (!channels)
        channels = 2; // a program config element names them; stereo is what players assume
    // 1024 samples a frame at the core rate (960 with the short frame flag); the track's
    // timescale, when it is another rate (SBR doubles it), scales that.
    const unsigned frameSamples = shortFrames ? 960 : 1024;
    const unsigned rate = trackTimescale ? trackTimescale : coreRate;
    if (!coreRate || !rate)
        return;
    t->audioConfig = config;
    t->audioTimescale = rate;
    t->audioFrameTicks = uint32_t(uint64_t(frameSamples) * rate / coreRate);
    t->channels = channels;
}

// Big-endian box writing; begin() and end() nest, end() fills in the size.
class BoxWriter {
public:
    explicit BoxWriter(Bytes *out) : b_(*out) {}
    void u8(unsigned v) { b_.push_back(uint8_t(v)); }
    void u16(unsigned v)
    {
        u8(v >> 8);
        u8(v);
    }
    void u24(uint32_t v)
    {
        u8(v >> 16);
        u16(v & 0xffff);
    }
    void u32(uint32_t v)
    {
        u16(v >> 16);
        u16(v & 0xffff);
    }
    void u64(uint64_t v)
    {
        u32(uint32_t(v >> 32));
        u32(uint32_t(v));
    }
    void zeros(size_t n) { b_.insert(b_.end(), n, 0); }
    void bytes(const Bytes &v) { b_.insert(b_.end(), v.begin(), v.end()); }
    void tag(const char *type) { b_.insert(b_.end(), type, type + 4); }
    void begin(const char *type)
    {
        open_.push_back(b_.size());
        u32(0);
        tag(type);
    }
    void beginFull(const char *type, unsigned version, uint32_t flags)
    {
        begin(type);
        u8(version);
        u24(flags);
    }
    void end()
    {
        const size_t at = open_.back();
        open_.pop_back();
        const uint32_t size = uint32_t(b_.size() - at);
        for (int i = 0; i < 4; ++i)
            b_[at + i] = uint8_t(size >> (24 - 8 * i));
    }
    // An MPEG-4 descriptor's tag and size, the size in the four-byte form.
    void descriptor(unsigned tagValue, uint32_t size)
    {
        u8(tagValue);
        u8(0x80 | ((size >> 21) & 0x7f));
        u8(0x80 | ((size >> 14) & 0x7f));
        u8(0x80 | ((size >> 7) & 0x7f));
        u8(size & 0x7f);
    }
    void matrix()
    {
        const uint32_t m[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
        for (uint32_t v : m)
            u32(v);
    }

private:
    Bytes &b_;
    std::vector<size_t> open_;
};

const uint32_t kMovieTimescale = 1000;
const uint16_t kLanguageUnd = 0x55c4; // "und", packed as three 5-bit letters

uint64_t rescale(uint64_t v, uint32_t from, uint32_t to)
{
    return from ? uint64_t((long double)v * to / from + 0.5L) : 0;
}

// The moov of one track needs the samples of that track only, in decoding order.
struct TrackSamples {
    std::vector<uint64_t> offsets;
    std::vector<uint32_t> sizes;
};

// A chunk is a run of a track's samples that lie back to back; stsc describes how many samples
// each chunk holds, one entry per change.
void writeChunks(BoxWriter &w, const TrackSamples &s, int64_t shift)
{
    std::vector<uint64_t> chunkOffsets;
    std::vector<uint32_t> perChunk;
    for (size_t i = 0; i < s.offsets.size(); ++i) {
        if (i && s.offsets[i - 1] + s.sizes[i - 1] == s.offsets[i]) {
            ++perChunk.back();
            continue;
        }
        chunkOffsets.push_back(uint64_t(int64_t(s.offsets[i]) + shift));
        perChunk.push_back(1);
    }
    std::vector<std::pair<uint32_t, uint32_t>> stsc; // first chunk (from 1), samples per chunk
    for (size_t i = 0; i < perChunk.size(); ++i)
        if (stsc.empty() || stsc.back().second != perChunk[i])
            stsc.emplace_back(uint32_t(i + 1), perChunk[i]);
    w.beginFull("stsc", 0, 0);
    w.u32(uint32_t(stsc.size()));
    for (const auto &e : stsc) {
        w.u32(e.first);
        w.u32(e.second);
        w.u32(1);
    }
    w.end();
    w.beginFull("stsz", 0, 0);
    w.u32(0);
    w.u32(uint32_t(s.sizes.size()));
    for (uint32_t size : s.sizes)
        w.u32(size);
    w.end();
    const bool wide = !chunkOffsets.empty() && chunkOffsets.back() > std::numeric_limits<uint32_t>::max();
    w.beginFull(wide ? "co64" : "stco", 0, 0);
    w.u32(uint32_t(chunkOffsets.size()));
    for (uint64_t o : chunkOffsets) {
        if (wide)
            w.u64(o);
        else
            w.u32(uint32_t(o));
    }
    w.end();
}

void writeStts(BoxWriter &w, uint32_t count, uint32_t delta)
{
    w.beginFull("stts", 0, 0);
    w.u32(count ? 1 : 0);
    if (count) {
        w.u32(count);
        w.u32(delta);
    }
    w.end();
}

// Run-length coded durations (stts) or composition offsets (ctts).
void writeRuns(BoxWriter &w, const char *type, const std::vector<uint32_t> &values)
{
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    for (uint32_t v : values) {
        if (!runs.empty() && runs.back().second == v)
            ++runs.back().first;
        else
            runs.emplace_back(1, v);
    }
    w.beginFull(type, 0, 0);
    w.u32(uint32_t(runs.size()));
    for (const auto &r : runs) {
        w.u32(r.first);
        w.u32(r.second);
    }
    w.end();
}

// An edit list of an empty stretch (when `empty`, in the movie's timescale) and then the media
// from `mediaTime` on for `duration` (movie timescale).
void writeEdits(BoxWriter &w, uint64_t empty, uint64_t duration, uint32_t mediaTime)
{
    const bool wide = std::max(empty, duration) > std::numeric_limits<uint32_t>::max();
    w.begin("edts");
    w.beginFull("elst", wide ? 1 : 0, 0);
    w.u32(empty ? 2 : 1);
    auto entry = [&](uint64_t d, int64_t time) {
        if (wide) {
            w.u64(d);
            w.u64(uint64_t(time));
        } else {
            w.u32(uint32_t(d));
            w.u32(uint32_t(time));
        }
        w.u32(0x10000);
    };
    if (empty)
        entry(empty, -1);
    entry(duration, mediaTime);
    w.end();
    w.end();
}

void writeTkhd(BoxWriter &w, uint32_t id, uint64_t movieDuration, bool audio, unsigned width, unsigned height)
{
    const bool wide = movieDuration > std::numeric_limits<uint32_t>::max();
    w.beginFull("tkhd", wide ? 1 : 0, 3); // enabled, in the movie
    if (wide) {
        w.u64(0);
        w.u64(0);
    } else {
        w.u32(0);
        w.u32(0);
    }
    w.u32(id);
    w.u32(0);
    if (wide)
        w.u64(movieDuration);
    else
        w.u32(uint32_t(movieDuration));
    w.zeros(8);
    w.u16(0);                  // layer
    w.u16(audio ? 1 : 0);      // alternate group
    w.u16(audio ? 0x0100 : 0); // volume
    w.u16(0);
    w.matrix();
    w.u32(width << 16);
    w.u32(height << 16);
    w.end();
}

// The start of mvhd and mdhd: creation and modification times (none), timescale, duration; in
// 64 bits (version 1) when the duration needs them.
void beginTimedBox(BoxWriter &w, const char *type, uint32_t timescale, uint64_t duration)
{
    const bool wide = duration > std::numeric_limits<uint32_t>::max();
    w.beginFull(type, wide ? 1 : 0, 0);
    if (wide) {
        w.u64(0);
        w.u64(0);
        w.u32(timescale);
        w.u64(duration);
    } else {
        w.u32(0);
        w.u32(0);
        w.u32(timescale);
        w.u32(uint32_t(duration));
    }
}

void writeMdhdHdlr(BoxWriter &w, uint32_t timescale, uint64_t duration, bool audio)
{
    beginTimedBox(w, "mdhd", timescale, duration);
    w.u16(kLanguageUnd);
    w.u16(0);
    w.end();
    w.beginFull("hdlr", 0, 0);
    w.u32(0);
    w.tag(audio ? "soun" : "vide");
    w.zeros(12);
    const char *name = audio ? "SoundHandler" : "VideoHandler";
    w.bytes(Bytes(name, name + strlen(name) + 1));
    w.end();
}

void writeDinf(BoxWriter &w)
{
    w.begin("dinf");
    w.beginFull("dref", 0, 0);
    w.u32(1);
    w.beginFull("url ", 0, 1); // the media data is in this file
    w.end();
    w.end();
    w.end();
}

// Opens mdia, minf, stbl and stsd of a track, with the boxes that describe the media, then the
// sample entry of `type` up to its own fields; endTrack closes what is open.
void beginTrack(BoxWriter &w, uint32_t timescale, uint64_t duration, bool audio, const char *type)
{
    w.begin("mdia");
    writeMdhdHdlr(w, timescale, duration, audio);
    w.begin("minf");
    if (audio) {
        w.beginFull("smhd", 0, 0);
        w.u32(0);
    } else {
        w.beginFull("vmhd", 0, 1);
        w.zeros(8);
    }
    w.end();
    writeDinf(w);
    w.begin("stbl");
    w.beginFull("stsd", 0, 0);
    w.u32(1);
    w.begin(type);
    w.zeros(6);
    w.u16(1); // data reference index
}

void endTrack(BoxWriter &w, const TrackSamples &s, int64_t shift)
{
    writeChunks(w, s, shift);
    w.end(); // stbl
    w.end(); // minf
    w.end(); // mdia
    w.end(); // trak
}

void writeVideoTrack(BoxWriter &w, const MovieTable &t, int64_t shift)
{
    const uint32_t n = uint32_t(t.pictures.size());
    const uint64_t mediaDuration = t.videoSlots() * t.frameTicks;
    const uint64_t movieDuration = rescale(mediaDuration, t.videoTimescale, kMovieTimescale);
    const uint32_t delay = t.delayFrames();
    w.begin("trak");
    writeTkhd(w, 1, movieDuration, false, t.width, t.height);
    // Pictures are shown `delay` pictures after they are decoded: the edit starts the
    // presentation at the first picture shown rather than with an empty stretch.
    if (delay)
        writeEdits(w, 0, movieDuration, delay * t.frameTicks);
    beginTrack(w, t.videoTimescale, mediaDuration, false, "avc1");
    w.zeros(16);
    w.u16(t.width);
    w.u16(t.height);
    w.u32(0x00480000); // 72 dpi
    w.u32(0x00480000);
    w.u32(0);
    w.u16(1);    // one picture per sample
    w.zeros(32); // compressor name
    w.u16(0x18);
    w.u16(0xffff);
    w.begin("avcC");
    w.bytes(t.avcC);
    w.end();
    w.end();
    w.end();
    std::vector<uint32_t> durations;
    bool reordered = false;
    for (const MovieTable::Picture &p : t.pictures) {
        durations.push_back(p.span * t.frameTicks);
        reordered = reordered || p.order + int64_t(delay) != 0;
    }
    writeRuns(w, "stts", durations);
    if (reordered) {
        std::vector<uint32_t> offsets;
        for (const MovieTable::Picture &p : t.pictures)
            offsets.push_back(uint32_t(p.order + int64_t(delay)) * t.frameTicks);
        writeRuns(w, "ctts", offsets);
    }
    std::vector<uint32_t> keys;
    for (uint32_t i = 0; i < n; ++i)
        if (t.pictures[i].key)
            keys.push_back(i + 1);
    if (keys.size() != n) {
        w.beginFull("stss", 0, 0);
        w.u32(uint32_t(keys.size()));
        for (uint32_t k : keys)
            w.u32(k);
        w.end();
    }
    TrackSamples s;
    for (const MovieTable::Picture &p : t.pictures) {
        s.offsets.push_back(p.offset);
        s.sizes.push_back(p.size);
    }
    endTrack(w, s, shift);
}

void writeAudioTrack(BoxWriter &w, const MovieTable &t, int64_t shift)
{
    const uint32_t n = uint32_t(t.audio.size());
    const uint64_t mediaDuration = uint64_t(n) * t.audioFrameTicks;
    // The presentation skips the encoder's priming samples and may start after the video, as
    // in the reference.
    const uint64_t skip = t.audioEdit ? std::min<uint64_t>(t.audioEditSkip, mediaDuration) : 0;
    const uint64_t empty = t.audioEdit ? rescale(t.audioEditDelay, t.audioTimescale, kMovieTimescale) : 0;
    const uint64_t shown = rescale(mediaDuration - skip, t.audioTimescale, kMovieTimescale);
    w.begin("trak");
    writeTkhd(w, 2, empty + shown, true, 0, 0);
    if (t.audioEdit)
        writeEdits(w, empty, shown, uint32_t(skip));
    beginTrack(w, t.audioTimescale, mediaDuration, true, "mp4a");
    w.zeros(8);
    w.u16(t.channels);
    w.u16(16);
    w.u32(0);
    w.u32(t.audioTimescale <= 0xffff ? t.audioTimescale << 16 : 0);
    // The decoder's buffer and the bit rates, from the frames themselves: the largest frame,
    // the busiest second and the mean.
    uint64_t bytes = 0, busiest = 0, second = 0, secondBytes = 0;
    uint32_t largest = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t at = t.audioTimescale ? uint64_t(i) * t.audioFrameTicks / t.audioTimescale : 0;
        if (at != second) {
            second = at;
            secondBytes = 0;
        }
        secondBytes += t.audio[i].size;
        busiest = std::max(busiest, secondBytes);
        bytes += t.audio[i].size;
        largest = std::max(largest, t.audio[i].size);
    }
    const uint64_t average = mediaDuration ? bytes * 8 * t.audioTimescale / mediaDuration : 0;
    const uint32_t asc = uint32_t(t.audioConfig.size());
    w.beginFull("esds", 0, 0);
    w.descriptor(3, 3 + (5 + 13 + 5 + asc) + (5 + 1));
    w.u16(2); // ES id: the track's
    w.u8(0);
    w.descriptor(4, 13 + 5 + asc);
    w.u8(0x40); // MPEG-4 audio
    w.u8(0x15); // audio stream
    w.u24(std::min<uint32_t>(largest, 0xffffff));
    w.u32(uint32_t(std::min<uint64_t>(busiest * 8, 0xffffffffu)));
    w.u32(uint32_t(std::min<uint64_t>(average, 0xffffffffu)));
    w.descriptor(5, asc);
    w.bytes(t.audioConfig);
    w.descriptor(6, 1);
    w.u8(2); // predefined: MP4
    w.end();
    w.end(); // mp4a
    w.end(); // stsd
    writeStts(w, n, t.audioFrameTicks);
    TrackSamples s;
    for (const MovieTable::AudioFrame &f : t.audio) {
        s.offsets.push_back(f.offset);
        s.sizes.push_back(f.size);
    }
    endTrack(w, s, shift);
}

bool writeAll(int fd, const uint8_t *p, size_t n, uint64_t at)
{
    while (n) {
        const ssize_t k = pwrite(fd, p, n, off_t(at));
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= size_t(k);
        at += uint64_t(k);
    }
    return true;
}

// Copies [from, to) of `in` to `out` at `at`: in the kernel where it can (no pass through this
// process's memory; a shared block on a file system that can), else through a large buffer.
bool copyRange(int in, int out, uint64_t from, uint64_t to, uint64_t at, FILE *progress, std::string *error)
{
    const uint64_t total = to - from;
    // Pieces of a sixteenth of the payload, at least 16 MiB: a progress line each.
    const uint64_t piece = std::max<uint64_t>(total / 16, 16u << 20);
    bool kernel = true;
    std::vector<uint8_t> buffer;
    uint64_t done = 0;
    while (done < total) {
        const uint64_t want = std::min(piece, total - done);
        uint64_t got = 0;
        while (got < want) {
            const size_t n = size_t(std::min<uint64_t>(want - got, 1u << 30));
            ssize_t k;
            if (kernel) {
                loff_t src = loff_t(from + done + got), dst = loff_t(at + done + got);
                k = copy_file_range(in, &src, out, &dst, n, 0);
                if (k < 0
                    && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP
                        || errno == EPERM)) {
                    kernel = false;
                    buffer.resize(8u << 20);
                    continue;
                }
            } else {
                k = pread(in, buffer.data(), std::min(n, buffer.size()), off_t(from + done + got));
                if (k > 0 && !writeAll(out, buffer.data(), size_t(k), at + done + got)) {
                    *error = std::string("cannot write the repaired file: ") + strerror(errno);
                    return false;
                }
            }
            if (k < 0 && errno == EINTR)
                continue;
            if (k < 0) {
                *error = std::string("cannot copy the recording: ") + strerror(errno);
                return false;
            }
            if (k == 0) {
                *error = "the recording ended before the data to copy";
                return false;
            }
            got += uint64_t(k);
        }
        done += want;
        if (progress) {
            fprintf(progress, "copied %d%%\n", int(done * 100 / total));
            fflush(progress);
        }
    }
    return true;
}

} // namespace

uint64_t MovieTable::videoSlots() const
{
    uint64_t slots = 0;
    for (const Picture &p : pictures)
        slots += p.span;
    return slots;
}

uint32_t MovieTable::delayFrames() const
{
    int64_t delay = 0;
    for (const Picture &p : pictures)
        delay = std::max<int64_t>(delay, -int64_t(p.order));
    return uint32_t(delay);
}

MovieTable movieSetup(const Reference &ref, const std::vector<Bytes> &sps, const std::vector<Bytes> &pps)
{
    MovieTable t;
    // The recording's own parameter sets describe its pictures better than the reference's.
    const std::vector<Bytes> &useSps = sps.empty() || pps.empty() ? ref.sps : sps;
    const std::vector<Bytes> &usePps = sps.empty() || pps.empty() ? ref.pps : pps;
    t.avcC = makeAvcC(useSps, usePps, ref.nalLengthSize);
    SpsInfo info;
    if (!useSps.empty() && parseSps(useSps.front().data(), useSps.front().size(), &info)) {
        t.width = info.width;
        t.height = info.height;
    }
    t.videoTimescale = ref.videoTimescale ? ref.videoTimescale : 90000;
    t.frameTicks = ref.frameTicks;
    if (!t.frameTicks)
        t.frameTicks = ref.fps > 0 ? uint32_t(t.videoTimescale / ref.fps + 0.5) : t.videoTimescale / 25;
    // The host names the recording's rate in whole pictures a second. Within one of the
    // reference's rate it is the same rate (29.97 named as 29 or 30), and the reference's exact
    // duration stays; else the recording was made at another rate than the reference, and the
    // host's rate is the recording's.
    const int host = ref.hostFps;
    const double referenceFps = t.frameTicks ? double(t.videoTimescale) / t.frameTicks : 0;
    if (host > 0 && host <= 1000 && !(referenceFps > 0 && std::fabs(referenceFps - host) < 1.0)) {
        if (t.videoTimescale % uint32_t(host) != 0)
            t.videoTimescale = 90000 % host == 0 ? 90000 : uint32_t(host) * 1000;
        t.frameTicks = t.videoTimescale / uint32_t(host);
    }
    if (!t.frameTicks)
        t.frameTicks = 1;
    t.audioEdit = ref.audioEdit;
    t.audioEditSkip = ref.audioEditSkip;
    t.audioEditDelay = ref.audioEditDelay;
    aacFormat(ref.audioConfig, ref.audioTimescale, &t);
    return t;
}

uint64_t payloadOffsetFor(uint64_t sourceOffset, uint64_t payloadBytes)
{
    const uint64_t least = 32 + (payloadBytes + 8 > std::numeric_limits<uint32_t>::max() ? 16 : 8);
    uint64_t at = sourceOffset % 4096;
    // Room for the header, and for a free box (8 bytes at least) in any gap before the mdat.
    while (at < least || (at != least && at - least < 8))
        at += 4096;
    return at;
}

Bytes fileHeader(uint64_t payloadOffset, uint64_t payloadBytes)
{
    Bytes out;
    BoxWriter w(&out);
    w.begin("ftyp");
    w.tag("isom");
    w.u32(0x200);
    for (const char *brand : {"isom", "iso2", "avc1", "mp41"})
        w.tag(brand);
    w.end();
    const bool wide = payloadBytes + 8 > std::numeric_limits<uint32_t>::max();
    const uint64_t gap = payloadOffset - out.size() - (wide ? 16 : 8);
    if (gap) {
        w.u32(uint32_t(gap));
        w.tag("free");
        w.zeros(size_t(gap - 8));
    }
    if (wide) {
        w.u32(1);
        w.tag("mdat");
        w.u64(payloadBytes + 16);
    } else {
        w.u32(uint32_t(payloadBytes + 8));
        w.tag("mdat");
    }
    return out;
}

Bytes movieBox(const MovieTable &t, int64_t shift)
{
    Bytes out;
    BoxWriter w(&out);
    const uint64_t videoMovie = rescale(t.videoSlots() * t.frameTicks, t.videoTimescale, kMovieTimescale);
    const bool audio = !t.audio.empty() && t.audioTimescale && !t.audioConfig.empty();
    const uint64_t audioMovie =
        audio ? rescale(uint64_t(t.audio.size()) * t.audioFrameTicks, t.audioTimescale, kMovieTimescale) : 0;
    w.begin("moov");
    beginTimedBox(w, "mvhd", kMovieTimescale, std::max(videoMovie, audioMovie));
    w.u32(0x10000); // rate 1.0
    w.u16(0x100);   // volume 1.0
    w.zeros(10);
    w.matrix();
    w.zeros(24);
    w.u32(audio ? 3 : 2); // next track id
    w.end();
    writeVideoTrack(w, t, shift);
    if (audio)
        writeAudioTrack(w, t, shift);
    w.end();
    return out;
}

WritePlan planFor(const MovieTable &t, uint64_t mdatBegin)
{
    WritePlan plan;
    plan.from = mdatBegin;
    plan.to = mdatBegin;
    for (const MovieTable::Picture &p : t.pictures)
        plan.to = std::max(plan.to, p.offset + p.size);
    for (const MovieTable::AudioFrame &f : t.audio)
        plan.to = std::max(plan.to, f.offset + f.size);
    const uint64_t payload = plan.to - plan.from;
    const uint64_t at = payloadOffsetFor(plan.from, payload);
    plan.header = fileHeader(at, payload);
    plan.moov = movieBox(t, int64_t(at) - int64_t(plan.from));
    return plan;
}

namespace {
const char kPlanMagic[8] = {'t', 'm', 'p', 'f', 'i', 'x', 'P', '1'};
} // namespace

bool savePlan(const std::string &path, const WritePlan &plan)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const uint64_t fields[4] = {plan.header.size(), plan.from, plan.to, plan.moov.size()};
    bool ok = fwrite(kPlanMagic, 1, 8, f) == 8 && fwrite(fields, sizeof fields, 1, f) == 1
              && fwrite(plan.header.data(), 1, plan.header.size(), f) == plan.header.size()
              && fwrite(plan.moov.data(), 1, plan.moov.size(), f) == plan.moov.size();
    ok = fclose(f) == 0 && ok;
    return ok;
}

bool loadPlan(const std::string &path, WritePlan *plan, std::string *error)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        *error = "no extraction result at " + path;
        return false;
    }
    char magic[8];
    uint64_t fields[4];
    struct stat st {};
    bool ok = fstat(fileno(f), &st) == 0 && fread(magic, 1, 8, f) == 8 && memcmp(magic, kPlanMagic, 8) == 0
              && fread(fields, sizeof fields, 1, f) == 1 && fields[0] <= (1u << 20) && fields[1] <= fields[2]
              && fields[3] <= (1ull << 32);
    // The header and the moov are the rest of the plan file: sizes claiming more than it holds
    // are not a plan (and must not cost an allocation of that size).
    const uint64_t rest = uint64_t(st.st_size) - std::min<uint64_t>(uint64_t(st.st_size), sizeof magic + sizeof fields);
    ok = ok && fields[0] <= rest && fields[3] == rest - fields[0];
    if (ok) {
        plan->header.resize(size_t(fields[0]));
        plan->from = fields[1];
        plan->to = fields[2];
        plan->moov.resize(size_t(fields[3]));
        ok = fread(plan->header.data(), 1, plan->header.size(), f) == plan->header.size()
             && fread(plan->moov.data(), 1, plan->moov.size(), f) == plan->moov.size();
    }
    fclose(f);
    if (!ok)
        *error = path + " is not an extraction result";
    return ok;
}

bool writeRepaired(const std::string &damaged, const WritePlan &plan, const std::string &output, FILE *progress,
                   std::string *error, bool *outputTaken)
{
    if (outputTaken)
        *outputTaken = false;
    const int in = open(damaged.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0) {
        *error = "cannot read " + damaged;
        if (in >= 0)
            close(in);
        return false;
    }
    if (uint64_t(st.st_size) < plan.to) {
        close(in);
        *error = damaged + " is shorter than when it was walked";
        return false;
    }
    posix_fadvise(in, off_t(plan.from), off_t(plan.to - plan.from), POSIX_FADV_SEQUENTIAL);
    // Never over an existing file: a name that appeared since the repair chose it is someone
    // else's.
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        if (outputTaken)
            *outputTaken = errno == EEXIST;
        *error = "cannot create " + output + ": " + strerror(errno);
        close(in);
        return false;
    }
    const uint64_t moovAt = plan.header.size() + (plan.to - plan.from);
    bool ok = writeAll(out, plan.header.data(), plan.header.size(), 0);
    if (!ok)
        *error = std::string("cannot write the repaired file: ") + strerror(errno);
    ok = ok && copyRange(in, out, plan.from, plan.to, plan.header.size(), progress, error);
    if (ok && !writeAll(out, plan.moov.data(), plan.moov.size(), moovAt)) {
        *error = std::string("cannot write the repaired file: ") + strerror(errno);
        ok = false;
    }
    if (close(out) != 0 && ok) {
        *error = std::string("cannot write the repaired file: ") + strerror(errno);
        ok = false;
    }
    close(in);
    if (!ok)
        unlink(output.c_str());
    return ok;
}

} // namespace tmpfix
