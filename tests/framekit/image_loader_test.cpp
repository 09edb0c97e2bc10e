// fk_graphics_load_image against pictures made per run with ffmpeg -f lavfi, compared with
// ffmpeg's own decode of the same files; and the files it must refuse, each with one warning.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <vector>

#include "framekit.h"
#include "media_files.h"

namespace {

mediatest::TempDir* g_dir = nullptr;

std::string Path(const std::string& name) {
    return *g_dir / name;
}

// Makes a file from a lavfi source; the arguments after the source go before the output name.
bool Make(const std::string& name, const std::string& source, const std::vector<std::string>& options) {
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(Path(name));
    return mediatest::Run(args) == 0;
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override { g_dir = new mediatest::TempDir; }
    void TearDown() override {
        delete g_dir;
        g_dir = nullptr;
    }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

// The warnings the loader logs while the object lives.
class Warnings {
public:
    Warnings() { fk_set_log_handle(&Warnings::Handler, this); }
    ~Warnings() { fk_set_log_handle(&Warnings::Discard, nullptr); }
    std::vector<std::string> lines;
    int other_levels = 0;

private:
    static void Handler(int level, const char* format, va_list args, void* param) {
        auto* self = static_cast<Warnings*>(param);
        char text[1024];
        vsnprintf(text, sizeof(text), format, args);
        if (level == FK_LOG_WARNING)
            self->lines.push_back(text);
        else
            self->other_levels++;
    }
    static void Discard(int, const char*, va_list, void*) {}
};

struct Loaded {
    std::vector<uint8_t> pixels;
    int width = -7;
    int height = -7;
    bool ok = false;
};

Loaded Load(const char* path) {
    Loaded out;
    uint8_t* pixels = fk_graphics_load_image(path, &out.width, &out.height);
    if (pixels) {
        out.ok = true;
        out.pixels.assign(pixels, pixels + size_t(out.width) * out.height * 4);
        fk_free(pixels);
    }
    return out;
}

int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// Odd widths make the decoders' rows padded: the result must still come packed.
TEST(ImageLoader, PicturesEqualFfmpegsOwnDecode) {
    const struct {
        const char* name;
        const char* source;
        std::vector<std::string> options;
        int width, height;
        int tolerance;  // lossy pictures: room for the two conversions' rounding
    } cases[] = {
        {"palette.png", "testsrc=size=37x23:rate=1", {"-frames:v", "1", "-pix_fmt", "pal8"}, 37, 23, 0},
        {"rgba.png",
         "testsrc=size=37x23:rate=1,format=rgba,colorchannelmixer=aa=0.5",
         {"-frames:v", "1", "-pix_fmt", "rgba"},
         37,
         23,
         0},
        {"rgb.png", "testsrc=size=33x17:rate=1", {"-frames:v", "1", "-pix_fmt", "rgb24"}, 33, 17, 0},
        {"picture.bmp", "testsrc=size=31x9:rate=1", {"-frames:v", "1", "-pix_fmt", "bgr24"}, 31, 9, 0},
        {"picture.jpg", "testsrc=size=37x23:rate=1", {"-frames:v", "1", "-q:v", "2"}, 37, 23, 1},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Make(c.name, c.source, c.options)) << c.name;
        const std::vector<uint8_t> expected = mediatest::FfmpegRgba(Path(c.name), Path(std::string(c.name) + ".rgba"));
        ASSERT_EQ(expected.size(), size_t(c.width) * c.height * 4) << c.name;
        Warnings warnings;
        const Loaded got = Load(Path(c.name).c_str());
        ASSERT_TRUE(got.ok) << c.name;
        EXPECT_TRUE(warnings.lines.empty()) << c.name << ": " << warnings.lines.front();
        EXPECT_EQ(got.width, c.width) << c.name;
        EXPECT_EQ(got.height, c.height) << c.name;
        ASSERT_EQ(got.pixels.size(), expected.size()) << c.name;
        EXPECT_LE(MaxDifference(got.pixels, expected), c.tolerance) << c.name;
    }
}

// The first packet of this file is the audio track's: only the picture's own packets may reach
// its decoder, which here also takes several packets before it gives the first frame.
TEST(ImageLoader, MovieWhoseFirstPacketIsAudioDecodesItsPicture) {
    ASSERT_TRUE(mediatest::Run({"ffmpeg",
                                "-nostdin",
                                "-v",
                                "error",
                                "-y",
                                "-f",
                                "lavfi",
                                "-i",
                                "sine=frequency=440:duration=2",
                                "-f",
                                "lavfi",
                                "-i",
                                "testsrc2=size=64x48:rate=25:duration=2",
                                "-map",
                                "0:a",
                                "-map",
                                "1:v",
                                "-c:a",
                                "aac",
                                "-c:v",
                                "libx264",
                                "-bf",
                                "0",
                                "-pix_fmt",
                                "yuv420p",
                                Path("audio-first.mp4")}) == 0);
    ASSERT_EQ(mediatest::Run({"ffprobe", "-v", "error", "-show_entries", "packet=codec_type", "-of", "csv=p=0",
                              Path("audio-first.mp4")},
                             Path("packets.txt")),
              0);
    const std::vector<uint8_t> packets = mediatest::ReadFile(Path("packets.txt"));
    const std::string first(packets.begin(), std::find(packets.begin(), packets.end(), '\n'));
    ASSERT_EQ(first.substr(0, 5), "audio") << "the file does not start as the test needs";

    const std::vector<uint8_t> expected = mediatest::FfmpegRgba(Path("audio-first.mp4"), Path("audio-first.rgba"));
    ASSERT_EQ(expected.size(), size_t(64) * 48 * 4);
    Warnings warnings;
    const Loaded got = Load(Path("audio-first.mp4").c_str());
    ASSERT_TRUE(got.ok);
    EXPECT_TRUE(warnings.lines.empty());
    EXPECT_EQ(got.width, 64);
    EXPECT_EQ(got.height, 48);
    EXPECT_LE(MaxDifference(got.pixels, expected), 1);
}

// Every refusal is null with one warning and leaves the caller's width and height alone. A
// stream of pictures that never decode ends: at the end of a short file with the flush, in a
// long one after a bounded number of packets.
TEST(ImageLoader, RefusedFilesGiveNullWithOneWarning) {
    mediatest::WriteFile(Path("text.png"), "this is not a picture\n");
    mediatest::WriteFile(Path("empty.png"), "");
    // H.264 without its key frame: every packet is taken, none gives a picture.
    const auto no_key_frame = [](const char* name, const char* duration) {
        return Make(
            name, std::string("testsrc=size=64x48:rate=25:duration=") + duration,
            {"-c:v", "libx264", "-bf", "0", "-x264-params", "keyint=1000", "-bsf:v", "filter_units=remove_types=5|6"});
    };
    ASSERT_TRUE(no_key_frame("no-key-short.mp4", "1"));
    ASSERT_TRUE(no_key_frame("no-key-long.mp4", "8"));
    ASSERT_TRUE(mediatest::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1",
                                Path("sound.wav")}) == 0);
    const struct {
        std::string path;
        const char* prefix;
    } cases[] = {
        {Path("text.png"), ""},
        {Path("empty.png"), ""},
        {Path("missing.png"), "Failed to open file '"},
        {Path("sound.wav"), "Couldn't find video stream in file '"},
        {Path("no-key-short.mp4"), "Failed to decode frame for '"},
        {Path("no-key-long.mp4"), "Failed to decode frame for '"},
    };
    for (const auto& c : cases) {
        Warnings warnings;
        const Loaded got = Load(c.path.c_str());
        EXPECT_FALSE(got.ok) << c.path;
        EXPECT_EQ(got.width, -7) << c.path;
        EXPECT_EQ(got.height, -7) << c.path;
        ASSERT_EQ(warnings.lines.size(), 1u) << c.path;
        EXPECT_EQ(warnings.lines[0].rfind(c.prefix, 0), 0u) << warnings.lines[0];
        EXPECT_NE(warnings.lines[0].find(c.path), std::string::npos) << warnings.lines[0];
    }
}

// A PNG of the given size as its header says, with an empty compressed stream for pixels: a
// few dozen bytes that name a picture of any size.
std::string PngHeaderOnly(uint32_t width, uint32_t height) {
    auto crc = [](const std::string& bytes) {
        uint32_t c = 0xFFFFFFFFu;
        for (unsigned char b : bytes) {
            c ^= b;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return c ^ 0xFFFFFFFFu;
    };
    auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    auto chunk = [&](const std::string& type, const std::string& data) {
        return be32(uint32_t(data.size())) + type + data + be32(crc(type + data));
    };
    std::string ihdr = be32(width) + be32(height);
    ihdr += std::string{8, 0, 0, 0, 0};  // 8-bit grey, no interlace
    const std::string empty_zlib("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", empty_zlib) + chunk("IEND", "");
}

TEST(ImageLoader, PicturesAboveTheTextureLimitOrPixelBudgetAreRefusedFromTheirHeader) {
    const struct {
        const char* name;
        uint32_t width, height;
    } cases[] = {
        {"wide.png", 16385, 1},  // one past the texture limit
        {"tall.png", 1, 100000},
        {"huge.png", 16000, 16000},  // within the side limit, far above the pixel budget
    };
    for (const auto& c : cases) {
        mediatest::WriteFile(Path(c.name), PngHeaderOnly(c.width, c.height));
        Warnings warnings;
        const Loaded got = Load(Path(c.name).c_str());
        EXPECT_FALSE(got.ok) << c.name;
        EXPECT_EQ(got.width, -7) << c.name;
        ASSERT_EQ(warnings.lines.size(), 1u) << c.name;
        EXPECT_EQ(warnings.lines[0].rfind("Picture '" + Path(c.name) + "' is too large to load", 0), 0u)
            << warnings.lines[0];
    }
    // A size no picture can have is refused as undecodable.
    mediatest::WriteFile(Path("giant.png"), PngHeaderOnly(0x7FFFFFFF, 0x7FFFFFFF));
    {
        Warnings warnings;
        EXPECT_FALSE(Load(Path("giant.png").c_str()).ok);
        EXPECT_EQ(warnings.lines.size(), 1u);
    }
    // At the limit a picture loads.
    ASSERT_TRUE(Make("limit.png", "color=c=gray:size=16384x2", {"-frames:v", "1"}));
    const Loaded got = Load(Path("limit.png").c_str());
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.width, 16384);
    EXPECT_EQ(got.height, 2);
}

TEST(ImageLoader, NullOrEmptyPathIsSilent) {
    for (const char* path : {static_cast<const char*>(nullptr), ""}) {
        Warnings warnings;
        const Loaded got = Load(path);
        EXPECT_FALSE(got.ok);
        EXPECT_EQ(got.width, -7);
        EXPECT_EQ(got.height, -7);
        EXPECT_TRUE(warnings.lines.empty());
        EXPECT_EQ(warnings.other_levels, 0);
    }
}

}  // namespace
