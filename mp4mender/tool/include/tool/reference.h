// What the analyser learns from an intact recording and keeps for the extraction run, and the
// MP4 box walking both runs share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tmpfix {

using Bytes = std::vector<uint8_t>;

// A read-only view of a whole file (mapped, so that a recording of hundreds of megabytes is
// never copied).
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;
    bool open(const std::string &path);
    const uint8_t *data() const { return data_; }
    uint64_t size() const { return size_; }

private:
    const uint8_t *data_ = nullptr;
    uint64_t size_ = 0;
};

// One box: its type and the byte range of its payload. A box whose size is 0, or whose size
// reaches past the end of the range it sits in, runs to the end of that range: a recorder
// killed before it could finish leaves its mdat that way.
struct Box {
    uint32_t type = 0;
    uint64_t start = 0; // first payload byte
    uint64_t end = 0;   // one past the last payload byte
    bool truncated = false;
};

constexpr uint32_t fourcc(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8
           | uint32_t(uint8_t(s[3]));
}

// The boxes directly inside [begin, end). Stops at a header that does not fit.
std::vector<Box> childBoxes(const uint8_t *file, uint64_t begin, uint64_t end);

struct Reference {
    int nalLengthSize = 4;
    std::vector<Bytes> sps;
    std::vector<Bytes> pps;
    Bytes audioConfig; // AudioSpecificConfig; empty when the recording has no audio
    uint32_t videoTimescale = 0;
    uint32_t audioTimescale = 0;
    double fps = 0;
    // What the reference's own samples show, to bound what the walk accepts as a picture.
    uint32_t frameTicks = 0;         // the most common picture duration, in videoTimescale units
    uint64_t maxSample = 0;          // the largest video sample
    uint64_t videoBytes = 0;         // all video samples together
    uint64_t videoTicks = 0;         // their duration
    uint64_t audioBytes = 0;         // all audio samples together
    uint32_t gopFrames = 0;          // the longest distance between two sync samples (or the
                                     // whole track when it has one)
    int maxSlices = 0;               // the most slices in one sample
    uint64_t sliceKinds[2] = {0, 0}; // bit type * 4 + nal_ref_idc of each slice kind seen
    // The sound track's edit list: priming samples skipped and an empty stretch before the
    // sound, in audioTimescale units (audioEdit false when the reference has none).
    bool audioEdit = false;
    uint32_t audioEditSkip = 0;
    uint32_t audioEditDelay = 0;
    // The recording's frame rate as the host names it (0: not named). Where it and the
    // reference's rate disagree, it is the recording's own.
    int hostFps = 0;

    // Reads avcC, esds and the timing of the first video and audio tracks. False with a reason
    // when the file holds no H.264 track with its parameter sets.
    bool analyse(const MappedFile &file, std::string *error);
    // The learned values as "key=value" lines (binary values in hex).
    bool save(const std::string &path) const;
    bool load(const std::string &path, std::string *error);
};

// The name of the file the analysis run leaves in its working directory.
constexpr const char *kReferenceFile = "tmpfix.ref";

} // namespace tmpfix
