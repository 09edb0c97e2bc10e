// The repair library as a host uses it: a QCoreApplication, a Mp4Mender subclass recording
// every report, real ffmpeg/ffprobe and recordings made per run.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/bridge.h"
#include "fixtures.h"
#include "mp4mender_testing.h"
#include "reportinghost.h"

using namespace fixtures;
namespace hooks = mp4mender::testing;

namespace {

// Debug lines of the library (the argument lists of its children among them).
QStringList g_debugLines;

void captureMessages(QtMsgType, const QMessageLogContext &, const QString &text)
{
    g_debugLines << text;
}

// Runs the event loop until cond holds; the deadline is only a safety net.
bool spin(const std::function<bool()> &cond, int ms = 300000)
{
    QDeadlineTimer deadline(ms);
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Runs the event loop for a while with nothing expected to happen.
void quietPeriod(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

// The report table: step 1 at 1..1001, step 2 at 1001..9001, step 3 at 9001..9901, never
// backwards, then exactly one final (4, 10000, 10000, out, 0).
void expectSuccessSequence(const std::vector<Report> &r)
{
    ASSERT_FALSE(r.empty());
    const Report &last = r.back();
    EXPECT_EQ(last.step, 4);
    EXPECT_EQ(last.pos, 10000);
    EXPECT_EQ(last.total, 10000);
    EXPECT_EQ(last.err, 0);
    int prevStep = 1, prevPos = 0;
    bool seen[4] = {};
    int inStep = 0;
    for (size_t i = 0; i + 1 < r.size(); ++i) {
        const Report &x = r[i];
        inStep = x.step == prevStep ? inStep + 1 : 1;
        SCOPED_TRACE(testing::Message() << "report " << i << " " << x);
        EXPECT_EQ(x.total, 10000);
        EXPECT_EQ(x.err, 0);
        EXPECT_EQ(x.file, last.file);
        ASSERT_GE(x.step, 1);
        ASSERT_LE(x.step, 3);
        EXPECT_GE(x.step, prevStep);
        EXPECT_GE(x.pos, prevPos);
        const int lo[] = {0, 1, 1001, 9001}, hi[] = {0, 1001, 9001, 9901};
        EXPECT_GE(x.pos, lo[x.step]);
        EXPECT_LE(x.pos, hi[x.step]);
        // Each chunk of output moves one step further, up to the step's ceiling; the
        // extraction's position follows the bytes it walked instead.
        if (x.step != 2) {
            EXPECT_EQ(x.pos, std::min(lo[x.step] - 1 + inStep, hi[x.step]));
        }
        seen[x.step] = true;
        prevStep = x.step;
        prevPos = x.pos;
    }
    EXPECT_TRUE(seen[1] && seen[2] && seen[3]);
}

class MenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hooks::setToolOverride(QString());
        hooks::setOutputNumber(-1);
        g_debugLines.clear();
        static int n = 0;
        dir_ = QStringLiteral("%1/case%2").arg(workDir()).arg(++n);
        QDir().mkpath(dir_);
    }
    void TearDown() override
    {
        hooks::setChildTimeLimit(-1);
        hooks::setToolOverride(QString());
        hooks::setOutputNumber(-1);
    }

    // Starts a repair and waits for its final report.
    void repair(ReportingHost &host, const QString &okay, const QString &bad, int fps)
    {
        ASSERT_TRUE(host.start(okay, bad, fps));
        ASSERT_TRUE(spin([&] { return host.finished(); })) << "no final report";
    }

    // A damaged copy of the 10 fps recording at dir_/name repaired by a new host: its reports,
    // already held against the table.
    std::vector<Report> repairedCopy(const QString &name, Damage how = Damage::CutMdat60)
    {
        const Recording &rec = recording(10, true);
        int64_t cut;
        EXPECT_TRUE(damage(rec.original, how, dir_ + "/" + name, &cut));
        ReportingHost host;
        repair(host, rec.reference, dir_ + "/" + name, 10);
        expectSuccessSequence(host.reports);
        return host.reports;
    }

    // A copy of `original` cut before its moov box, at dir_/name, repaired with `reference`
    // until the final report: the original's packets that the copy holds.
    PacketCount repairCutCopy(ReportingHost &host, const QString &original, const QString &reference,
                              const QString &name)
    {
        int64_t cut = 0;
        EXPECT_TRUE(damage(original, Damage::CutBeforeMoov, dir_ + "/" + name, &cut));
        repair(host, reference, dir_ + "/" + name, 25);
        return packetsBefore(original, cut);
    }

    QString stub(const QString &name, const QByteArray &script)
    {
        const QString path = dir_ + "/" + name;
        EXPECT_TRUE(writeFile(path, "#!/bin/sh\n" + script, true));
        return path;
    }

    // The debug lines naming each child the repair started, with its arguments.
    static QStringList childLines()
    {
        QStringList lines;
        for (const QString &l : g_debugLines)
            if (l.startsWith("start "))
                lines << l;
        return lines;
    }

    // A tool that does everything as the built-in one, except its writing run (the tool with
    // the damaged file, "--mux", the plan and the output), which runs `mux` instead.
    QString toolWithWriting(const QString &name, const QByteArray &mux)
    {
        return stub(name, "if [ \"$2\" = --mux ]; then\n" + mux + "\nfi\nexec " TMPFIX_PATH " \"$@\"\n");
    }

    QString dir_;
};

struct RepairCase {
    const char *name;
    int fps;
    bool audio;
    Damage damage;
    bool killed;
    int channels = 2;
};

class RepairTest : public MenderTest, public ::testing::WithParamInterface<RepairCase> {};

TEST_P(RepairTest, DamagedRecordingIsRebuilt)
{
    const RepairCase &c = GetParam();
    const Recording &rec = recording(c.fps, c.audio, c.channels);
    QString bad = dir_ + "/" + c.name + ".mp4";
    int64_t cut = 0;
    if (c.killed) {
        const QString killed = killedRecording();
        ASSERT_FALSE(killed.isEmpty());
        ASSERT_TRUE(QFile::copy(killed, bad));
    } else {
        ASSERT_TRUE(damage(rec.original, c.damage, bad, &cut));
    }
    const QString before = readFile(bad).toHex().left(64);

    ReportingHost host;
    repair(host, rec.reference, bad, c.fps);
    expectSuccessSequence(host.reports);
    const QString out = host.reports.back().file;
    ASSERT_TRUE(QFileInfo::exists(out)) << out.toStdString();
    EXPECT_EQ(QFileInfo(out).absolutePath(), dir_);
    EXPECT_TRUE(decodesCleanly(out));

    const Probe p = probe(out);
    ASSERT_TRUE(p.ok);
    if (!c.killed) {
        const PacketCount want = packetsBefore(rec.original, cut);
        ASSERT_GT(want.video, 10);
        EXPECT_EQ(p.videoFrames, want.video);
        if (c.audio) {
            EXPECT_LE(p.audioFrames, want.audio);
            EXPECT_GE(p.audioFrames, want.audio - 1);
        }
    } else {
        EXPECT_GT(p.videoFrames, 10);
        EXPECT_GT(p.audioFrames, 10);
    }
    // The recording's own frame rate, as the reference shows it.
    EXPECT_NEAR(p.videoDuration, double(p.videoFrames) / c.fps, 1.5 / c.fps);
    EXPECT_EQ(p.hasAudio, c.audio);

    // No muxer: the tool alone, three times, the last writing the output it was given.
    const QStringList children = childLines();
    ASSERT_EQ(children.size(), 3) << children.join('\n').toStdString();
    for (const QString &child : children)
        EXPECT_TRUE(child.contains("/tmpfix\"")) << child.toStdString();
    EXPECT_TRUE(children.back().contains(QStringLiteral("\"--mux\"")));
    EXPECT_TRUE(children.back().endsWith(QStringLiteral("\"%1\")").arg(out))) << children.back().toStdString();

    // Nothing left behind: no work folder, no stream files beside the damaged one.
    EXPECT_FALSE(QFileInfo::exists(hooks::lastWorkFolder()));
    EXPECT_EQ(QDir(dir_).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 2);
    EXPECT_EQ(readFile(bad).toHex().left(64), before);
}

INSTANTIATE_TEST_SUITE_P(Recordings, RepairTest,
                         ::testing::Values(RepairCase{"cut60_10fps", 10, true, Damage::CutMdat60, false},
                                           RepairCase{"moovzero_10fps", 10, true, Damage::MoovZeroed, false},
                                           RepairCase{"premoov_10fps", 10, true, Damage::CutBeforeMoov, false},
                                           RepairCase{"cut60_25fps", 25, true, Damage::CutMdat60, false},
                                           RepairCase{"premoov_25fps", 25, true, Damage::CutBeforeMoov, false},
                                           RepairCase{"cut60_noaudio", 10, false, Damage::CutMdat60, false},
                                           RepairCase{"moovzero_noaudio", 10, false, Damage::MoovZeroed, false},
                                           RepairCase{"moovzero_mono", 10, true, Damage::MoovZeroed, false, 1},
                                           // About 96 kB of audio between two pictures: runs longer than the
                                           // extractor's decoding window.
                                           RepairCase{"cut60_1fps_6ch", 1, true, Damage::CutMdat60, false, 6},
                                           RepairCase{"killed_10fps", 10, true, Damage::CutMdat60, true}),
                         [](const ::testing::TestParamInfo<RepairCase> &i) { return std::string(i.param.name); });

class FailureTest : public MenderTest {
protected:
    // The one failure report, and nothing of the repair left behind.
    static void expectFailure(const Report &last, int step, int err)
    {
        EXPECT_EQ(last.step, step);
        EXPECT_EQ(last.pos, -1);
        EXPECT_EQ(last.total, -1);
        EXPECT_EQ(last.err, err);
        EXPECT_FALSE(QFileInfo::exists(last.file));
        EXPECT_FALSE(QFileInfo::exists(hooks::lastWorkFolder()));
    }

    QString damagedCopy(const QString &name = "bad.mp4")
    {
        const QString bad = dir_ + "/" + name;
        int64_t cut;
        EXPECT_TRUE(damage(recording(10, true).original, Damage::CutMdat60, bad, &cut));
        return bad;
    }
};

TEST_F(FailureTest, ToolCrashInExtractionIsReportedOnceAndNothingFollows)
{
    hooks::setToolOverride(stub("crashtool", "if [ \"$2\" = --analyze ]; then echo analysed; exit 0; fi\n"
                                             "echo extracting\nulimit -c 0\nkill -SEGV $$\n"));
    const int attempts = hooks::launchAttempts(), starts = hooks::processStarts();
    ReportingHost host;
    repair(host, recording(10, true).reference, damagedCopy(), 10);
    expectFailure(host.reports.back(), 2, 2);
    // The step after the crash still comes round on its timer, and starts nothing.
    ASSERT_TRUE(spin([&] { return hooks::launchAttempts() == attempts + 3; }, 60000));
    EXPECT_EQ(hooks::processStarts(), starts + 2);
    quietPeriod(100);
    int failures = 0;
    for (const Report &r : host.reports)
        failures += r.pos == -1;
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(host.reports.back().pos, -1);
}

TEST_F(FailureTest, FailingChildEndsTheRepair)
{
    // A child that ran but failed (exit status, or a writing run leaving no output) counts as
    // the unknown error 6.
    const char *analyseOnly = "if [ \"$2\" = --analyze ]; then exit 0; fi\necho no pictures\nexit 1\n";
    enum Input { Good, NoReference, NoPictures };
    struct {
        const char *name;
        const char *tool; // null: the built-in tool
        const char *mux;  // the writing run's stand-in; null: the tool's own
        Input input;
        int step, err;
    } cases[] = {
        {"analysis exits 1", "echo cannot analyse\nexit 1\n", nullptr, Good, 1, 6},
        {"extraction exits 1", analyseOnly, nullptr, Good, 2, 6},
        {"writing exits 1", nullptr, "echo refusing\nexit 1", Good, 3, 6},
        {"writing leaves nothing", nullptr, "echo done\nexit 0", Good, 3, 6},
        {"reference missing", nullptr, nullptr, NoReference, 1, 6},
        {"damaged file without pictures", nullptr, nullptr, NoPictures, 2, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        hooks::setToolOverride(c.tool  ? stub(QStringLiteral("tool-%1").arg(c.step), c.tool)
                               : c.mux ? toolWithWriting(QStringLiteral("writer-%1").arg(c.err), c.mux)
                                       : QString());
        QString okay = recording(10, true).reference, bad = damagedCopy();
        if (c.input == NoReference)
            okay = dir_ + "/no-such-reference.mp4";
        if (c.input == NoPictures) {
            ASSERT_TRUE(writeFile(bad, QByteArray("\0\0\0\x10mdat", 8) + QByteArray(4096, 'x')));
        }
        ReportingHost host;
        repair(host, okay, bad, 10);
        expectFailure(host.reports.back(), c.step, c.err);
    }
}

TEST_F(FailureTest, ExistingOutputNameIsNeitherAskedAboutNorTouched)
{
    hooks::setOutputNumber(42);
    const QString bad = damagedCopy("lesson.mp4");
    const QString taken = dir_ + "/lesson-fixed-42.mp4";
    ASSERT_TRUE(writeFile(taken, "an earlier repair's result"));
    ReportingHost host;
    repair(host, recording(10, true).reference, bad, 10);
    expectSuccessSequence(host.reports);
    EXPECT_EQ(host.reports.back().file, dir_ + "/lesson-fixed-42-2.mp4");
    EXPECT_TRUE(decodesCleanly(host.reports.back().file));
    EXPECT_EQ(readFile(taken), QByteArray("an earlier repair's result"));
}

TEST_F(FailureTest, FailedRepairKeepsAnOutputNameItDidNotCreate)
{
    // The writing run fails; the name the repair first chose appeared in the meantime.
    hooks::setOutputNumber(7);
    const QString out = dir_ + "/bad-fixed-7.mp4";
    hooks::setToolOverride(toolWithWriting("refuses", "echo refusing\nexit 1"));
    ReportingHost host;
    host.onReport = [&](const Report &r) {
        if (r.step == 2 && !QFileInfo::exists(out))
            writeFile(out, "someone else's");
    };
    repair(host, recording(10, true).reference, damagedCopy(), 10);
    EXPECT_EQ(host.reports.back().err, 6);
    // The repair noticed the name was taken before starting the writing run and moved on.
    EXPECT_EQ(host.reports.back().file, dir_ + "/bad-fixed-7-2.mp4");
    EXPECT_EQ(readFile(out), QByteArray("someone else's"));
}

TEST_F(FailureTest, OutputNameTakenJustBeforeWritingIsLeftToItsOwner)
{
    // The name was free when the writing run started; another program created the file before
    // the run could, and the run refuses (its exit status 3 says so).
    hooks::setOutputNumber(8);
    const QString out = dir_ + "/bad-fixed-8.mp4";
    hooks::setToolOverride(toolWithWriting("raced", "echo \"someone else's\" > \"$4\"\nexit 3"));
    ReportingHost host;
    repair(host, recording(10, true).reference, damagedCopy(), 10);
    EXPECT_EQ(host.reports.back().step, 3);
    EXPECT_EQ(host.reports.back().err, 6);
    EXPECT_EQ(host.reports.back().file, out);
    EXPECT_EQ(readFile(out), QByteArray("someone else's\n"));
}

TEST_F(FailureTest, StopDuringMuxingReportsNothingMoreAndKeepsThePartialOutput)
{
    hooks::setToolOverride(toolWithWriting("slow", "echo partial > \"$4\"\necho writing\nexec sleep 600"));
    ReportingHost host;
    ASSERT_TRUE(host.start(recording(10, true).reference, damagedCopy(), 10));
    ASSERT_TRUE(spin([&] { return !host.reports.empty() && host.reports.back().step == 3; }));
    const QString work = hooks::lastWorkFolder();
    ASSERT_TRUE(QFileInfo::exists(work));
    // The work folder is this user's alone.
    EXPECT_EQ(QFileInfo(work).permissions()
                  & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther
                     | QFile::ExeOther),
              QFile::Permissions());
    EXPECT_FALSE(work.startsWith(QDir::tempPath() + "/fix"));
    const size_t count = host.reports.size();
    host.stop();
    EXPECT_FALSE(QFileInfo::exists(work));
    quietPeriod(200);
    EXPECT_EQ(host.reports.size(), count);
    EXPECT_EQ(readFile(host.reports.back().file), QByteArray("partial\n"));
}

TEST_F(FailureTest, ReferenceWhoseParameterSetsCannotDecodeTheRecordingIsRefused)
{
    // Another encoder set-up (CAVLC against CABAC, among others): the pictures are found, but
    // with the reference's parameter sets they do not decode.
    const QString original = encoded(3, "medium", 0);
    ReportingHost host;
    repairCutCopy(host, original, encoded(1, "ultrafast", 0), "lesson.mp4");
    expectFailure(host.reports.back(), 3, 6);
    // The damaged copy is as it was: the original's bytes up to its moov box.
    const QByteArray intact = readFile(original);
    EXPECT_EQ(readFile(dir_ + "/lesson.mp4"), intact.left(intact.lastIndexOf("moov") - 4));
    EXPECT_EQ(QDir(dir_).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{"lesson.mp4"});
}

TEST_F(FailureTest, RecordingWithALostStretchIsAFailureNotAShortFile)
{
    // Most of the middle of the mdat overwritten: what is left would mux into a file, but one
    // that silently lacks most of the lesson.
    const QString original = encoded(24, "veryfast", 0);
    const QString bad = dir_ + "/holes.mp4";
    int64_t cut;
    ASSERT_TRUE(damage(original, Damage::CutBeforeMoov, bad, &cut));
    QByteArray d = readFile(bad);
    const int from = int(cut / 5), to = int(cut * 4 / 5);
    d.replace(from, to - from, QByteArray(to - from, '\0'));
    ASSERT_TRUE(writeFile(bad, d));
    ReportingHost host;
    repair(host, encoded(2, "veryfast", 0), bad, 25);
    expectFailure(host.reports.back(), 2, 6);
    EXPECT_EQ(readFile(bad), d);
}

TEST_F(MenderTest, ParameterSetsInsideTheRecordingWinOverTheReferences)
{
    // The same mismatched reference, but the recording repeats its SPS and PPS before each key
    // picture: the repair reads them there and the result decodes.
    ReportingHost host;
    const PacketCount want =
        repairCutCopy(host, encoded(3, "medium", 0, 800, "repeat-headers=1"), encoded(1, "ultrafast", 0), "inband.mp4");
    expectSuccessSequence(host.reports);
    EXPECT_TRUE(decodesCleanly(host.reports.back().file));
    EXPECT_EQ(probe(host.reports.back().file).videoFrames, want.video);
}

TEST_F(FailureTest, ChildThatHangsEndsInATimeOut)
{
    hooks::setToolOverride(
        stub("hangs", "if [ \"$2\" = --analyze ]; then exit 0; fi\necho extracting\nexec sleep 600\n"));
    hooks::setChildTimeLimit(3000);
    ReportingHost host;
    repair(host, recording(10, true).reference, damagedCopy(), 10);
    expectFailure(host.reports.back(), 2, 3);
}

TEST_F(MenderTest, SilentRecordingWithAReferenceThatHasSoundGivesPicturesOnly)
{
    // The reference describes an audio track, but the recording has no frame for it: the
    // repaired file has no audio track rather than an empty one.
    const Recording &silent = recording(10, false);
    int64_t cut = 0;
    ASSERT_TRUE(damage(silent.original, Damage::CutBeforeMoov, dir_ + "/silent.mp4", &cut));
    ReportingHost host;
    repair(host, recording(10, true).reference, dir_ + "/silent.mp4", 10);
    expectSuccessSequence(host.reports);
    const Probe p = probe(host.reports.back().file);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.videoFrames, packetsBefore(silent.original, cut).video);
    EXPECT_FALSE(p.hasAudio);
    EXPECT_TRUE(decodesCleanly(host.reports.back().file));
}

TEST_F(MenderTest, BFramesKeepTheirPresentationTimes)
{
    const QString original = encoded(5, "medium", 3);
    ReportingHost host;
    const int n = repairCutCopy(host, original, encoded(1, "medium", 3), "bframes.mp4").video;
    expectSuccessSequence(host.reports);
    ASSERT_GT(n, 100);
    // Picture by picture, in display order with the display times of the intact recording.
    const QStringList want = pictureSums(original, n), got = pictureSums(host.reports.back().file, n);
    ASSERT_EQ(want.size(), n);
    EXPECT_EQ(got, want);
}

TEST_F(MenderTest, ExtractionProgressFollowsTheBytesWalked)
{
    std::vector<int> walked;
    for (const Report &r : repairedCopy("progress.mp4", Damage::CutBeforeMoov))
        if (r.step == 2)
            walked.push_back(r.pos);
    ASSERT_FALSE(walked.empty());
    // Never backwards (held by the table), and up to the end of the step's range by the time
    // the walk is through: however the text was chunked, the last report says how far it got.
    EXPECT_GE(walked.back(), 8990);
    EXPECT_LE(walked.back(), 9001);
}

TEST_F(MenderTest, ChattyAnalysisStopsAtItsCeilingAndStillReportsEachChunk)
{
    // More chunks of output than step 1 has positions; the stub hands over to the real tool.
    hooks::setToolOverride(stub("chatty", "if [ \"$2\" = --analyze ]; then\n"
                                          "  i=0; while [ $i -lt 1100 ]; do echo $i; sleep 0.001; i=$((i+1)); done\n"
                                          "fi\nexec " TMPFIX_PATH " \"$@\"\n"));
    int analysis = 0;
    for (const Report &r : repairedCopy("chatty.mp4"))
        analysis += r.step == 1;
    // However the lines were chunked, every chunk gave a report.
    EXPECT_GT(analysis, 1);
    RecordProperty("analysis_reports", analysis);
}

TEST_F(MenderTest, UsersFilesBesideTheDamagedOneSurvive)
{
    ASSERT_TRUE(writeFile(dir_ + "/lesson.h264", "my own notes"));
    ASSERT_TRUE(writeFile(dir_ + "/lesson.aac", "my own audio"));
    const QFileInfo out(repairedCopy("lesson.part1.mp4").back().file);
    EXPECT_EQ(out.absolutePath(), dir_);
    EXPECT_TRUE(QRegularExpression("^lesson-fixed-[1-9][0-9]{0,3}\\.mp4$|^lesson-fixed-0\\.mp4$")
                    .match(out.fileName())
                    .hasMatch())
        << out.fileName().toStdString();
    EXPECT_EQ(readFile(dir_ + "/lesson.h264"), QByteArray("my own notes"));
    EXPECT_EQ(readFile(dir_ + "/lesson.aac"), QByteArray("my own audio"));
}

TEST_F(MenderTest, LogNamesTheRepairAndCarriesTheToolsOutput)
{
    const QString bad = dir_ + "/logged.mp4";
    repairedCopy("logged.mp4");
    const QByteArray log = readFile(CD->logger()->filePath());
    // Error level under "bg", each message ending in a backslash and an n.
    EXPECT_TRUE(log.contains("[E][bg] fixmp4.cpp"));
    EXPECT_TRUE(log.contains(": \"fps:10\\n\"\n"));
    EXPECT_TRUE(log.contains(QStringLiteral(": \"badFile:%1\\n\"\n").arg(bad).toUtf8()));
    // The tool's own words at information level under "fixlog".
    EXPECT_TRUE(log.contains("[I][fixlog]"));
    EXPECT_TRUE(log.contains("progress 100%"));
}

TEST_F(MenderTest, SuffixWithoutAContainerStillGivesAnMp4)
{
    const QString out = repairedCopy("rec.mp4.part").back().file;
    EXPECT_TRUE(out.endsWith(".part"));
    EXPECT_TRUE(decodesCleanly(out));
}

TEST_F(MenderTest, EachObjectGetsTheReportsOfItsOwnRepair)
{
    const Recording &rec = recording(10, true);
    int64_t cut;
    ASSERT_TRUE(damage(rec.original, Damage::CutMdat60, dir_ + "/one.mp4", &cut));
    ASSERT_TRUE(damage(rec.original, Damage::CutBeforeMoov, dir_ + "/two.mp4", &cut));
    auto first = std::make_unique<ReportingHost>();
    repair(*first, rec.reference, dir_ + "/one.mp4", 10);
    expectSuccessSequence(first->reports);
    first.reset();
    ReportingHost second;
    repair(second, rec.reference, dir_ + "/two.mp4", 10);
    expectSuccessSequence(second.reports);
    EXPECT_TRUE(QFileInfo(second.reports.back().file).fileName().startsWith("two-fixed-"));
}

TEST_F(MenderTest, NextRepairBegunFromTheFinalReportRuns)
{
    // The final report of a repair that succeeded, or of one that failed in its first step.
    for (const bool firstSucceeds : {true, false}) {
        SCOPED_TRACE(firstSucceeds ? "after success" : "after failure");
        const Recording &rec = recording(10, true);
        int64_t cut;
        ASSERT_TRUE(damage(rec.original, Damage::CutMdat60, dir_ + "/first.mp4", &cut));
        ASSERT_TRUE(damage(rec.original, Damage::MoovZeroed, dir_ + "/second.mp4", &cut));
        ReportingHost host;
        size_t firstEnd = 0;
        host.onReport = [&](const Report &r) {
            if (r.pos == r.total && firstEnd == 0) {
                firstEnd = host.reports.size();
                host.start(rec.reference, dir_ + "/second.mp4", 10);
            }
        };
        const QString firstReference = firstSucceeds ? rec.reference : dir_ + "/missing.mp4";
        ASSERT_TRUE(host.start(firstReference, dir_ + "/first.mp4", 10));
        ASSERT_TRUE(spin([&] { return firstEnd && host.reports.size() > firstEnd && host.finished(); }));
        const std::vector<Report> first(host.reports.begin(), host.reports.begin() + long(firstEnd));
        const std::vector<Report> second(host.reports.begin() + long(firstEnd), host.reports.end());
        if (firstSucceeds) {
            expectSuccessSequence(first);
            EXPECT_TRUE(decodesCleanly(first.back().file));
        } else {
            EXPECT_EQ(first.back().step, 1);
            EXPECT_EQ(first.back().pos, -1);
        }
        expectSuccessSequence(second);
        EXPECT_TRUE(decodesCleanly(second.back().file));
        EXPECT_FALSE(QFileInfo::exists(hooks::lastWorkFolder()));
    }
}

TEST_F(MenderTest, RelativePathsAreTakenFromTheCallersFolder)
{
    const Recording &rec = recording(10, true);
    int64_t cut;
    ASSERT_TRUE(damage(rec.original, Damage::CutMdat60, dir_ + "/bad.mp4", &cut));
    ASSERT_TRUE(QFile::copy(rec.reference, dir_ + "/okay.mp4"));
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_));
    ReportingHost host;
    repair(host, "okay.mp4", "bad.mp4", 10);
    QDir::setCurrent(old);
    expectSuccessSequence(host.reports);
    EXPECT_EQ(QFileInfo(host.reports.back().file).absolutePath(), dir_);
    EXPECT_TRUE(decodesCleanly(host.reports.back().file));
}

} // namespace

int main(int argc, char **argv)
{
    return runHostTests(argc, argv, captureMessages);
}
