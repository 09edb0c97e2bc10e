#include "extractor.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include "h264nal.h"

namespace tmpfix {

namespace {

const uint8_t kStartCode[4] = {0, 0, 0, 1};

// Buffered output that is opened on the first write, so that a recording without audio leaves
// no audio file behind.
class LazyFile {
public:
    explicit LazyFile(std::string path) : path_(std::move(path)) {}
    ~LazyFile() { close(); }
    bool write(const void *p, size_t n)
    {
        if (!f_ && !failed_) {
            f_ = fopen(path_.c_str(), "wb");
            failed_ = !f_;
            if (f_)
                setvbuf(f_, nullptr, _IOFBF, 1 << 20);
        }
        if (!f_ || fwrite(p, 1, n, f_) != n) {
            failed_ = true;
            return false;
        }
        return true;
    }
    bool close()
    {
        bool ok = !failed_;
        if (f_ && fclose(f_) != 0)
            ok = false;
        f_ = nullptr;
        return ok;
    }
    bool failed() const { return failed_; }

private:
    std::string path_;
    FILE *f_ = nullptr;
    bool failed_ = false;
};

// Raw AAC frames carry no length. The decoder finds each frame's end while it decodes a run of
// them sent as one packet: every frame it returns reports in pkt_size the bytes of the packet
// that were left when that frame began, so consecutive values give the frame lengths.
class AacSplitter {
public:
    bool open(const Bytes &config)
    {
        const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
        if (!codec || config.size() < 2)
            return false;
        ctx_ = avcodec_alloc_context3(codec);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!ctx_ || !frame_ || !packet_)
            return false;
        ctx_->extradata = static_cast<uint8_t *>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!ctx_->extradata)
            return false;
        memcpy(ctx_->extradata, config.data(), config.size());
        ctx_->extradata_size = int(config.size());
        return avcodec_open2(ctx_, codec, nullptr) == 0;
    }
    ~AacSplitter()
    {
        avcodec_free_context(&ctx_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
    }

    // Sends [p, p + n) as one packet. The bytes are copied (with the decoder's padding).
    bool send(const uint8_t *p, size_t n)
    {
        avcodec_flush_buffers(ctx_);
        av_packet_unref(packet_);
        if (av_new_packet(packet_, int(n)) < 0)
            return false;
        memcpy(packet_->data, p, n);
        return avcodec_send_packet(ctx_, packet_) == 0;
    }
    // The bytes left before the next frame's start, 0 when the packet is used up (clean end),
    // -1 on a decoding error.
    int next()
    {
        int rc = avcodec_receive_frame(ctx_, frame_);
        if (rc == AVERROR(EAGAIN))
            return 0;
        if (rc < 0)
            return -1;
        int left = frame_->pkt_size;
        av_frame_unref(frame_);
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

class AdtsWriter {
public:
    AdtsWriter(const Bytes &config, LazyFile *out) : out_(out)
    {
        // AudioSpecificConfig: 5 bits object type, 4 bits frequency index (15 = explicit
        // 24-bit frequency), 4 bits channel configuration.
        if (config.size() >= 2) {
            objectType_ = config[0] >> 3;
            freqIndex_ = (config[0] & 7) << 1 | config[1] >> 7;
            if (freqIndex_ == 15 && config.size() >= 5) {
                unsigned freq = (config[1] & 0x7f) << 17 | config[2] << 9 | config[3] << 1 | config[4] >> 7;
                static const unsigned rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                 22050, 16000, 12000, 11025, 8000, 7350};
                freqIndex_ = 4;
                for (unsigned i = 0; i < 13; ++i)
                    if (rates[i] == freq)
                        freqIndex_ = i;
                channels_ = (config[4] >> 3) & 0xf;
            } else {
                channels_ = (config[1] >> 3) & 0xf;
            }
        }
    }
    bool write(const uint8_t *frame, size_t n)
    {
        const size_t total = n + 7;
        const unsigned profile = objectType_ >= 1 && objectType_ <= 4 ? objectType_ - 1 : 1;
        uint8_t h[7];
        h[0] = 0xff;
        h[1] = 0xf1;   // MPEG-4, layer 0, no CRC
        h[2] = uint8_t(profile << 6 | freqIndex_ << 2 | channels_ >> 2);
        h[3] = uint8_t((channels_ & 3) << 6 | (total >> 11));
        h[4] = uint8_t(total >> 3);
        h[5] = uint8_t((total & 7) << 5 | 0x1f);
        h[6] = 0xfc;   // buffer fullness 0x7ff (variable), one raw data block
        return out_->write(h, 7) && out_->write(frame, n);
    }

private:
    LazyFile *out_;
    unsigned objectType_ = 2, freqIndex_ = 4, channels_ = 2;
};

class Walker {
public:
    Walker(const Reference &ref, const uint8_t *data, uint64_t begin, uint64_t end, LazyFile *video,
           LazyFile *audio, FILE *progress)
        : ref_(ref), data_(data), begin_(begin), end_(end), video_(video), adts_(ref.audioConfig, audio),
          progress_(progress), finder_(ref.nalLengthSize, ppsIds(ref)), maxFrame_(maxAacFrame(ref.audioConfig))
    {
        haveAudio_ = splitter_.open(ref.audioConfig) && probe_.open(ref.audioConfig);
    }

    void run(ExtractResult *res)
    {
        uint64_t p = begin_;
        while (p < end_) {
            report(p);
            SampleFinder::Result v = classify(p);
            if (v.kind == SampleFinder::Incomplete)
                break;
            if (v.kind == SampleFinder::Sample) {
                if (!writeSample(p, v.length))
                    break;
                ++res->videoSamples;
                p += v.length;
                continue;
            }
            uint64_t used = haveAudio_ ? audioRun(p, res) : 0;
            if (used) {
                p += used;
                continue;
            }
            // Neither a picture nor audio: skip to the next place where a picture begins.
            uint64_t q = p + 1;
            while (q < end_ && classify(q).kind != SampleFinder::Sample)
                ++q;
            p = q;
        }
        report(end_);
    }

private:
    static std::set<unsigned> ppsIds(const Reference &ref)
    {
        std::set<unsigned> ids;
        for (const Bytes &pps : ref.pps) {
            // pic_parameter_set_id is the first Exp-Golomb value after the header byte.
            unsigned v = 0;
            int zeros = 0, bitIndex = 8;
            auto bit = [&](unsigned *b) {
                if (size_t(bitIndex / 8) >= pps.size())
                    return false;
                *b = (pps[bitIndex / 8] >> (7 - bitIndex % 8)) & 1;
                ++bitIndex;
                return true;
            };
            unsigned b = 0;
            while (bit(&b) && !b && zeros < 31)
                ++zeros;
            for (int i = 0; i < zeros && bit(&b); ++i)
                v = v << 1 | b;
            ids.insert((1u << zeros) - 1 + v);
        }
        return ids;
    }

    // Whether a picture starts at q. A NAL length read from audio bytes can look sound and
    // reach far into the file; a real sample is followed by the end of the data, another
    // picture or an AAC frame, which such a false one almost never is.
    // Likewise a cut-off picture at the end of the data is told from an AAC frame whose first
    // bytes happen to look like a slice with a length past the end.
    SampleFinder::Result classify(uint64_t q)
    {
        SampleFinder::Result r = finder_.sampleAt(data_, q, end_);
        if (r.kind == SampleFinder::Incomplete && audioFrameAt(q))
            r.kind = SampleFinder::NotVideo;
        if (r.kind != SampleFinder::Sample)
            return r;
        const uint64_t after = q + r.length;
        if (after == end_ || finder_.sampleAt(data_, after, end_).kind != SampleFinder::NotVideo
            || audioFrameAt(after))
            return r;
        r.kind = SampleFinder::NotVideo;
        return r;
    }

    // Whether the AAC decoder takes the bytes at q for a frame: one frame is enough to tell
    // audio from other bytes.
    bool audioFrameAt(uint64_t q)
    {
        if (!haveAudio_)
            return false;
        const uint64_t n = std::min<uint64_t>(end_ - q, 2 * maxFrame_);
        return probe_.send(data_ + q, n) && probe_.next() == int(n);
    }

    bool writeSample(uint64_t p, uint64_t n)
    {
        const int ls = ref_.nalLengthSize;
        const uint64_t end = p + n;
        while (p < end) {
            uint64_t len = 0;
            for (int i = 0; i < ls; ++i)
                len = len << 8 | data_[p + i];
            const uint8_t *nal = data_ + p + ls;
            // A decoder can start only at an IDR with the parameter sets in front of it; the
            // MP4 kept them in avcC, so every IDR picture gets them again.
            if (SampleFinder::nalType(nal[0]) == 5 && len > 1 && (nal[1] & 0x80)) {
                for (const Bytes &s : ref_.sps)
                    if (!video_->write(kStartCode, 4) || !video_->write(s.data(), s.size()))
                        return false;
                for (const Bytes &s : ref_.pps)
                    if (!video_->write(kStartCode, 4) || !video_->write(s.data(), s.size()))
                        return false;
            }
            if (!video_->write(kStartCode, 4) || !video_->write(nal, len))
                return false;
            p += ls + len;
        }
        return true;
    }

    // AAC frames from p on, up to the first frame boundary where a picture begins. Returns the
    // bytes taken (0 when no frame could be delimited).
    uint64_t audioRun(uint64_t p, ExtractResult *res)
    {
        // A window holds far more than the audio between two pictures (a muxer interleaves
        // them finely); a longer run takes several windows. It is copied once per run.
        const uint64_t window = std::min<uint64_t>(end_ - p, 64 * 1024);
        if (!splitter_.send(data_ + p, window))
            return 0;
        uint64_t start = p;    // start of the frame being delimited
        bool first = true;
        while (true) {
            int left = splitter_.next();
            if (left > 0) {
                const uint64_t frameStart = p + window - uint64_t(left);
                if (first) {
                    first = false;
                    if (frameStart != p)
                        return 0;
                    continue;
                }
                if (frameStart <= start)
                    return start - p;
                // The decoder takes zero bytes after a frame for padding, and a NAL length
                // begins with zero bytes: a picture may begin a little before the reported end.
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
                // window (the next call starts a window at it); at the end of the data it may
                // be cut by the end of the recording, so it is left out.
                return start - p;
            }
            // The decoder gave up on what followed the last frame, so that frame's length is
            // unknown: it ends where the next picture begins, inside the window (the decoder
            // read it from there). Without a picture there, the next window starts at it.
            const uint64_t limit = std::min<uint64_t>(p + window, start + maxFrame_);
            for (uint64_t e = start + 1; e < limit; ++e) {
                if (classify(e).kind == SampleFinder::Sample) {
                    if (!writeFrame(start, e, res))
                        return 0;
                    return e - p;
                }
            }
            return start - p;
        }
    }

    // A picture that begins inside the run of zero bytes just before `end`, the decoder's end
    // of the frame that began at `start`; 0 when there is none.
    uint64_t pictureBefore(uint64_t start, uint64_t end)
    {
        uint64_t z = end;
        while (z > start + 1 && end - z < 8 && data_[z - 1] == 0)
            --z;
        for (; z < end; ++z)
            if (classify(z).kind != SampleFinder::NotVideo)
                return z;
        return 0;
    }

    bool writeFrame(uint64_t from, uint64_t to, ExtractResult *res)
    {
        if (!adts_.write(data_ + from, size_t(to - from)))
            return false;
        ++res->audioFrames;
        return true;
    }

    void report(uint64_t p)
    {
        if (!progress_)
            return;
        const uint64_t span = end_ - begin_;
        const int percent = span ? int((p - begin_) * 100 / span) : 100;
        if (percent != lastPercent_) {
            lastPercent_ = percent;
            fprintf(progress_, "progress %d%%\n", percent);
            fflush(progress_);
        }
    }

    const Reference &ref_;
    const uint8_t *data_;
    uint64_t begin_, end_;
    LazyFile *video_;
    AdtsWriter adts_;
    FILE *progress_;
    SampleFinder finder_;
    AacSplitter splitter_;
    AacSplitter probe_;   // for the plausibility check, while splitter_ is inside a run
    size_t maxFrame_;
    bool haveAudio_ = false;
    int lastPercent_ = -1;
};

} // namespace

ExtractResult extractStreams(const Reference &ref, const std::string &damaged, const std::string &videoOut,
                             const std::string &audioOut, FILE *progress)
{
    ExtractResult res;
    MappedFile file;
    if (!file.open(damaged)) {
        res.error = "cannot read " + damaged;
        return res;
    }
    const Box *mdat = nullptr;
    std::vector<Box> top = childBoxes(file.data(), 0, file.size());
    for (const Box &b : top)
        if (b.type == fourcc("mdat")) {
            mdat = &b;
            break;
        }
    if (!mdat) {
        res.error = "no mdat box in " + damaged;
        return res;
    }
    LazyFile video(videoOut), audio(audioOut);
    Walker walker(ref, file.data(), mdat->start, mdat->end, &video, &audio, progress);
    walker.run(&res);
    if (!video.close() || !audio.close())
        res.error = "cannot write the stream files";
    return res;
}

} // namespace tmpfix
