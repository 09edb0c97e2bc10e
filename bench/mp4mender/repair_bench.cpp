// Repairs damaged recordings and, in the same run, times ffmpeg remuxing the intact file of the
// same size (-c copy): the anchor the repair is measured against, as whole processes.
//
// Recordings: ordinary ones as a user makes them (H.264 2.5 Mbit/s 720p and AAC, 60, 300 and
// 600 s), the 60 s one again with 16 MiB of random bytes written into the middle of a GOP (a
// damaged stretch: its walk should cost about what a clean stretch does, per byte), and
// high-bitrate noise (large for their length). Each is cut before its moov box. The
// rounds interleave remux and repair of every recording, with `sync` before each timing, and
// every repaired file is checked: as many pictures as the intact recording, and it decodes
// without an error. The check the repair does itself before reporting success (part of its
// writing run; the tool's --verify run does the same alone) is timed on its own as well.
//
//   repair_bench [--rounds N] [--seconds 60,300,600]
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

#include "bridge/bridge.h"
#include "mp4mender.h"
#include "runprogram.h"

namespace {

class Host : public Mp4Mender {
public:
    bool done = false;
    bool ok = false;
    QString output;
    QElapsedTimer clock;
    double stepStart[5] = {}; // seconds from start to each step's first report

protected:
    void fixprogress(int step, int pos, int total, QString file, int err) override
    {
        if (step >= 1 && step <= 4 && stepStart[step] == 0)
            stepStart[step] = double(clock.nsecsElapsed()) / 1e9;
        if (pos == total) {
            done = true;
            ok = err == 0 && step == 4;
            output = file;
        }
    }
};

enum class Kind { Ordinary, Noise };

bool encode(Kind kind, const QString &out, double seconds)
{
    if (kind == Kind::Ordinary)
        return bench::runProgram({"ffmpeg",
                                  "-nostdin",
                                  "-v",
                                  "error",
                                  "-y",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "testsrc2=size=1280x720:rate=25",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "sine=frequency=440:sample_rate=44100",
                                  "-t",
                                  std::to_string(seconds),
                                  "-c:v",
                                  "libx264",
                                  "-preset",
                                  "veryfast",
                                  "-b:v",
                                  "2500k",
                                  "-bf",
                                  "0",
                                  "-g",
                                  "50",
                                  "-pix_fmt",
                                  "yuv420p",
                                  "-c:a",
                                  "aac",
                                  "-ac",
                                  "2",
                                  out.toStdString()},
                                 2);
    // High-bitrate noise keeps the file large for its length; no B-frames, as in live recordings.
    return bench::runProgram({"ffmpeg",
                              "-nostdin",
                              "-v",
                              "error",
                              "-y",
                              "-f",
                              "lavfi",
                              "-i",
                              "testsrc2=size=1280x720:rate=25,noise=alls=30:allf=t",
                              "-f",
                              "lavfi",
                              "-i",
                              "sine=frequency=440:sample_rate=44100",
                              "-t",
                              std::to_string(seconds),
                              "-c:v",
                              "libx264",
                              "-preset",
                              "ultrafast",
                              "-qp",
                              "20",
                              "-bf",
                              "0",
                              "-g",
                              "50",
                              "-pix_fmt",
                              "yuv420p",
                              "-c:a",
                              "aac",
                              "-ac",
                              "2",
                              out.toStdString()},
                             2);
}

// The intact file with its moov box cut off: what a recorder that died at the very end leaves.
// Copied in blocks up to the moov box, found by walking the top-level boxes.
bool cutBeforeMoov(const QString &intact, const QString &out)
{
    QFile in(intact);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    qint64 p = 0, moov = -1;
    while (p + 16 <= in.size()) {
        in.seek(p);
        const QByteArray h = in.read(16);
        auto be = [&h](int i) { return quint64(quint8(h[i])); };
        quint64 size = be(0) << 24 | be(1) << 16 | be(2) << 8 | be(3);
        if (size == 1)
            size = be(8) << 56 | be(9) << 48 | be(10) << 40 | be(11) << 32 | be(12) << 24 | be(13) << 16 | be(14) << 8
                   | be(15);
        if (h.mid(4, 4) == "moov") {
            moov = p;
            break;
        }
        if (size < 8)
            return false;
        p += qint64(size);
    }
    QFile f(out);
    if (moov <= 0 || !f.open(QIODevice::WriteOnly))
        return false;
    in.seek(0);
    for (qint64 left = moov; left > 0;) {
        const QByteArray block = in.read(std::min<qint64>(left, 8 << 20));
        if (block.isEmpty() || f.write(block) != block.size())
            return false;
        left -= block.size();
    }
    return true;
}

// Writes `bytes` random bytes into the damaged copy before a video packet in the middle of a
// GOP of the intact file (the mdat's size grows with them): a damaged stretch that held none of
// the recording, which the walk must pass at about the cost of a clean stretch.
bool insertDamage(const QString &intact, const QString &damaged, int bytes)
{
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pos,flags", "-of",
                            "csv=p=0", intact});
    probe.waitForFinished(-1);
    std::vector<qint64> positions;
    for (const QByteArray &line : probe.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(',');
        if (f.size() >= 2 && !f[1].startsWith('K'))
            positions.push_back(f[0].toLongLong());
    }
    QFile f(damaged);
    if (positions.empty() || !f.open(QIODevice::ReadOnly))
        return false;
    QByteArray d = f.readAll();
    f.close();
    const qint64 at = positions[positions.size() / 2];
    const int mdat = d.indexOf("mdat") - 4;
    if (mdat < 0 || at <= mdat || at > d.size())
        return false;
    QByteArray noise(bytes, '\0');
    quint32 x = 2463534242u;
    for (int i = 0; i < bytes; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        noise[i] = char(x >> 24);
    }
    d.insert(int(at), noise);
    auto be = [&d](int i) { return quint32(quint8(d[i])); };
    const quint32 size = (be(mdat) << 24 | be(mdat + 1) << 16 | be(mdat + 2) << 8 | be(mdat + 3)) + quint32(bytes);
    for (int i = 0; i < 4; ++i)
        d[mdat + i] = char(size >> (24 - 8 * i));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(d) == d.size();
}

double seconds(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

QByteArray output(const QString &program, const QStringList &args, const QString &folder = QString(),
                  int *exitCode = nullptr)
{
    QProcess p;
    if (!folder.isEmpty())
        p.setWorkingDirectory(folder);
    p.start(program, args);
    p.waitForFinished(-1);
    if (exitCode)
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

// Packets of the file's first video and audio streams.
std::pair<long, long> packetCounts(const QString &file)
{
    const QByteArray v = output("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                                            "stream=nb_read_packets", "-of", "csv=p=0", file});
    const QByteArray a = output("ffprobe", {"-v", "error", "-select_streams", "a:0", "-count_packets", "-show_entries",
                                            "stream=nb_read_packets", "-of", "csv=p=0", file});
    return {v.trimmed().toLong(), a.trimmed().toLong()};
}

struct Recording {
    QString name;
    Kind kind = Kind::Ordinary;
    double length = 0;
    int damageBytes = 0; // random bytes written into the middle of the mdat
    QString intact, damaged;
    double megabytes = 0;
    long pictures = 0;
    std::vector<double> repair, remux, verify;
    double steps[5] = {};
    bool checked = true;
    QString problem;
};

void round(Recording &r, const QString &reference, const QString &dir)
{
    // Both timings start with the files on disk, not with their write-back still running.
    sync();
    QElapsedTimer t;
    t.start();
    const QString remuxed = dir + "/remux.mp4";
    const bool remuxOk = bench::runProgram(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", r.intact.toStdString(), "-c", "copy", "-y", remuxed.toStdString()},
        2);
    r.remux.push_back(seconds(t));
    QFile::remove(remuxed);

    sync();
    Host host;
    t.restart();
    host.clock.start();
    host.start(reference, r.damaged, 25);
    QDeadlineTimer deadline(60 * 60 * 1000);
    while (!host.done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    r.repair.push_back(seconds(t));
    for (int i = 0; i < 5; ++i)
        r.steps[i] = host.stepStart[i];
    if (!remuxOk || !host.ok) {
        r.checked = false;
        r.problem = remuxOk ? "the repair failed" : "the remux failed";
        QFile::remove(host.output);
        return;
    }

    // The repaired file: every picture of the recording (all are whole, the cut is at the moov
    // box), decoding without an error.
    const std::pair<long, long> counts = packetCounts(host.output);
    if (counts.first != r.pictures) {
        r.checked = false;
        r.problem = QStringLiteral("%1 of %2 pictures").arg(counts.first).arg(r.pictures);
    }
    if (!bench::runProgram(
            {"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", host.output.toStdString(), "-f", "null", "-"}, 2)) {
        r.checked = false;
        r.problem += " decoding error";
    }

    // The repair's own check, alone: it needs the counts the extraction left for it.
    const QString work = dir + "/verify";
    QDir().mkpath(work);
    QFile counts2(work + "/tmpfix.out");
    if (counts2.open(QIODevice::WriteOnly)) {
        counts2.write(
            QStringLiteral("video_samples=%1\naudio_frames=%2\n").arg(counts.first).arg(counts.second).toUtf8());
        counts2.close();
    }
    sync();
    t.restart();
    int rc = -1;
    output(TMPFIX_PATH, {host.output, "--verify"}, work, &rc);
    r.verify.push_back(seconds(t));
    if (rc != 0) {
        r.checked = false;
        r.problem += " --verify refused it";
    }
    QFile::remove(host.output);
}

// The machine's load averages ("1 5 15" minutes): the figures are read against them.
QString loadAverage()
{
    QFile f("/proc/loadavg");
    if (!f.open(QIODevice::ReadOnly))
        return "unknown";
    return QString::fromLatin1(f.readAll()).section(' ', 0, 2);
}

double best(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 2;
    std::vector<double> lengths{60, 300, 600};
    for (int i = 1; i + 1 < argc; i += 2) {
        const QString key = argv[i], value = argv[i + 1];
        if (key == "--rounds") {
            rounds = std::max(1, value.toInt());
        } else if (key == "--seconds") {
            lengths.clear();
            for (const QString &s : value.split(',', Qt::SkipEmptyParts))
                lengths.push_back(s.toDouble());
        }
    }
    QTemporaryDir dir(QDir::tempPath() + "/repair-bench-XXXXXX");
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
    bg::InitBridge(argc, argv);
    // The library's debug lines (one per chunk of child output) are not the figures.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    const QString references[2] = {dir.path() + "/reference-ordinary.mp4", dir.path() + "/reference-noise.mp4"};
    if (!encode(Kind::Ordinary, references[0], 1) || !encode(Kind::Noise, references[1], 1)) {
        fprintf(stderr, "repair_bench: cannot make the reference recordings\n");
        return 1;
    }
    std::vector<Recording> recs;
    auto add = [&recs](const QString &name, Kind kind, double length, int damageBytes = 0) {
        Recording r;
        r.name = name;
        r.kind = kind;
        r.length = length;
        r.damageBytes = damageBytes;
        recs.push_back(r);
    };
    for (double l : lengths)
        add(QStringLiteral("ordinary %1 s").arg(l), Kind::Ordinary, l);
    add("60 s +16MiB dmg", Kind::Ordinary, 60, 16 << 20);
    add("noise 5.5 s", Kind::Noise, 5.5);
    add("noise 11 s", Kind::Noise, 11);
    for (size_t i = 0; i < recs.size(); ++i) {
        Recording &r = recs[i];
        r.intact = QStringLiteral("%1/rec%2-intact.mp4").arg(dir.path()).arg(i);
        r.damaged = QStringLiteral("%1/rec%2.mp4").arg(dir.path()).arg(i);
        if (!encode(r.kind, r.intact, r.length) || !cutBeforeMoov(r.intact, r.damaged)
            || (r.damageBytes && !insertDamage(r.intact, r.damaged, r.damageBytes))) {
            fprintf(stderr, "repair_bench: cannot make %s\n", qPrintable(r.name));
            return 1;
        }
        // The damaged file's size: the walk goes through the damage too.
        r.megabytes = double(QFileInfo(r.damageBytes ? r.damaged : r.intact).size()) / (1024.0 * 1024.0);
        r.pictures = packetCounts(r.intact).first;
    }
    const QString loadBefore = loadAverage();
    for (int n = 0; n < rounds; ++n)
        for (Recording &r : recs)
            round(r, references[r.kind == Kind::Ordinary ? 0 : 1], dir.path());
    const QString loadAfter = loadAverage();

    printf("%-16s %8s %9s %9s %7s %10s %9s %s\n", "recording", "size MB", "repair s", "remux s", "ratio", "s/100MB",
           "verify s", "output");
    bool allChecked = true;
    for (const Recording &r : recs) {
        const double repair = best(r.repair), remux = best(r.remux);
        printf("%-16s %8.1f %9.3f %9.3f %7.2f %10.3f %9.3f %s\n", qPrintable(r.name), r.megabytes, repair, remux,
               remux > 0 ? repair / remux : 0, repair / r.megabytes * 100, best(r.verify),
               r.checked ? "checked" : qPrintable("FAILED: " + r.problem));
        allChecked = allChecked && r.checked;
    }
    printf("\nfirst report of each step, seconds after start (last round): analysis, extraction, writing, end\n");
    for (const Recording &r : recs)
        printf("%-16s %8.3f %8.3f %8.3f %8.3f\n", qPrintable(r.name), r.steps[1], r.steps[2], r.steps[3], r.steps[4]);
    printf("best of %d interleaved rounds; goal: repair at most 3 x remux, time per 100 MB about equal\n", rounds);
    printf("load average (1, 5, 15 min) before the rounds: %s, after: %s\n", qPrintable(loadBefore),
           qPrintable(loadAfter));
    return allChecked ? 0 : 1;
}
