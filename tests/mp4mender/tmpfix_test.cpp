// The analyser tool on its own: what the analysis keeps, the streams it writes and its exit
// status.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>

#include <functional>

#include <gtest/gtest.h>

#include "fixtures.h"

using namespace fixtures;

namespace {

// The extraction run, then the writing run: the repaired file at dir/name, or "" when either
// run failed. out receives what both wrote.
QString repaired(const QString &dir, const QString &bad, const QString &name, QByteArray *out = nullptr)
{
    QByteArray text, more;
    const QString plan = dir + "/plan", result = dir + "/" + name;
    QFile::remove(result);
    const bool ok = runTool(TMPFIX_PATH, dir, {bad, plan, dir + "/a.aac"}, &text) == 0
                    && runTool(TMPFIX_PATH, dir, {bad, "--mux", plan, result}, &more) == 0;
    if (out)
        *out = text + more;
    return ok ? result : QString();
}

// ffprobe's packet count of the file's first stream of `type` ("v" or "a").
int packetCount(const QString &file, const char *type)
{
    QByteArray count;
    if (run("ffprobe",
            {"-v", "error", "-select_streams", QStringLiteral("%1:0").arg(type), "-count_packets", "-show_entries",
             "stream=nb_read_packets", "-of", "csv=p=0", file},
            &count)
        != 0)
        return -1;
    return count.trimmed().toInt();
}

// The analysis keeps its findings as "key=value" lines.
QMap<QString, QString> analysis(const QString &dir)
{
    QMap<QString, QString> m;
    for (const QByteArray &line : readFile(dir + "/tmpfix.ref").split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0 && !m.contains(line.left(eq)))
            m[line.left(eq)] = line.mid(eq + 1);
    }
    return m;
}

TEST(Tmpfix, AnalysisKeepsParameterSetsAudioConfigAndTiming)
{
    struct {
        int fps;
        bool audio;
    } cases[] = {{10, true}, {25, true}, {10, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fps << (c.audio ? " with audio" : " without audio"));
        const QString dir = folder(c.audio ? (c.fps == 10 ? "an10" : "an25") : "an10v");
        ASSERT_EQ(runTool(TMPFIX_PATH, dir, {recording(c.fps, c.audio).reference, "--analyze"}), 0);
        const auto m = analysis(dir);
        EXPECT_EQ(m.value("nal_length_size"), "4");
        EXPECT_TRUE(m.value("sps").startsWith("67")); // NAL type 7
        EXPECT_TRUE(m.value("pps").startsWith("68")); // NAL type 8
        EXPECT_EQ(m.value("fps").toDouble(), double(c.fps));
        EXPECT_GT(m.value("video_timescale").toInt(), 0);
        if (c.audio) {
            // AAC LC (object type 2), 44100 Hz (index 4), two channels.
            EXPECT_EQ(m.value("audio_config").left(4), "1210");
            EXPECT_EQ(m.value("audio_timescale"), "44100");
        } else {
            EXPECT_TRUE(m.value("audio_config").isEmpty());
        }
    }
}

TEST(Tmpfix, UnreadableReferenceFailsTheAnalysis)
{
    const QString dir = folder("unreadable");
    writeFile(dir + "/text.mp4", "not a recording at all");
    int64_t cut;
    ASSERT_TRUE(damage(recording(10, true).original, Damage::CutMdat60, dir + "/nomoov.mp4", &cut));
    for (const QString &f : {dir + "/missing.mp4", dir + "/text.mp4", dir + "/nomoov.mp4"}) {
        SCOPED_TRACE(f.toStdString());
        EXPECT_NE(runTool(TMPFIX_PATH, dir, {f, "--analyze"}), 0);
        EXPECT_FALSE(QFileInfo::exists(dir + "/tmpfix.ref"));
    }
}

TEST(Tmpfix, ExtractionAndWritingKeepEveryPictureAndAudioFrameWithTheirTimes)
{
    const QString dir = folder("extract");
    const Recording &rec = recording(10, true);
    ASSERT_EQ(runTool(TMPFIX_PATH, dir, {rec.reference, "--analyze"}), 0);
    const QString bad = dir + "/bad.mp4";
    int64_t cut;
    ASSERT_TRUE(damage(rec.original, Damage::CutBeforeMoov, bad, &cut));
    QByteArray out;
    const QString result = repaired(dir, bad, "out.mp4", &out);
    ASSERT_FALSE(result.isEmpty()) << out.toStdString();
    EXPECT_TRUE(out.contains("progress 100%"));
    EXPECT_TRUE(out.contains("verified"));

    // Every picture, key pictures where the original has them, one picture time apart.
    const PacketCount want = packetsBefore(rec.original, cut);
    QByteArray listing;
    ASSERT_EQ(run("ffprobe",
                  {"-v", "error", "-select_streams", "v", "-show_entries", "packet=pts_time,dts_time,flags", "-of",
                   "csv=p=0", result},
                  &listing),
              0);
    int pictures = 0, keys = 0;
    for (const QByteArray &line : listing.trimmed().split('\n')) {
        const QList<QByteArray> f = line.split(',');
        ASSERT_GE(f.size(), 3) << line.toStdString();
        EXPECT_NEAR(f[0].toDouble(), pictures / 10.0, 1e-3);
        EXPECT_EQ(f[0], f[1]); // no B-frames: shown as decoded
        keys += f[2].startsWith('K');
        ++pictures;
    }
    EXPECT_EQ(pictures, want.video);
    EXPECT_EQ(keys, 3); // 50 frames, a GOP of 20

    // Every whole audio frame, each at the recording's own time (the encoder's priming frame
    // before zero, as the recording's edit list places it); the whole file decodes without a
    // complaint, and no separate audio file is left.
    auto audioTimes = [](const QString &file) {
        QByteArray listing;
        run("ffprobe",
            {"-v", "error", "-select_streams", "a", "-show_entries", "packet=pts_time", "-of", "csv=p=0", file},
            &listing);
        std::vector<double> times;
        // A packet with side data (the priming frame's samples to skip) gets a line of its own.
        for (const QByteArray &line : listing.trimmed().split('\n'))
            if (!line.trimmed().isEmpty())
                times.push_back(line.split(',').front().toDouble());
        return times;
    };
    const std::vector<double> times = audioTimes(result), recorded = audioTimes(rec.original);
    const int frames = int(times.size());
    ASSERT_LE(times.size(), recorded.size());
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(times[i], recorded[i], 1e-3) << i;
    EXPECT_EQ(frames, want.audio);
    EXPECT_EQ(run("ffmpeg", {"-v", "error", "-xerror", "-i", result, "-f", "null", "-"}), 0);
    EXPECT_FALSE(QFileInfo::exists(dir + "/a.aac"));

    // The pictures' and the audio's bytes are the recording's own, and what ffprobe says of
    // the file it says without a warning.
    const std::vector<Packet> mine = packets(result), theirs = packets(rec.original);
    const QByteArray a = readFile(result), b = readFile(rec.original);
    size_t compared = 0;
    for (size_t i = 0; i < mine.size() && i < theirs.size(); ++i) {
        if (theirs[i].pos + theirs[i].size > cut)
            break;
        EXPECT_EQ(a.mid(int(mine[i].pos), int(mine[i].size)), b.mid(int(theirs[i].pos), int(theirs[i].size))) << i;
        ++compared;
    }
    EXPECT_EQ(compared, size_t(want.video + frames));
    QByteArray warnings;
    ASSERT_EQ(run("ffprobe", {"-v", "warning", "-show_streams", "-show_format", "-of", "csv=p=0", result}, &warnings),
              0);
    EXPECT_FALSE(warnings.contains("arning")) << warnings.toStdString();

    // The writing run never replaces a file, and says so by its status.
    ASSERT_TRUE(writeFile(dir + "/taken.mp4", "mine"));
    EXPECT_EQ(runTool(TMPFIX_PATH, dir, {bad, "--mux", dir + "/plan", dir + "/taken.mp4"}), 3);
    EXPECT_EQ(readFile(dir + "/taken.mp4"), QByteArray("mine"));
}

TEST(Tmpfix, FalseChainOverAudioDoesNotSwallowTheRecording)
{
    // Audio bytes that read as a NAL length reaching far ahead, exactly onto a later picture,
    // and the header of a real slice: what long recordings hold by chance somewhere. Taken as
    // a picture, it would carry the walk over most of the recording.
    const QString dir = folder("falsechain");
    const QString original = encoded(24, "veryfast", 0);
    ASSERT_EQ(runTool(TMPFIX_PATH, dir, {encoded(2, "veryfast", 0), "--analyze"}), 0);
    const QString bad = dir + "/bad.mp4";
    int64_t cut;
    ASSERT_TRUE(damage(original, Damage::CutBeforeMoov, bad, &cut));
    QByteArray d = readFile(bad);
    const std::vector<Packet> list = packets(original);
    // An audio packet after a P picture at a tenth of the file, a picture at nine tenths.
    const Packet *audio = nullptr, *slice = nullptr, *target = nullptr;
    for (size_t i = 1; i < list.size(); ++i) {
        if (!audio && list[i].pos > cut / 10 && !list[i].video && list[i - 1].video && !list[i - 1].key) {
            audio = &list[i];
            slice = &list[i - 1];
        }
        if (audio && list[i].video && list[i].pos > cut * 9 / 10) {
            target = &list[i];
            break;
        }
    }
    ASSERT_TRUE(audio && slice && target);
    const int64_t length = target->pos - audio->pos - 4;
    ASSERT_GT(length, 1 << 20);
    for (int i = 0; i < 4; ++i)
        d[int(audio->pos + i)] = char(length >> (24 - 8 * i));
    // The slice's header bytes after its own length.
    for (int i = 0; i < 12; ++i)
        d[int(audio->pos + 4 + i)] = d[int(slice->pos + 4 + i)];
    ASSERT_TRUE(writeFile(bad, d));

    QByteArray out;
    const QString result = repaired(dir, bad, "out.mp4", &out);
    ASSERT_FALSE(result.isEmpty()) << out.toStdString();
    EXPECT_EQ(packetCount(result, "v"), packetsBefore(original, cut).video) << out.toStdString();
}

TEST(Tmpfix, KilledRecordingWithOpenMdatIsWalkedToTheEnd)
{
    const QString dir = folder("killed");
    ASSERT_EQ(runTool(TMPFIX_PATH, dir, {recording(10, true).reference, "--analyze"}), 0);
    const QString killed = killedRecording();
    const QByteArray head = readFile(killed).left(48);
    // What a killed ffmpeg leaves: ftyp, free, then an mdat whose size was never written.
    ASSERT_EQ(head.mid(4, 4), "ftyp");
    const int mdat = head.indexOf("mdat");
    ASSERT_GT(mdat, 4);
    EXPECT_EQ(head.mid(mdat - 4, 4), QByteArray(4, '\0'));
    const QString result = repaired(dir, killed, "out.mp4");
    ASSERT_FALSE(result.isEmpty());
    // The repaired file holds about the whole mdat, less the sample cut off at the end, and
    // audio among it.
    EXPECT_GT(QFileInfo(result).size(), (QFileInfo(killed).size() - mdat - 4) * 9 / 10);
    EXPECT_GT(packetCount(result, "a"), 10);
}

TEST(Tmpfix, NoVideoMeansFailureAndNoAudioMeansNoAudioFile)
{
    const QString dir = folder("novideo");
    ASSERT_EQ(runTool(TMPFIX_PATH, dir, {recording(10, true).reference, "--analyze"}), 0);
    // An mdat of bytes that hold no picture.
    QByteArray junk("\0\0\0\x10"
                    "ftypisom\0\0\0\0",
                    16);
    junk += QByteArray("\0\0\x10\x08mdat", 8) + QByteArray(4096, '\x55');
    writeFile(dir + "/junk.mp4", junk);
    EXPECT_NE(runTool(TMPFIX_PATH, dir, {dir + "/junk.mp4", dir + "/v.h264", dir + "/a.aac"}), 0);
    // Without a preceding analysis the extraction cannot run either.
    const QString fresh = folder("noanalysis");
    EXPECT_NE(runTool(TMPFIX_PATH, fresh, {recording(10, true).original, fresh + "/v.h264", fresh + "/a.aac"}), 0);

    const QString silent = folder("silent");
    const Recording &rec = recording(10, false);
    ASSERT_EQ(runTool(TMPFIX_PATH, silent, {rec.reference, "--analyze"}), 0);
    int64_t cut;
    ASSERT_TRUE(damage(rec.original, Damage::MoovZeroed, silent + "/bad.mp4", &cut));
    const QString result = repaired(silent, silent + "/bad.mp4", "out.mp4");
    ASSERT_FALSE(result.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(silent + "/a.aac"));
    QByteArray streams;
    ASSERT_EQ(run("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", result}, &streams),
              0);
    EXPECT_EQ(streams.trimmed(), "video");
}

TEST(Tmpfix, DamagedBytesNeverCrashTheTool)
{
    const QString dir = folder("garbled");
    const Recording &rec = recording(10, true);
    ASSERT_EQ(runTool(TMPFIX_PATH, dir, {rec.reference, "--analyze"}), 0);
    const QByteArray good = readFile(rec.original);
    const int mdat = good.indexOf("mdat") - 4;
    ASSERT_GT(mdat, 0);
    auto be32 = [](QByteArray *d, int at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            (*d)[at + i] = char(v >> (24 - 8 * i));
    };
    struct Case {
        const char *name;
        std::function<void(QByteArray *)> spoil;
    } cases[] = {
        {"bytes flipped all over the mdat",
         [&](QByteArray *d) {
             uint32_t x = 12345;
             for (int i = 0; i < 400; ++i) {
                 x = x * 1103515245u + 12345u;
                 (*d)[mdat + 8 + int(x % uint32_t(d->size() - mdat - 8))] = char(x >> 16);
             }
         }},
        {"NAL lengths of all ones", [&](QByteArray *d) { be32(d, mdat + 8 + 338, 0xffffffffu); }},
        {"mdat size past the end", [&](QByteArray *d) { be32(d, mdat, 0x7fffffffu); }},
        {"mdat size below its header", [&](QByteArray *d) { be32(d, mdat, 3); }},
        {"64-bit mdat size past the end",
         [&](QByteArray *d) {
             be32(d, mdat, 1);
             be32(d, mdat + 8, 0xffffffffu);
         }},
        {"only the headers", [&](QByteArray *d) { d->truncate(mdat + 12); }},
        {"moov filled with ones",
         [&](QByteArray *d) {
             const int moov = d->indexOf("moov") - 4;
             d->replace(moov + 8, d->size() - moov - 8, QByteArray(d->size() - moov - 8, '\xff'));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray d = good;
        c.spoil(&d);
        ASSERT_TRUE(writeFile(dir + "/spoilt.mp4", d));
        QByteArray out;
        const int rc = runTool(TMPFIX_PATH, dir, {dir + "/spoilt.mp4", dir + "/plan", dir + "/a.aac"}, &out);
        EXPECT_TRUE(rc == 0 || rc == 1) << rc << out.toStdString();
        // What the walk found is written and checked, or refused: never a crash, and never a
        // file left that did not pass the check.
        if (rc == 0) {
            QFile::remove(dir + "/out.mp4");
            const int rcw =
                runTool(TMPFIX_PATH, dir, {dir + "/spoilt.mp4", "--mux", dir + "/plan", dir + "/out.mp4"}, &out);
            EXPECT_TRUE(rcw == 0 || rcw == 1) << rcw << out.toStdString();
            EXPECT_EQ(QFileInfo::exists(dir + "/out.mp4"), rcw == 0);
        }
        // The same file as a reference: read or refused, never a crash.
        const QString other = folder("garbled-ref");
        const int rc2 = runTool(TMPFIX_PATH, other, {dir + "/spoilt.mp4", "--analyze"}, &out);
        EXPECT_TRUE(rc2 == 0 || rc2 == 2) << rc2 << out.toStdString();
    }
}

} // namespace
