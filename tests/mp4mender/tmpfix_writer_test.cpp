// The repaired file's layout beyond 4 GiB, where chunk offsets and the mdat size take 64 bits:
// a recording's samples placed past a hole of 5 GiB in a sparse file, described by the moov the
// repair builds, must be found and decoded by ffmpeg. And the sound track's timing as the
// reference's AudioSpecificConfig describes it, for set-ups ffmpeg cannot make (HE-AAC).
#include <QFile>
#include <QFileInfo>

#include <initializer_list>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "tool/mp4writer.h"

using namespace fixtures;

namespace {

TEST(TmpfixWriter, SamplesBeyondFourGigabytesAreDescribedWithWideOffsets)
{
    const Recording &rec = recording(10, true);
    tmpfix::MappedFile intact;
    ASSERT_TRUE(intact.open(rec.original.toStdString()));
    tmpfix::Reference ref;
    std::string error;
    ASSERT_TRUE(ref.analyse(intact, &error)) << error;

    tmpfix::MovieTable table = tmpfix::movieSetup(ref, {}, {});
    const std::vector<Packet> list = packets(rec.original);
    ASSERT_FALSE(list.empty());
    uint64_t from = UINT64_MAX, to = 0;
    for (const Packet &p : list) {
        if (p.video) {
            tmpfix::MovieTable::Picture pic;
            pic.offset = uint64_t(p.pos);
            pic.size = uint32_t(p.size);
            pic.key = p.key;
            table.pictures.push_back(pic);
        } else {
            table.audio.push_back({uint64_t(p.pos), uint32_t(p.size)});
        }
        from = std::min(from, uint64_t(p.pos));
        to = std::max(to, uint64_t(p.pos + p.size));
    }

    const uint64_t hole = 5ull << 30;
    const uint64_t payload = hole + (to - from);
    const uint64_t at = tmpfix::payloadOffsetFor(from, payload);
    const tmpfix::Bytes header = tmpfix::fileHeader(at, payload);
    const tmpfix::Bytes moov = tmpfix::movieBox(table, int64_t(at + hole) - int64_t(from));
    ASSERT_EQ(header.size(), at);

    const QString path = workDir() + "/wide.mp4";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(reinterpret_cast<const char *>(header.data()), qint64(header.size())), qint64(header.size()));
        const QByteArray samples = readFile(rec.original).mid(int(from), int(to - from));
        ASSERT_TRUE(f.seek(qint64(at + hole)));
        ASSERT_EQ(f.write(samples), samples.size());
        ASSERT_EQ(f.write(reinterpret_cast<const char *>(moov.data()), qint64(moov.size())), qint64(moov.size()));
    }
    const QByteArray moovText(reinterpret_cast<const char *>(moov.data()), int(moov.size()));
    EXPECT_TRUE(moovText.contains("co64"));
    EXPECT_FALSE(moovText.contains("stco"));

    // Every sample where it was put, and the whole file decodes.
    const std::vector<Packet> found = packets(path);
    ASSERT_EQ(found.size(), list.size());
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(uint64_t(found[i].pos), uint64_t(list[i].pos) - from + at + hole) << i;
        EXPECT_EQ(found[i].size, list[i].size) << i;
        EXPECT_EQ(found[i].video, list[i].video) << i;
    }
    EXPECT_TRUE(decodesCleanly(path));
    QFile::remove(path);
}

// An AudioSpecificConfig from its fields, most significant bit first.
tmpfix::Bytes bitsToBytes(std::initializer_list<std::pair<unsigned, int>> fields)
{
    tmpfix::Bytes out;
    int used = 0;
    for (const auto &f : fields) {
        for (int i = f.second - 1; i >= 0; --i) {
            if (used % 8 == 0)
                out.push_back(0);
            out.back() |= uint8_t(((f.first >> i) & 1) << (7 - used % 8));
            ++used;
        }
    }
    return out;
}

TEST(TmpfixWriter, AudioFrameDurationFollowsTheAudioSpecificConfig)
{
    // Object type, frequency index, channels, [SBR: extension frequency index, core object
    // type], frame length flag, depends on core coder, extension flag. With SBR a frame is 1024
    // samples at the core rate: 2048 at the track's (doubled) rate, whatever the first bit of
    // the extension's frequency index.
    const struct {
        const char *name;
        tmpfix::Bytes config;
        uint32_t trackTimescale;
        uint32_t frameTicks;
        unsigned channels;
    } cases[] = {
        {"AAC-LC 44.1 kHz stereo", bitsToBytes({{2, 5}, {4, 4}, {2, 4}, {0, 3}}), 44100, 1024, 2},
        {"AAC-LC 960-sample frames", bitsToBytes({{2, 5}, {3, 4}, {1, 4}, {4, 3}}), 48000, 960, 1},
        {"AAC-LC explicit 22.05 kHz", bitsToBytes({{2, 5}, {15, 4}, {22050, 24}, {1, 4}, {0, 3}}), 22050, 1024, 1},
        {"HE-AAC 16 kHz (core 8 kHz)", bitsToBytes({{5, 5}, {11, 4}, {1, 4}, {8, 4}, {2, 5}, {0, 3}}), 16000, 2048, 1},
        {"HE-AAC 12 kHz (core 6 kHz explicit)",
         bitsToBytes({{5, 5}, {15, 4}, {6000, 24}, {2, 4}, {9, 4}, {2, 5}, {0, 3}}), 12000, 2048, 2},
        {"HE-AAC 32 kHz (core 16 kHz)", bitsToBytes({{5, 5}, {8, 4}, {2, 4}, {5, 4}, {2, 5}, {0, 3}}), 32000, 2048, 2},
        {"HE-AAC v2 16 kHz", bitsToBytes({{29, 5}, {11, 4}, {1, 4}, {8, 4}, {2, 5}, {0, 3}}), 16000, 2048, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tmpfix::Reference ref;
        ref.audioConfig = c.config;
        ref.audioTimescale = c.trackTimescale;
        const tmpfix::MovieTable t = tmpfix::movieSetup(ref, {}, {});
        EXPECT_EQ(t.audioTimescale, c.trackTimescale);
        EXPECT_EQ(t.audioFrameTicks, c.frameTicks);
        EXPECT_EQ(t.channels, c.channels);
    }
}

} // namespace
