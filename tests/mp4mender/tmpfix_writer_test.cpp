// The repaired file's layout beyond 4 GiB, where chunk offsets and the mdat size take 64 bits:
// a recording's samples placed past a hole of 5 GiB in a sparse file, described by the moov the
// repair builds, must be found and decoded by ffmpeg.
#include <QFile>
#include <QFileInfo>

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

} // namespace
