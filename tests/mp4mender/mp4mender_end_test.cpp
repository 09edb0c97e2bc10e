// The repair's far end: its check of the written file (open GOPs, the tracks' time spans), the
// walk through a large damaged stretch, the output name, and the bounds the tool keeps on
// what it reads from its own files.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "mp4mender_testing.h"
#include "reportinghost.h"

using namespace fixtures;
namespace hooks = mp4mender::testing;

namespace {

// Starts a repair and runs the event loop until its final report (the deadline is a safety
// net only).
bool repair(ReportingHost &host, const QString &okay, const QString &bad, int fps)
{
    if (!host.start(okay, bad, fps))
        return false;
    QDeadlineTimer deadline(600000);
    while (!host.finished() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return host.finished();
}

// The analysis of `reference`, the extraction and the writing run in dir: the repaired file,
// or "" when a run failed (out receives what they wrote).
QString repairedByTool(const QString &dir, const QString &reference, const QString &bad, QByteArray *out = nullptr)
{
    QByteArray text;
    const QString result = dir + "/out.mp4";
    QFile::remove(result);
    bool ok = runTool(TMPFIX_PATH, dir, {reference, "--analyze"}, &text) == 0;
    QByteArray more;
    ok = ok && runTool(TMPFIX_PATH, dir, {bad, dir + "/plan", dir + "/a.aac"}, &more) == 0;
    text += more;
    ok = ok && runTool(TMPFIX_PATH, dir, {bad, "--mux", dir + "/plan", result}, &more) == 0;
    text += more;
    if (out)
        *out = text;
    return ok ? result : QString();
}

// The checksums of a file's decoded pictures, in display order (their times are the timing's
// concern, checked elsewhere).
QStringList pictures(const QString &file)
{
    QStringList sums;
    for (const QString &s : pictureSums(file, 100000))
        sums << s.section(' ', 1);
    return sums;
}

// The offset of the first box of `type` among the boxes in [from, to) of d, -1 when none.
int64_t boxAt(const QByteArray &d, int64_t from, int64_t to, const char *type)
{
    for (int64_t p = from; p + 8 <= to;) {
        const uint8_t *b = reinterpret_cast<const uint8_t *>(d.constData() + p);
        const int64_t size = int64_t(uint32_t(b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]));
        if (d.mid(int(p + 4), 4) == type)
            return p;
        if (size < 8)
            return -1;
        p += size;
    }
    return -1;
}

void putBe32(QByteArray *d, int64_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        (*d)[int(at + i)] = char(v >> (24 - 8 * i));
}

uint32_t be32(const QByteArray &d, int64_t at)
{
    const uint8_t *b = reinterpret_cast<const uint8_t *>(d.constData() + at);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// The offset of the timescale field in the mdhd box of the track whose handler is `handler`.
int64_t mdhdTimescaleAt(const QByteArray &d, const char *handler)
{
    const int64_t moov = boxAt(d, 0, d.size(), "moov");
    if (moov < 0)
        return -1;
    const int64_t moovEnd = moov + be32(d, moov);
    for (int64_t trak = boxAt(d, moov + 8, moovEnd, "trak"); trak >= 0;) {
        const int64_t trakEnd = trak + be32(d, trak);
        const int64_t mdia = boxAt(d, trak + 8, trakEnd, "mdia");
        if (mdia >= 0) {
            const int64_t mdiaEnd = mdia + be32(d, mdia);
            const int64_t hdlr = boxAt(d, mdia + 8, mdiaEnd, "hdlr");
            const int64_t mdhd = boxAt(d, mdia + 8, mdiaEnd, "mdhd");
            if (hdlr >= 0 && mdhd >= 0 && d.mid(int(hdlr + 16), 4) == handler)
                return mdhd + 8 + (d[int(mdhd + 8)] == 1 ? 20 : 12);
        }
        trak = boxAt(d, trakEnd, moovEnd, "trak");
    }
    return -1;
}

// The intact recording cut before its moov box, with `noise` random bytes put in before the
// video packet `packetIndex` (counted among the video packets); the mdat's size grows with them.
bool damagedWithNoise(const QString &original, const QString &path, int packetIndex, int noise)
{
    QByteArray d = readFile(original);
    const int64_t mdat = boxAt(d, 0, d.size(), "mdat");
    const int64_t moov = boxAt(d, 0, d.size(), "moov");
    if (mdat < 0 || moov < mdat)
        return false;
    d.truncate(int(moov));
    int64_t at = -1;
    int seen = 0;
    for (const Packet &p : packets(original))
        if (p.video && seen++ == packetIndex)
            at = p.pos;
    if (at < 0)
        return false;
    std::mt19937 random(51);
    QByteArray bytes(noise, '\0');
    for (int i = 0; i < noise; ++i)
        bytes[i] = char(random() >> 7);
    d.insert(int(at), bytes);
    putBe32(&d, mdat, be32(d, mdat) + uint32_t(noise));
    return writeFile(path, d);
}

TEST(RepairEnd, OpenGopRecordingIsRepairedAsItWas)
{
    // x264's open GOPs: one IDR picture at the start, then I pictures whose leading B pictures
    // refer to the GOP before them. The written file holds the recording's pictures as they
    // were; the check must accept it.
    const QString params = "open-gop=1";
    const QString original = encoded(6, "veryfast", 3, 800, params);
    int key = 0;
    for (const Packet &p : packets(original))
        key += p.video && p.key;
    ASSERT_GE(key, 3) << "the recording has I pictures after its first";
    const QString dir = folder("open-gop");
    const QString bad = dir + "/lesson.mp4";
    int64_t cut = 0;
    ASSERT_TRUE(damage(original, Damage::CutBeforeMoov, bad, &cut));
    ReportingHost host;
    ASSERT_TRUE(repair(host, encoded(2, "veryfast", 3, 800, params), bad, 25));
    const Report &last = host.reports.back();
    ASSERT_EQ(last.step, 4) << "failed at step " << last.step << ", error " << last.err;
    EXPECT_EQ(last.err, 0);
    EXPECT_TRUE(decodesCleanly(last.file));
    const QStringList want = pictures(original);
    ASSERT_FALSE(want.isEmpty());
    EXPECT_EQ(pictures(last.file), want);
    EXPECT_EQ(probe(last.file).audioFrames, probe(original).audioFrames);
}

TEST(RepairEnd, DanglingLinkAtTheOutputNameIsPassedOver)
{
    // A link whose target is gone still holds the name: the writing run could not create the
    // output there, so the repair takes the next name instead of failing.
    hooks::setOutputNumber(42);
    const QString dir = folder("dangling");
    const QString bad = dir + "/lesson.mp4";
    int64_t cut = 0;
    ASSERT_TRUE(damage(recording(10, true).original, Damage::CutMdat60, bad, &cut));
    const QString link = dir + "/lesson-fixed-42.mp4";
    ASSERT_TRUE(QFile::link(dir + "/gone.mp4", link));
    ReportingHost host;
    ASSERT_TRUE(repair(host, recording(10, true).reference, bad, 10));
    hooks::setOutputNumber(-1);
    const Report &last = host.reports.back();
    EXPECT_EQ(last.step, 4);
    EXPECT_EQ(last.err, 0);
    EXPECT_EQ(last.file, dir + "/lesson-fixed-42-2.mp4");
    EXPECT_TRUE(decodesCleanly(last.file));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(dir + "/gone.mp4"));
}

TEST(RepairEnd, CheckComparesTheVideosSpanWithTheAudios)
{
    // A repaired file whose video timing is off (a garbled timescale squeezes or stretches it)
    // holds every picture and decodes, yet is not the recording: its check refuses it.
    const QString dir = folder("spans");
    const Recording &rec = recording(10, true);
    const QString bad = dir + "/bad.mp4";
    int64_t cut = 0;
    ASSERT_TRUE(damage(rec.original, Damage::CutBeforeMoov, bad, &cut));
    QByteArray text;
    const QString good = repairedByTool(dir, rec.reference, bad, &text);
    ASSERT_FALSE(good.isEmpty()) << text.toStdString();
    ASSERT_EQ(runTool(TMPFIX_PATH, dir, {good, "--verify"}, &text), 0) << text.toStdString();
    const QByteArray intact = readFile(good);
    const int64_t videoScale = mdhdTimescaleAt(intact, "vide");
    const int64_t audioScale = mdhdTimescaleAt(intact, "soun");
    ASSERT_GT(videoScale, 0);
    ASSERT_GT(audioScale, 0);
    struct Case {
        const char *name;
        int64_t field;
        double factor;
    } cases[] = {
        {"video squeezed to an eighth", videoScale, 8},
        {"video stretched eightfold", videoScale, 0.125},
        {"audio squeezed to a quarter", audioScale, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray d = intact;
        putBe32(&d, c.field, uint32_t(be32(d, c.field) * c.factor));
        const QString spoilt = dir + "/spoilt.mp4";
        ASSERT_TRUE(writeFile(spoilt, d));
        EXPECT_EQ(runTool(TMPFIX_PATH, dir, {spoilt, "--verify"}, &text), 1) << text.toStdString();
        EXPECT_TRUE(text.contains("lasts")) << text.toStdString();
    }
}

TEST(RepairEnd, LargeDamagedStretchIsWalkedAndWhatSurroundsItRepaired)
{
    // 16 MiB of random bytes written into the middle of a GOP, between two pictures: the walk
    // passes over them (at the cost of a clean walk, not of the decoder tried at every
    // position) and finds every picture and audio frame around them.
    const QString original = encoded(6, "veryfast", 0);
    const QString reference = encoded(2, "veryfast", 0);
    const QString dir = folder("noise");
    const QString bad = dir + "/noisy.mp4";
    ASSERT_TRUE(damagedWithNoise(original, bad, 80, 16 << 20));
    QByteArray text;
    const QString out = repairedByTool(dir, reference, bad, &text);
    ASSERT_FALSE(out.isEmpty()) << text.toStdString();
    EXPECT_TRUE(decodesCleanly(out));
    const QStringList want = pictures(original);
    ASSERT_FALSE(want.isEmpty());
    EXPECT_EQ(pictures(out), want);
    // The same recording without the damage gives the same audio.
    const QString cleanDir = folder("noise-clean");
    int64_t cut = 0;
    ASSERT_TRUE(damage(original, Damage::CutBeforeMoov, cleanDir + "/clean.mp4", &cut));
    const QString clean = repairedByTool(cleanDir, reference, cleanDir + "/clean.mp4", &text);
    ASSERT_FALSE(clean.isEmpty()) << text.toStdString();
    QByteArray audio, cleanAudio;
    ASSERT_EQ(run("ffmpeg", {"-nostdin", "-v", "error", "-i", out, "-map", "0:a", "-f", "md5", "-"}, &audio), 0);
    ASSERT_EQ(run("ffmpeg", {"-nostdin", "-v", "error", "-i", clean, "-map", "0:a", "-f", "md5", "-"}, &cleanAudio), 0);
    EXPECT_EQ(audio, cleanAudio);
    EXPECT_GT(probe(out).audioFrames, 200);
}

TEST(RepairEnd, SizesTheToolReadsFromItsOwnFilesAreBounded)
{
    const QString dir = folder("bounds");
    const Recording &rec = recording(10, true);
    const QString bad = dir + "/bad.mp4";
    int64_t cut = 0;
    ASSERT_TRUE(damage(rec.original, Damage::CutMdat60, bad, &cut));
    QByteArray text;
    ASSERT_FALSE(repairedByTool(dir, rec.reference, bad, &text).isEmpty()) << text.toStdString();
    const QByteArray plan = readFile(dir + "/plan");
    ASSERT_GT(plan.size(), 40);

    // A plan claiming a moov of 4 GiB in a file of a few kilobytes is no plan: refused without
    // allocating what it claims (the run has less address space than that).
    QByteArray claim = plan;
    for (int i = 0; i < 8; ++i)
        claim[32 + i] = char(i == 4 ? 1 : 0); // the moov size field, little-endian: 2^32
    ASSERT_TRUE(writeFile(dir + "/claim", claim));
    QFile::remove(dir + "/claimed.mp4");
    EXPECT_EQ(runTool(TMPFIX_PATH, dir, {bad, "--mux", dir + "/claim", dir + "/claimed.mp4"}, &text, 1L << 20), 1)
        << text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir + "/claimed.mp4"));

    // An analysis whose slice count would overflow when the walk scales it: read within bounds
    // (the sanitizer build ends with its own status on an overflow).
    QByteArray ref = readFile(dir + "/tmpfix.ref");
    const int at = ref.indexOf("max_slices=");
    ASSERT_GE(at, 0);
    ref.replace(at, ref.indexOf('\n', at) - at, "max_slices=2000000000");
    ASSERT_TRUE(writeFile(dir + "/tmpfix.ref", ref));
    const int rc = runTool(TMPFIX_SANITIZED_PATH, dir, {bad, dir + "/plan", dir + "/a.aac"}, &text);
    EXPECT_TRUE(rc == 0 || rc == 1) << rc << " " << text.toStdString();
}

} // namespace

int main(int argc, char **argv)
{
    return runHostTests(argc, argv, [](QtMsgType, const QMessageLogContext &, const QString &) {});
}
