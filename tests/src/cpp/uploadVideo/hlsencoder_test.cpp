/*
 * Tests for the HLS encoder, mostly run through TestEncoder from the test utilities, which hands
 * out keys and output names and records progress, output paths and key requests. Each test fills a
 * temporary folder with a plain playlist and segment files, then runs encryptPlaylist,
 * encryptSegment or segmentCount. Successful runs are checked by reading the outputs back and
 * deciphering them with the key and output name the encoder was given, then comparing against the
 * plain bytes. Refused or failed runs must return -1 (or false) and leave the folder as it was,
 * which the tests check by comparing listings or content digests taken before and after.
 */
#include "uploadVideo/hlsencoder.h"

#include "hlstestutil.h"
#include "mediatestutil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

using mediatest::decipher;
using mediatest::readFile;
using mediatest::TempDir;
using mediatest::TestEncoder;
using mediatest::writeFile;

namespace {

// Builds deterministic test bytes from the index and seed, so each case can rebuild its expected
// plain text. The i >> 8 term shifts each 256-byte block: with seed 3, byte 0 is 51 and byte 256
// is 52, so repeated blocks never look alike.
std::string pattern(size_t size, int seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + size_t(seed) * 17 + (i >> 8)) & 0xff);
    return bytes;
}

// Three segments with durations 5, 5 and 1. The tag lines start with '#', and only seg0.ts,
// seg1.ts and seg2.ts are segment names.
const char *kPlaylist = "#EXTM3U\n#EXT-X-TARGETDURATION:5\n#EXTINF:5.0,\nseg0.ts\n"
                        "#EXTINF:5.0,\nseg1.ts\n#EXTINF:1.0,\nseg2.ts\n#EXT-X-ENDLIST\n";

} // namespace

// Each expected size is the plain size rounded up to a multiple of 16. For example, 100 needs 7
// blocks and gives 112, 40961 gives 40976, and 0 stays 0. Sizes that are already multiples, such
// as 16, 40960 and 100000, gain no padding.
TEST(HlsEncoder, SegmentSizesFollowTheChunkAndBlockRules)
{
    struct Case {
        size_t size;
        size_t expected;
    };
    for (const Case c : {Case{100, 112}, Case{0, 0}, Case{16, 16}, Case{40960, 40960}, Case{40961, 40976},
                         Case{100000, 100000}, Case{100001, 100016}}) {
        // Names the failing size in the test output, because all cases run inside one test.
        SCOPED_TRACE(c.size);
        TempDir dir;
        const std::string plain = pattern(c.size, 3);
        writeFile(dir.file("in.ts"), plain);
        TestEncoder enc;
        uint64_t counter = 0;
        // The md5 hex of the output name goes in with key index 4. The decipher call below is
        // given the same name "out.ts", so the name passed here and the one used to decipher must
        // agree.
        const std::string mask = mediatest::md5Hex("out.ts");
        ASSERT_TRUE(enc.encryptSegment(dir.file("in.ts"), dir.file("out.ts"), 4, mask, counter));
        const std::string cipher = readFile(dir.file("out.ts"));
        ASSERT_EQ(cipher.size(), c.expected);
        // The byte counter grows by the ciphered size, padding included, and not by the plain
        // size.
        EXPECT_EQ(counter, c.expected);
        const std::string back = decipher(cipher, TestEncoder::keyOf(4), "out.ts");
        EXPECT_EQ(back.substr(0, c.size), plain);
        // The padding is '#' bytes: for 100 bytes that is 12 of them. For size 0 both substrings
        // are empty.
        EXPECT_EQ(back.substr(c.size), std::string(c.expected - c.size, '#'));
        // One key request per chunk.
        EXPECT_EQ(enc.keyRequests[4], int((c.size + HLS_ENCODER::kChunkSize - 1) / HLS_ENCODER::kChunkSize));
    }
}

// Covers a full playlist run: the segment names are rewritten in the playlist, each file gets its
// own key, and the run reports progress, output paths and the total bytes written.
TEST(HlsEncoder, PlaylistAndSegmentsDecipherWithTheKeysHandedOut)
{
    TempDir dir;
    writeFile(dir.file("index.m3u8"), kPlaylist);
    std::vector<std::string> plains;
    for (int i = 0; i < 3; ++i) {
        // The segments are 30000, 55000 and 80000 bytes, so each one spans more than one 16-byte
        // block and gets a different amount of padding.
        plains.push_back(pattern(size_t(30000 + 25000 * i), i));
        writeFile(dir.file("seg" + std::to_string(i) + ".ts"), plains.back());
    }

    TestEncoder enc;
    ASSERT_EQ(enc.encryptPlaylist(dir.file("index.m3u8")), 0);
    EXPECT_EQ(enc.givenPlaylistName, "index.m3u8");
    EXPECT_EQ(enc.listedNames, (std::vector<std::string>{"seg0.ts", "seg1.ts", "seg2.ts"}));
    // Progress is reported once per finished segment, as a fraction of the listed count: 1/3, 2/3,
    // then 1.
    EXPECT_EQ(enc.progress, (std::vector<double>{1.0 / 3, 2.0 / 3, 1.0}));

    // Outputs are recorded with the playlist first and then the segments in listed order, each as
    // a path inside the playlist's folder.
    const std::vector<std::string> expectedOutputs = {dir.file("play_cipher.m3u8"), dir.file(TestEncoder::nameOf(0)),
                                                      dir.file(TestEncoder::nameOf(1)),
                                                      dir.file(TestEncoder::nameOf(2))};
    EXPECT_EQ(enc.outputFiles, expectedOutputs);

    // The playlist is enciphered with key index -1, which sets it apart from segment indexes 0 to
    // 2, and with its own output name.
    const std::string list =
        decipher(readFile(dir.file("play_cipher.m3u8")), TestEncoder::keyOf(-1), "play_cipher.m3u8");
    const std::string rewritten = "#EXTM3U\n#EXT-X-TARGETDURATION:5\n#EXTINF:5.0,\n" + TestEncoder::nameOf(0)
                                  + "\n#EXTINF:5.0,\n" + TestEncoder::nameOf(1) + "\n#EXTINF:1.0,\n"
                                  + TestEncoder::nameOf(2) + "\n#EXT-X-ENDLIST\n";
    // The rewritten playlist keeps every tag line as it was and swaps each listed name for the
    // output name handed out for that index.
    EXPECT_EQ(list.substr(0, rewritten.size()), rewritten);
    // After the rewritten text, only '#' padding may follow.
    EXPECT_EQ(list.find_first_not_of('#', rewritten.size()), std::string::npos);

    // bytesWritten is expected to equal the enciphered playlist plus all enciphered segments,
    // padding included.
    uint64_t total = readFile(dir.file("play_cipher.m3u8")).size();
    for (int i = 0; i < 3; ++i) {
        const std::string name = TestEncoder::nameOf(i);
        const std::string cipher = readFile(dir.file(name));
        total += cipher.size();
        EXPECT_EQ(cipher.size(), mediatest::cipheredSize(plains[size_t(i)].size()));
        EXPECT_EQ(decipher(cipher, TestEncoder::keyOf(i), name).substr(0, plains[size_t(i)].size()), plains[size_t(i)]);
    }
    EXPECT_EQ(enc.bytesWritten, total);
    // Without the delete flag the plain files stay.
    EXPECT_TRUE(std::filesystem::exists(dir.file("seg0.ts")));
    // Without the delete flag, the temporary playlist written on the way to the output playlist
    // also remains.
    EXPECT_TRUE(std::filesystem::exists(dir.file("play_cipher.m3u8.tmp")));
}

// The CR of each CRLF must not end up in a name, and the trailing space after "seg0.ts" is dropped
// as well, so the listed name is exactly "seg0.ts".
TEST(HlsEncoder, CrLfLineEndsAreReadAsLineEnds)
{
    TempDir dir;
    writeFile(dir.file("index.m3u8"), "#EXTM3U\r\n#EXTINF:1.0,\r\nseg0.ts \r\n#EXT-X-ENDLIST\r\n");
    writeFile(dir.file("seg0.ts"), pattern(500, 1));
    TestEncoder enc;
    ASSERT_EQ(enc.segmentCount(dir.file("index.m3u8")), 1);
    ASSERT_EQ(enc.encryptPlaylist(dir.file("index.m3u8")), 0);
    EXPECT_EQ(enc.listedNames, (std::vector<std::string>{"seg0.ts"}));
    const std::string list =
        decipher(readFile(dir.file("play_cipher.m3u8")), TestEncoder::keyOf(-1), "play_cipher.m3u8");
    // The rewritten playlist ends its lines with LF only, whatever the input used.
    const std::string expected = "#EXTM3U\n#EXTINF:1.0,\n" + TestEncoder::nameOf(0) + "\n#EXT-X-ENDLIST\n";
    EXPECT_EQ(list.substr(0, expected.size()), expected);
}

// With no segment lines, no progress is reported and the only output is the enciphered playlist.
TEST(HlsEncoder, PlaylistWithoutSegmentsIsStillEnciphered)
{
    TempDir dir;
    writeFile(dir.file("index.m3u8"), "#EXTM3U\n#EXT-X-ENDLIST\n");
    TestEncoder enc;
    ASSERT_EQ(enc.encryptPlaylist(dir.file("index.m3u8")), 0);
    EXPECT_TRUE(enc.progress.empty());
    EXPECT_EQ(enc.outputFiles, (std::vector<std::string>{dir.file("play_cipher.m3u8")}));
    EXPECT_EQ(enc.segmentCount(dir.file("index.m3u8")), 0);
}

// With deleteInputs set, the plain playlist, the plain segments and the temporary playlist are all
// gone. listDir gives the names in sorted order.
TEST(HlsEncoder, DeleteFlagLeavesOnlyTheOutputs)
{
    TempDir dir;
    writeFile(dir.file("index.m3u8"), kPlaylist);
    for (int i = 0; i < 3; ++i)
        writeFile(dir.file("seg" + std::to_string(i) + ".ts"), pattern(1000, i));
    TestEncoder enc;
    enc.deleteInputs = true;
    ASSERT_EQ(enc.encryptPlaylist(dir.file("index.m3u8")), 0);
    EXPECT_EQ(mediatest::listDir(dir.path()),
              (std::vector<std::string>{"play_cipher.m3u8", TestEncoder::nameOf(0), TestEncoder::nameOf(1),
                                        TestEncoder::nameOf(2)}));
}

// A bare playlist name is resolved against the working folder, and the outputs are reported
// without a folder prefix.
TEST(HlsEncoder, PlaylistPathWithoutFolderUsesTheCurrentFolder)
{
    TempDir dir;
    writeFile(dir.file("index.m3u8"), "#EXTM3U\n#EXTINF:1.0,\nseg0.ts\n");
    writeFile(dir.file("seg0.ts"), pattern(64, 0));
    char previous[4096];
    ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    TestEncoder enc;
    // The result and outputs are captured and checked only after the working folder is restored.
    // An ASSERT failing before the restore would return early and leave later tests running inside
    // a removed temporary folder.
    const int result = enc.encryptPlaylist("index.m3u8");
    const std::vector<std::string> outputs = enc.outputFiles;
    ASSERT_EQ(::chdir(previous), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(outputs, (std::vector<std::string>{"play_cipher.m3u8", TestEncoder::nameOf(0)}));
    EXPECT_TRUE(std::filesystem::exists(dir.file(TestEncoder::nameOf(0))));
}

// The plain base class is enough for counting. The extra blank LF and CRLF lines added after the
// playlist do not count as segments.
TEST(HlsEncoder, SegmentCountSkipsTagsAndBlankLines)
{
    TempDir dir;
    writeFile(dir.file("index.m3u8"), std::string(kPlaylist) + "\n\r\n");
    HLS_ENCODER enc;
    EXPECT_EQ(enc.segmentCount(dir.file("index.m3u8")), 3);
    // A playlist that cannot be opened gives -1, not 0.
    EXPECT_EQ(enc.segmentCount(dir.file("missing.m3u8")), -1);
}

// Names from a playlist or from the service are names inside the playlist's folder: anything
// else is refused before a byte is written outside it or a file is deleted there.
TEST(HlsEncoder, NamesThatLeaveTheFolderAreRefused)
{
    // Each case sets one name that points outside the folder, into a sub-folder, is empty, or
    // would overwrite an input. The other fields keep their usual values.
    struct Case {
        const char *what;
        std::string listed;
        std::string given; // output segment name; empty: the usual one
        std::string playlist;
        bool emptyName = false; // the service hands out an empty segment name
    };
    // Every case must be refused. "sub/seg0.ts" and "../outside.ts" really exist, so refusing them
    // cannot be put down to a missing file.
    const std::vector<Case> cases = {
        {"listed with ..", "../outside.ts", "", "play_cipher.m3u8"},
        {"listed absolute", "/etc/hostname", "", "play_cipher.m3u8"},
        {"listed in a sub-folder", "sub/seg0.ts", "", "play_cipher.m3u8"},
        {"output with ..", "seg0.ts", "../escaped.ts", "play_cipher.m3u8"},
        {"output in a sub-folder", "seg0.ts", "sub/x.ts", "play_cipher.m3u8"},
        {"segment output empty", "seg0.ts", "", "play_cipher.m3u8", true},
        {"playlist output empty", "seg0.ts", "", ""},
        {"playlist with ..", "seg0.ts", "", "../play.m3u8"},
        {"output overwrites its input", "seg0.ts", "seg0.ts", "play_cipher.m3u8"},
        {"output overwrites the playlist", "seg0.ts", "index.m3u8", "play_cipher.m3u8"},
        {"playlist output overwrites a segment", "seg0.ts", "", "seg0.ts"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir outer;
        const std::string dir = outer.file("hls");
        std::filesystem::create_directory(dir);
        // The sub-folder and the outer file give escaping names a real target, whose contents are
        // compared afterwards.
        std::filesystem::create_directory(dir + "/sub");
        const std::string outside = pattern(300, 9);
        writeFile(outer.file("outside.ts"), outside);
        writeFile(dir + "/sub/seg0.ts", outside);
        writeFile(dir + "/index.m3u8", "#EXTM3U\n#EXTINF:1.0,\n" + c.listed + "\n");
        const std::string segment = pattern(300, 1);
        writeFile(dir + "/seg0.ts", segment);

        TestEncoder enc;
        // The delete flag is on, so the checks below also cover files that a wrongly accepted run
        // would delete.
        enc.deleteInputs = true;
        enc.outPlaylist = c.playlist;
        // An override is set only when a name is given, or when the case asks for an empty one;
        // otherwise the usual name from TestEncoder is kept.
        if (!c.given.empty() || c.emptyName)
            enc.nameOverride[0] = c.given;
        EXPECT_EQ(enc.encryptPlaylist(dir + "/index.m3u8"), -1);
        // A refused run reports no outputs, and every file around the folder keeps its bytes.
        EXPECT_TRUE(enc.outputFiles.empty());
        EXPECT_EQ(readFile(outer.file("outside.ts")), outside);
        EXPECT_EQ(readFile(dir + "/sub/seg0.ts"), outside);
        EXPECT_EQ(readFile(dir + "/seg0.ts"), segment);
        EXPECT_FALSE(std::filesystem::exists(outer.file("escaped.ts")));
        EXPECT_FALSE(std::filesystem::exists(outer.file("play.m3u8")));
        EXPECT_TRUE(std::filesystem::exists(dir + "/index.m3u8"));
    }
}

// Segment 2 is given segment 0's usual output name, so two inputs would write one file.
TEST(HlsEncoder, TwoSegmentsGivenOneNameAreRefused)
{
    TempDir dir;
    writeFile(dir.file("index.m3u8"), kPlaylist);
    for (int i = 0; i < 3; ++i)
        writeFile(dir.file("seg" + std::to_string(i) + ".ts"), pattern(100, i));
    TestEncoder enc;
    enc.nameOverride[2] = TestEncoder::nameOf(0);
    EXPECT_EQ(enc.encryptPlaylist(dir.file("index.m3u8")), -1);
    // The clash is found before anything is written, so not even segment 0's output exists.
    EXPECT_FALSE(std::filesystem::exists(dir.file(TestEncoder::nameOf(0))));
}

TEST(HlsEncoder, FailuresGiveMinusOne)
{
    TempDir dir;
    writeFile(dir.file("index.m3u8"), kPlaylist);
    writeFile(dir.file("seg0.ts"), pattern(100, 0));
    // seg1.ts is left missing, so the run fails at the second segment.
    writeFile(dir.file("seg2.ts"), pattern(100, 2));

    // A listed segment that does not exist fails when its turn comes.
    {
        TestEncoder enc;
        // The failure comes only after segment 0 finished, as the single 1/3 progress entry below
        // shows.
        EXPECT_EQ(enc.encryptPlaylist(dir.file("index.m3u8")), -1);
        // What the failed run wrote is removed again.
        EXPECT_FALSE(std::filesystem::exists(dir.file("play_cipher.m3u8")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("play_cipher.m3u8.tmp")));
        EXPECT_FALSE(std::filesystem::exists(dir.file(TestEncoder::nameOf(0))));
        EXPECT_EQ(enc.progress, (std::vector<double>{1.0 / 3}));
        EXPECT_TRUE(enc.outputFiles.empty());
    }
    // From here on, every listed segment exists, so each later failure has a different cause.
    writeFile(dir.file("seg1.ts"), pattern(100, 1));
    // A key shorter than 32 bytes gives no key schedule.
    {
        TestEncoder enc;
        // "short key" is 9 bytes.
        enc.keyOverride = "short key";
        EXPECT_EQ(enc.encryptPlaylist(dir.file("index.m3u8")), -1);
    }
    // A missing playlist.
    {
        TestEncoder enc;
        EXPECT_EQ(enc.encryptPlaylist(dir.file("missing.m3u8")), -1);
    }
    // The base's empty keys and names.
    {
        // The base class supplies no keys or names, so a run without a subclass fails.
        HLS_ENCODER enc;
        EXPECT_EQ(enc.encryptPlaylist(dir.file("index.m3u8")), -1);
    }
    // Stopped before the run: no segment is enciphered and the enciphered playlist is removed.
    {
        TestEncoder enc;
        enc.outPlaylist = "stopped.m3u8";
        // stop() is called before the run. The run returns -1 without enciphering any segment, and
        // the playlist named here is gone.
        enc.stop();
        EXPECT_EQ(enc.encryptPlaylist(dir.file("index.m3u8")), -1);
        EXPECT_TRUE(enc.progress.empty());
        EXPECT_TRUE(enc.outputFiles.empty());
        EXPECT_FALSE(std::filesystem::exists(dir.file("stopped.m3u8")));
    }
}

// A subclass that supplies everything but progress: the base's progress raises its error at
// the first segment, and the run turns it into its result.
TEST(HlsEncoder, BaseProgressFailsTheRunWithoutThrowing)
{
    // Keys and names come from TestEncoder's helpers, while progress is left to the base class,
    // whose error has to become the -1 result rather than escape.
    struct NoProgress : HLS_ENCODER {
        void keyFor(std::string &key, const std::string &, int index) override { key = TestEncoder::keyOf(index); }
        void segmentName(std::string &name, const std::string &, int index) override
        {
            name = TestEncoder::nameOf(index);
        }
        void playlistName(std::string &name, const std::string &) override { name = "p.m3u8"; }
    };
    TempDir dir;
    // The segment line has no EXTINF tag before it and is still taken as a segment.
    writeFile(dir.file("index.m3u8"), "#EXTM3U\nseg0.ts\n");
    writeFile(dir.file("seg0.ts"), pattern(100, 0));
    NoProgress enc;
    EXPECT_EQ(enc.encryptPlaylist(dir.file("index.m3u8")), -1);
}

// A segment written over its own input would be read after it was truncated: the cipher
// refuses the pair however the two paths name the same file, and creates nothing.
TEST(HlsEncoder, SegmentOutputThatIsItsInputIsRefused)
{
    // Every case gives the output as a different path or link to in.ts, and the refusal must hold
    // for each.
    struct Case {
        const char *what;
        std::string output; // relative to the folder
        std::string link;   // made before the call: a name for in.ts
        bool symbolic = false;
    };
    const std::vector<Case> cases = {
        {"same path", "in.ts", ""},
        {"another path to it", "sub/../in.ts", ""},
        {"hard link", "hard.ts", "hard.ts"},
        {"symbolic link", "soft.ts", "soft.ts", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::filesystem::create_directory(dir.file("sub"));
        const std::string plain = pattern(3000, 5);
        writeFile(dir.file("in.ts"), plain);
        // A hard link shares the file with in.ts, and a symbolic link points to it; both are made
        // before the call.
        if (!c.link.empty()) {
            if (c.symbolic)
                std::filesystem::create_symlink(dir.file("in.ts"), dir.file(c.link));
            else
                std::filesystem::create_hard_link(dir.file("in.ts"), dir.file(c.link));
        }
        TestEncoder enc;
        uint64_t counter = 0;
        // The call must fail without counting bytes and, as checked below, without asking for a
        // key, so the clash is found before any key is fetched.
        EXPECT_FALSE(enc.encryptSegment(dir.file("in.ts"), dir.file(c.output), 0, mediatest::md5Hex("in.ts"), counter));
        EXPECT_EQ(counter, 0u);
        EXPECT_TRUE(readFile(dir.file("in.ts")) == plain) << "the input was changed";
        EXPECT_TRUE(enc.keyRequests.empty());
    }
}

// A folder as the segment input gives false, and no output file is created.
TEST(HlsEncoder, FolderAsSegmentInputCreatesNoOutput)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    TestEncoder enc;
    uint64_t counter = 0;
    EXPECT_FALSE(enc.encryptSegment(dir.file("sub"), dir.file("out.ts"), 0, mediatest::md5Hex("out.ts"), counter));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.ts")));
}

// The segment cipher is called directly by callers too: what a subclass throws ends in the
// failure result there as well.
TEST(HlsEncoder, ThrowingKeySourceFailsTheSegmentWithoutThrowing)
{
    // The key source throws from inside encryptSegment. The call must still return false, with the
    // counter left at 0.
    struct ThrowingKeys : TestEncoder {
        void keyFor(std::string &, const std::string &, int) override
        {
            throw std::out_of_range("no key for this index");
        }
    };
    TempDir dir;
    writeFile(dir.file("in.ts"), pattern(100, 0));
    ThrowingKeys enc;
    uint64_t counter = 0;
    bool result = true;
    EXPECT_NO_THROW(
        result = enc.encryptSegment(dir.file("in.ts"), dir.file("out.ts"), 0, mediatest::md5Hex("out.ts"), counter));
    EXPECT_FALSE(result);
    EXPECT_EQ(counter, 0u);
}

// Every name a run writes (the temporary playlist, the output playlist, the output segments)
// is checked against every name it reads before any file is opened for writing: a refused run
// leaves the folder exactly as it was.
TEST(HlsEncoder, CollidingNamesAreRefusedBeforeAnythingIsWritten)
{
    // The links field maps a new name to its target and makes hard links; symlinks makes symbolic
    // links the same way. outPlaylist defaults to the usual output playlist name.
    struct Case {
        const char *what;
        std::vector<std::string> listed;
        std::map<int, std::string> given;                       // output segment names that differ
        std::vector<std::pair<std::string, std::string>> links; // name -> target, hard links
        std::vector<std::pair<std::string, std::string>> symlinks;
        std::string outPlaylist = "play_cipher.m3u8";
    };
    // The temporary playlist name is the output playlist name plus ".tmp", the leftover seen when
    // inputs are kept.
    const std::string tmp = "play_cipher.m3u8.tmp";
    // Each case makes one name a run would write equal to, or linked to, a name it reads or
    // another name it writes.
    const std::vector<Case> cases = {
        {"a segment named like the temporary playlist", {"seg0.ts", tmp}, {}, {}, {}},
        {"an output segment named like the temporary playlist", {"seg0.ts", "seg1.ts"}, {{1, tmp}}, {}, {}},
        {"an output segment named like the output playlist", {"seg0.ts", "seg1.ts"}, {{1, "play_cipher.m3u8"}}, {}, {}},
        {"an output segment named like another input", {"seg0.ts", "seg1.ts"}, {{0, "seg1.ts"}}, {}, {}},
        {"one segment listed twice", {"seg0.ts", "seg0.ts"}, {}, {}, {}},
        {"an output segment that is a hard link to a segment",
         {"seg0.ts", "seg1.ts"},
         {},
         {{TestEncoder::nameOf(0), "seg1.ts"}},
         {}},
        {"the temporary playlist a symbolic link to a segment", {"seg0.ts", "seg1.ts"}, {}, {}, {{tmp, "seg1.ts"}}},
        {"the output playlist a symbolic link to the plain one",
         {"seg0.ts"},
         {},
         {},
         {{"play_cipher.m3u8", "index.m3u8"}}},
        {"two output segments that are one file",
         {"seg0.ts", "seg1.ts"},
         {},
         {{TestEncoder::nameOf(1), TestEncoder::nameOf(0)}},
         {}},
        {"a segment named like the file that replaces the plain playlist",
         {"seg0.ts", "index.m3u8.part"},
         {},
         {},
         {},
         "index.m3u8"},
        {"a segment output named like the plain playlist it replaces",
         {"seg0.ts"},
         {{0, "index.m3u8"}},
         {},
         {},
         "index.m3u8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string list = "#EXTM3U\n";
        for (const std::string &name : c.listed)
            list += "#EXTINF:1.0,\n" + name + "\n";
        writeFile(dir.file("index.m3u8"), list);
        for (size_t i = 0; i < c.listed.size(); ++i)
            writeFile(dir.file(c.listed[i]), pattern(200, int(i)));
        // seg1.ts exists in every case, even when it is not listed, so the link cases have a
        // target.
        writeFile(dir.file("seg1.ts"), pattern(200, 1));
        // An older output under segment 0's usual name must survive a refused run, and the
        // hard-link cases replace it with a link.
        writeFile(dir.file(TestEncoder::nameOf(0)), "an older output");
        for (const auto &l : c.links) {
            // create_hard_link fails if the name already exists, and the older output above may
            // hold it, so it is removed first.
            std::filesystem::remove(dir.file(l.first));
            std::filesystem::create_hard_link(dir.file(l.second), dir.file(l.first));
        }
        for (const auto &l : c.symlinks)
            std::filesystem::create_symlink(dir.file(l.second), dir.file(l.first));
        // Names and content digests: a refused run changes neither.
        const auto snapshot = [&dir] {
            std::map<std::string, std::string> files;
            for (const std::string &name : mediatest::listDir(dir.path()))
                files[name] = mediatest::md5Hex(readFile(dir.file(name)));
            return files;
        };
        const auto before = snapshot();

        TestEncoder enc;
        enc.deleteInputs = true;
        enc.nameOverride = c.given;
        enc.outPlaylist = c.outPlaylist;
        EXPECT_EQ(enc.encryptPlaylist(dir.file("index.m3u8")), -1);
        EXPECT_TRUE(enc.outputFiles.empty());
        // No key was requested, which shows the names are checked before any segment work starts.
        EXPECT_TRUE(enc.keyRequests.empty());
        EXPECT_EQ(snapshot(), before);
    }
}

// The output playlist may take the plain playlist's name: it replaces the plain one once it
// is complete, and the plain one is not deleted as an input afterwards.
TEST(HlsEncoder, OutputPlaylistMayReplaceThePlainOne)
{
    // Runs with and without the delete flag; in both, the plain playlist must end up as the
    // enciphered one.
    for (const bool deleteInputs : {false, true}) {
        SCOPED_TRACE(deleteInputs);
        TempDir dir;
        writeFile(dir.file("index.m3u8"), kPlaylist);
        for (int i = 0; i < 3; ++i)
            writeFile(dir.file("seg" + std::to_string(i) + ".ts"), pattern(1000, i));
        TestEncoder enc;
        enc.outPlaylist = "index.m3u8";
        enc.deleteInputs = deleteInputs;
        ASSERT_EQ(enc.encryptPlaylist(dir.file("index.m3u8")), 0);
        EXPECT_EQ(enc.outputFiles,
                  (std::vector<std::string>{dir.file("index.m3u8"), dir.file(TestEncoder::nameOf(0)),
                                            dir.file(TestEncoder::nameOf(1)), dir.file(TestEncoder::nameOf(2))}));
        const std::string rewritten = "#EXTM3U\n#EXT-X-TARGETDURATION:5\n#EXTINF:5.0,\n" + TestEncoder::nameOf(0)
                                      + "\n#EXTINF:5.0,\n" + TestEncoder::nameOf(1) + "\n#EXTINF:1.0,\n"
                                      + TestEncoder::nameOf(2) + "\n#EXT-X-ENDLIST\n";
        const std::string cipher = readFile(dir.file("index.m3u8"));
        // The file now called index.m3u8 holds the enciphered rewritten playlist, padded to the
        // ciphered size.
        EXPECT_EQ(cipher.size(), mediatest::cipheredSize(rewritten.size()));
        EXPECT_EQ(decipher(cipher, TestEncoder::keyOf(-1), "index.m3u8").substr(0, rewritten.size()), rewritten);
        std::vector<std::string> expected = {"index.m3u8", TestEncoder::nameOf(0), TestEncoder::nameOf(1),
                                             TestEncoder::nameOf(2)};
        // Without deletion the plain segments and index.m3u8.tmp remain. The plain index.m3u8 does
        // not remain, because the output replaced it.
        if (!deleteInputs)
            expected = {"index.m3u8",   "index.m3u8.tmp", "s0_cipher.ts", "s1_cipher.ts",
                        "s2_cipher.ts", "seg0.ts",        "seg1.ts",      "seg2.ts"};
        EXPECT_EQ(mediatest::listDir(dir.path()), expected);
    }
}

// A playlist that cannot be enciphered stays plain when the output was to replace it.
TEST(HlsEncoder, FailedReplacementKeepsThePlainPlaylist)
{
    // With a key too short to use, the run fails and index.m3u8 keeps its plain text. No other
    // file is added.
    TempDir dir;
    writeFile(dir.file("index.m3u8"), kPlaylist);
    for (int i = 0; i < 3; ++i)
        writeFile(dir.file("seg" + std::to_string(i) + ".ts"), pattern(1000, i));
    TestEncoder enc;
    enc.outPlaylist = "index.m3u8";
    enc.keyOverride = "short key";
    EXPECT_EQ(enc.encryptPlaylist(dir.file("index.m3u8")), -1);
    EXPECT_EQ(readFile(dir.file("index.m3u8")), kPlaylist);
    EXPECT_EQ(mediatest::listDir(dir.path()),
              (std::vector<std::string>{"index.m3u8", "seg0.ts", "seg1.ts", "seg2.ts"}));
}

// A run that fails midway, with the inputs to be deleted, leaves the folder as it found it:
// every plain segment kept, nothing it wrote left behind, so that the run can be repeated.
TEST(HlsEncoder, FailedRunKeepsItsInputsAndCanBeRepeated)
{
    // Runs once with a separate output playlist and once with the output replacing the plain
    // playlist.
    for (const char *outPlaylist : {"play_cipher.m3u8", "index.m3u8"}) {
        SCOPED_TRACE(outPlaylist);
        TempDir dir;
        writeFile(dir.file("index.m3u8"), kPlaylist);
        writeFile(dir.file("seg0.ts"), pattern(1000, 0));
        writeFile(dir.file("seg1.ts"), pattern(1000, 1));
        // The third segment cannot be read: a folder in its place.
        std::filesystem::create_directory(dir.file("seg2.ts"));
        // The listing includes the seg2.ts folder and must match exactly after the failed run.
        const std::vector<std::string> before = mediatest::listDir(dir.path());
        {
            TestEncoder enc;
            enc.outPlaylist = outPlaylist;
            enc.deleteInputs = true;
            EXPECT_EQ(enc.encryptPlaylist(dir.file("index.m3u8")), -1);
            EXPECT_EQ(mediatest::listDir(dir.path()), before);
            EXPECT_EQ(readFile(dir.file("index.m3u8")), kPlaylist);
            EXPECT_EQ(readFile(dir.file("seg0.ts")), pattern(1000, 0));
        }
        // The empty folder is removed and a real segment is written under its name, so the
        // repeated run can succeed.
        std::filesystem::remove(dir.file("seg2.ts"));
        writeFile(dir.file("seg2.ts"), pattern(1000, 2));
        TestEncoder again;
        again.outPlaylist = outPlaylist;
        again.deleteInputs = true;
        ASSERT_EQ(again.encryptPlaylist(dir.file("index.m3u8")), 0);
        // After the repeated run only the output playlist and the three enciphered segments
        // remain, and segment 0 still deciphers to its plain bytes.
        EXPECT_EQ(
            mediatest::listDir(dir.path()),
            (std::vector<std::string>{outPlaylist == std::string("index.m3u8") ? "index.m3u8" : "play_cipher.m3u8",
                                      TestEncoder::nameOf(0), TestEncoder::nameOf(1), TestEncoder::nameOf(2)}));
        EXPECT_EQ(decipher(readFile(dir.file(TestEncoder::nameOf(0))), TestEncoder::keyOf(0), TestEncoder::nameOf(0))
                      .substr(0, 1000),
                  pattern(1000, 0));
    }
}
