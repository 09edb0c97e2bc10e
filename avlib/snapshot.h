// The stream-index side file: where each packet of the main output landed and how its timing
// advanced, so that a reader can rebuild an index without parsing the output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

// Writes one JSON object (or array, or bare list) with entries kept as finished text.
class JsonNode {
public:
    JsonNode &add(const char *key, long long value);
    JsonNode &add(const char *key, const std::string &text);
    std::string object() const { return "{" + list() + "}"; }
    std::string array() const { return "[" + list() + "]"; }
    std::string list() const;

private:
    std::vector<std::string> entries_;
};

class Snapshot {
public:
    Snapshot();
    ~Snapshot();
    Snapshot(const Snapshot &) = delete;
    Snapshot &operator=(const Snapshot &) = delete;

    bool open(const char *path);
    bool attach(AVFormatContext *ctx);

    // Fixed tag of the header line; the same in every side file.
    static const char *const kTag;

private:
    static int headerHook(AVFormatContext *ctx);
    static int packetHook(AVFormatContext *ctx, AVPacket *pkt);
    int onHeader(AVFormatContext *ctx);
    int onPacket(AVFormatContext *ctx, AVPacket *pkt);
    void appendRecord(int64_t position);
    void writePending(bool lineEnd);

    int (*ownPacket_)(AVFormatContext *, AVPacket *) = nullptr;
    int (*ownHeader_)(AVFormatContext *) = nullptr;
    FILE *file_ = nullptr;
    char *line_;
    int count_ = 0;
    int prevIndex_ = 0;
    int prevKey_ = 0;
    int64_t prevPos_ = 0;
    int64_t prevPtsDelta_ = 0;
    int64_t prevDtsDelta_ = 0;
    int64_t prevDuration_ = 0;
    int64_t lastAudioPts_ = 0, lastAudioDts_ = 0, lastVideoPts_ = 0, lastVideoDts_ = 0;
    int videoIndex_ = -1;
    int audioIndex_ = -1;
    int prevFrameSize_ = 0;
    bool prevAudio_ = false;
};
