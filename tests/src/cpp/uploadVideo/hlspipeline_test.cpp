// The real road of a sliced file: Debian's ffmpeg cuts a generated clip into a playlist and
// segments, the cipher enciphers them, and the test deciphers them back with OpenSSL.
#include "uploadVideo/hlsencoder.h"
#include "uploadVideo/hlsslice.h"

#include "hlstestutil.h"
#include "encrypt/kxutil.h"
#include "mediatestutil.h"

#include <gtest/gtest.h>

#include <mutex>

using mediatest::TempDir;

namespace {

// Collects every fraction that onProgress reports, under a lock. The test reads progress only
// after slice() has returned.
class RecordingSlice : public HlsSlice {
public:
    void onProgress(double fraction) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        progress.push_back(fraction);
    }
    std::mutex mutex;
    std::vector<double> progress;
};

// Clips are made once per run of this program.
class Clips : public ::testing::Environment {
public:
    // Runs once, before any test. The && chain stops at the first clip that fails, and ok stays
    // false. Each test then fails on its assertion of ok, not here.
    void SetUp() override
    {
        ok = mediatest::makeAvClip(dir.file("av.mp4"), 11, 25) && mediatest::makeAvClip(dir.file("fps60.mp4"), 2, 60)
             && mediatest::makeAudioClip(dir.file("tone.mp3"), 3);
    }
    TempDir dir;
    bool ok = false;
};

Clips *clips = nullptr;
// clips keeps a raw pointer to the environment that gtest takes over, so tests can reach its dir
// and ok. registered exists only so that the registration runs during static initialisation.
const auto *registered = ::testing::AddGlobalTestEnvironment(clips = new Clips);

// file is a clip's name in the clips folder, duration is the whole seconds the slicer must report,
// and minSegments is the fewest segment lines the playlist may hold.
struct ClipCase {
    const char *file;
    int64_t duration;
    int minSegments;
};

class HlsPipeline : public ::testing::TestWithParam<ClipCase> {};

// Keeps the non-empty lines that do not start with '#', which in a playlist are the segment names,
// in their order.
std::vector<std::string> segmentLines(const std::string &playlist)
{
    std::vector<std::string> lines;
    std::istringstream in(playlist);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    }
    return lines;
}

} // namespace

TEST_P(HlsPipeline, SlicedSegmentsDecipherToTheOriginals)
{
    ASSERT_TRUE(clips->ok) << "test clips could not be made with ffmpeg";
    TempDir out;
    RecordingSlice slicer; // ffmpeg from the system: the test program's folder holds none
    slicer.inputPath = narrowToWide(clips->dir.file(GetParam().file));
    slicer.outputDir = narrowToWide(out.path());
    slicer.playlistName = L"index.m3u8";
    ASSERT_EQ(slicer.slice(), HlsSlice::Ok);
    EXPECT_EQ(slicer.lastExitCode(), 0);
    EXPECT_EQ(slicer.duration(), GetParam().duration);
    ASSERT_FALSE(slicer.progress.empty());
    EXPECT_EQ(slicer.progress.back(), 1.0);
    // Every report before the last must be either -1.0 or a fraction from 0.01 to 0.99. Only the
    // final report is 1.0.
    for (size_t i = 0; i + 1 < slicer.progress.size(); ++i) {
        const double p = slicer.progress[i];
        EXPECT_TRUE(p == -1.0 || (p >= 0.01 && p <= 0.99)) << p;
    }

    const std::string playlistPath = out.file("index.m3u8");
    const std::string plainList = mediatest::readFile(playlistPath);
    const std::vector<std::string> segments = segmentLines(plainList);
    ASSERT_GE(int(segments.size()), GetParam().minSegments);
    std::vector<std::string> plains;
    for (const std::string &s : segments)
        plains.push_back(mediatest::readFile(out.file(s)));

    mediatest::TestEncoder enc;
    EXPECT_EQ(enc.segmentCount(playlistPath), int(segments.size()));
    // outputFiles holds the ciphered playlist first and then one file per segment, hence the
    // segment count plus one.
    enc.deleteInputs = true;
    ASSERT_EQ(enc.encryptPlaylist(playlistPath), 0);
    ASSERT_EQ(enc.outputFiles.size(), segments.size() + 1);

    // The rewritten playlist names the new files, in order, and nothing else changed.
    const std::string list = mediatest::decipher(mediatest::readFile(enc.outputFiles[0]),
                                                 mediatest::TestEncoder::keyOf(-1), enc.outPlaylist);
    std::string expected = plainList;
    for (size_t i = 0; i < segments.size(); ++i) {
        // The trailing "\n" makes the match end where a whole line ends. Each name is then
        // replaced by the encoder's name for that index.
        const size_t at = expected.find(segments[i] + "\n");
        ASSERT_NE(at, std::string::npos);
        expected.replace(at, segments[i].size(), mediatest::TestEncoder::nameOf(int(i)));
    }
    // Only the prefix is compared, because the deciphered playlist still carries its '#' padding
    // to a whole block.
    EXPECT_EQ(list.substr(0, expected.size()), expected);

    std::vector<std::string> names = {enc.outPlaylist};
    for (size_t i = 0; i < segments.size(); ++i) {
        const std::string name = mediatest::TestEncoder::nameOf(int(i));
        names.push_back(name);
        EXPECT_EQ(enc.outputFiles[i + 1], out.file(name));
        const std::string cipher = mediatest::readFile(out.file(name));
        // For example, a 50001-byte segment is one full 40960-byte chunk plus 9041 bytes raised to
        // 9056, so 50016 bytes.
        EXPECT_EQ(cipher.size(), mediatest::cipheredSize(plains[i].size()));
        const std::string back = mediatest::decipher(cipher, mediatest::TestEncoder::keyOf(int(i)), name);
        EXPECT_TRUE(back.compare(0, plains[i].size(), plains[i]) == 0) << name;
    }
    std::sort(names.begin(), names.end());
    // With deleteInputs set, the plain playlist and segments are gone. Only the ciphered playlist
    // and segments remain, in sorted order.
    EXPECT_EQ(mediatest::listDir(out.path()), names);
}

// av.mp4 lasts 11 s, which at the 5-second segment length gives at least three segments. The
// shorter clips may give a single one.
INSTANTIATE_TEST_SUITE_P(Clips, HlsPipeline,
                         ::testing::Values(ClipCase{"av.mp4", 11, 3}, ClipCase{"fps60.mp4", 2, 1},
                                           ClipCase{"tone.mp3", 3, 1}));
