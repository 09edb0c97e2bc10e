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

int runTool(const QString &folder, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    // The tool under test is a sanitizer build; its findings must not pass for exit status 1.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ASAN_OPTIONS", "detect_leaks=1:exitcode=86");
    env.insert("UBSAN_OPTIONS", "print_stacktrace=1:exitcode=86");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(TMPFIX_PATH, args);
    if (!p.waitForStarted(60000))
        return -1;
    p.waitForFinished(600000);
    if (out)
        *out = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QString folder(const char *name)
{
    const QString d = workDir() + "/" + name;
    QDir().mkpath(d);
    return d;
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
        ASSERT_EQ(runTool(dir, {recording(c.fps, c.audio).reference, "--analyze"}), 0);
        const auto m = analysis(dir);
        EXPECT_EQ(m.value("nal_length_size"), "4");
        EXPECT_TRUE(m.value("sps").startsWith("67"));   // NAL type 7
        EXPECT_TRUE(m.value("pps").startsWith("68"));   // NAL type 8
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
        EXPECT_NE(runTool(dir, {f, "--analyze"}), 0);
        EXPECT_FALSE(QFileInfo::exists(dir + "/tmpfix.ref"));
    }
}

TEST(Tmpfix, ExtractionWritesAnnexBWithParameterSetsBeforeEachIdrAndAdtsAudio)
{
    const QString dir = folder("extract");
    const Recording &rec = recording(10, true);
    ASSERT_EQ(runTool(dir, {rec.reference, "--analyze"}), 0);
    const QString bad = dir + "/bad.mp4";
    int64_t cut;
    ASSERT_TRUE(damage(rec.original, Damage::CutBeforeMoov, bad, &cut));
    QByteArray out;
    ASSERT_EQ(runTool(dir, {bad, dir + "/v.h264", dir + "/a.aac"}, &out), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("progress 100%"));

    const QByteArray v = readFile(dir + "/v.h264");
    const QByteArray sc("\0\0\0\1", 4);
    int idr = 0, spsBeforeIdr = 0, slices = 0;
    for (int i = v.indexOf(sc); i >= 0; i = v.indexOf(sc, i + 4)) {
        const int type = v[i + 4] & 0x1f;
        if (type == 5 || type == 1)
            ++slices;
        if (type == 5) {
            ++idr;
            // ... SPS, PPS, then the IDR slice.
            const int pps = v.lastIndexOf(sc, i - 1), sps = v.lastIndexOf(sc, pps - 1);
            spsBeforeIdr += pps >= 0 && sps >= 0 && (v[pps + 4] & 0x1f) == 8 && (v[sps + 4] & 0x1f) == 7;
        }
    }
    const PacketCount want = packetsBefore(rec.original, cut);
    EXPECT_EQ(slices, want.video);
    EXPECT_EQ(idr, 3);   // 50 frames, a GOP of 20
    EXPECT_EQ(spsBeforeIdr, idr);

    // Every audio frame has its ADTS header, and the lengths chain through the file.
    const QByteArray a = readFile(dir + "/a.aac");
    int frames = 0, p = 0;
    while (p + 7 <= a.size() && uint8_t(a[p]) == 0xff && (uint8_t(a[p + 1]) & 0xf6) == 0xf0) {
        const int len = (uint8_t(a[p + 3]) & 3) << 11 | uint8_t(a[p + 4]) << 3 | uint8_t(a[p + 5]) >> 5;
        ASSERT_GT(len, 7);
        p += len;
        ++frames;
    }
    EXPECT_EQ(p, a.size());
    EXPECT_GE(frames, want.audio - 1);
    EXPECT_LE(frames, want.audio);
}

TEST(Tmpfix, KilledRecordingWithOpenMdatIsWalkedToTheEnd)
{
    const QString dir = folder("killed");
    ASSERT_EQ(runTool(dir, {recording(10, true).reference, "--analyze"}), 0);
    const QString killed = killedRecording();
    const QByteArray head = readFile(killed).left(48);
    // What a killed ffmpeg leaves: ftyp, free, then an mdat whose size was never written.
    ASSERT_EQ(head.mid(4, 4), "ftyp");
    const int mdat = head.indexOf("mdat");
    ASSERT_GT(mdat, 4);
    EXPECT_EQ(head.mid(mdat - 4, 4), QByteArray(4, '\0'));
    ASSERT_EQ(runTool(dir, {killed, dir + "/v.h264", dir + "/a.aac"}), 0);
    // Start codes take the place of the lengths and ADTS headers add a little: the two streams
    // hold about the whole mdat, less the sample cut off at the end.
    const qint64 streams = QFileInfo(dir + "/v.h264").size() + QFileInfo(dir + "/a.aac").size();
    EXPECT_GT(streams, (QFileInfo(killed).size() - mdat - 4) * 9 / 10);
    EXPECT_GT(QFileInfo(dir + "/a.aac").size(), 0);
}

TEST(Tmpfix, NoVideoMeansFailureAndNoAudioMeansNoAudioFile)
{
    const QString dir = folder("novideo");
    ASSERT_EQ(runTool(dir, {recording(10, true).reference, "--analyze"}), 0);
    // An mdat of bytes that hold no picture.
    QByteArray junk("\0\0\0\x10" "ftypisom\0\0\0\0", 16);
    junk += QByteArray("\0\0\x10\x08mdat", 8) + QByteArray(4096, '\x55');
    writeFile(dir + "/junk.mp4", junk);
    EXPECT_NE(runTool(dir, {dir + "/junk.mp4", dir + "/v.h264", dir + "/a.aac"}), 0);
    // Without a preceding analysis the extraction cannot run either.
    const QString fresh = folder("noanalysis");
    EXPECT_NE(runTool(fresh, {recording(10, true).original, fresh + "/v.h264", fresh + "/a.aac"}), 0);

    const QString silent = folder("silent");
    const Recording &rec = recording(10, false);
    ASSERT_EQ(runTool(silent, {rec.reference, "--analyze"}), 0);
    int64_t cut;
    ASSERT_TRUE(damage(rec.original, Damage::MoovZeroed, silent + "/bad.mp4", &cut));
    ASSERT_EQ(runTool(silent, {silent + "/bad.mp4", silent + "/v.h264", silent + "/a.aac"}), 0);
    EXPECT_FALSE(QFileInfo::exists(silent + "/a.aac"));
}

TEST(Tmpfix, DamagedBytesNeverCrashTheTool)
{
    const QString dir = folder("garbled");
    const Recording &rec = recording(10, true);
    ASSERT_EQ(runTool(dir, {rec.reference, "--analyze"}), 0);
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
        {"moov filled with ones", [&](QByteArray *d) {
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
        const int rc = runTool(dir, {dir + "/spoilt.mp4", dir + "/v.h264", dir + "/a.aac"}, &out);
        EXPECT_TRUE(rc == 0 || rc == 1) << rc << out.toStdString();
        // The same file as a reference: read or refused, never a crash.
        const QString other = folder("garbled-ref");
        const int rc2 = runTool(other, {dir + "/spoilt.mp4", "--analyze"}, &out);
        EXPECT_TRUE(rc2 == 0 || rc2 == 2) << rc2 << out.toStdString();
    }
}

} // namespace
