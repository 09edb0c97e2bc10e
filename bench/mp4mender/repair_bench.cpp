// Repairs a damaged recording of about 200 MB (and one of half that size) and, in the same run,
// times ffmpeg remuxing an intact file of the same size (-c copy): the anchor the repair is
// measured against. The repair reads the whole file twice (extraction, then ffmpeg's join),
// so a few times the remux is the expected range; both sizes show whether time grows linearly.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

#include "bridge.h"
#include "mp4mender.h"
#include "runprogram.h"

namespace {

class Host : public Mp4Mender {
public:
    bool done = false;
    bool ok = false;
    QString output;
    QElapsedTimer clock;
    double stepStart[5] = {};   // seconds from start to each step's first report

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

// High-bitrate noise keeps the file large for its length; no B-frames, as in live recordings.
bool encode(const QString &out, double seconds)
{
    return bench::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "testsrc2=size=1280x720:rate=25,noise=alls=30:allf=t", "-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=44100", "-t", std::to_string(seconds), "-c:v",
                              "libx264", "-preset", "ultrafast", "-qp", "20", "-bf", "0", "-g", "50", "-pix_fmt",
                              "yuv420p", "-c:a", "aac", "-ac", "2", out.toStdString()},
                             2);
}

// The intact file with its moov box cut off: what a recorder that died at the very end leaves.
bool cutBeforeMoov(const QString &intact, const QString &out)
{
    QFile in(intact);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray all = in.readAll();
    const int moov = all.lastIndexOf("moov") - 4;
    QFile f(out);
    return moov > 0 && f.open(QIODevice::WriteOnly) && f.write(all.constData(), moov) == moov;
}

double seconds(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

struct Figures {
    double megabytes = 0, repair = 0, remux = 0;
    double steps[5] = {};
    bool ok = false;
};

Figures measure(const QString &dir, const QString &reference, double length, const char *name)
{
    Figures f;
    const QString intact = QStringLiteral("%1/%2-intact.mp4").arg(dir, name);
    const QString damaged = QStringLiteral("%1/%2.mp4").arg(dir, name);
    if (!encode(intact, length) || !cutBeforeMoov(intact, damaged))
        return f;
    f.megabytes = double(QFileInfo(intact).size()) / (1024.0 * 1024.0);
    // Both timings start with the fixtures on disk, not with their write-back still running.
    sync();

    QElapsedTimer t;
    t.start();
    const bool remuxed = bench::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", intact.toStdString(), "-c",
                                            "copy", "-y", (dir + "/remux.mp4").toStdString()},
                                           2);
    f.remux = seconds(t);

    QFile::remove(dir + "/remux.mp4");
    sync();
    Host host;
    t.restart();
    host.clock.start();
    host.start(reference, damaged, 25);
    QDeadlineTimer deadline(30 * 60 * 1000);
    while (!host.done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    f.repair = seconds(t);
    f.ok = remuxed && host.ok;
    for (int i = 0; i < 5; ++i)
        f.steps[i] = host.stepStart[i];
    QFile::remove(host.output);
    QFile::remove(intact);
    QFile::remove(damaged);
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir(QDir::tempPath() + "/repair-bench-XXXXXX");
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
    bg::InitBridge(argc, argv);
    // The library's debug lines (one per chunk of child output) are not the figures.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    const QString reference = dir.path() + "/reference.mp4";
    if (!encode(reference, 1)) {
        fprintf(stderr, "repair_bench: cannot make the reference recording\n");
        return 1;
    }
    const Figures full = measure(dir.path(), reference, 11, "full");
    const Figures half = measure(dir.path(), reference, 5.5, "half");
    if (!full.ok || !half.ok) {
        fprintf(stderr, "repair_bench: a repair or the remux failed\n");
        return 1;
    }
    printf("%-6s %9s %11s %11s %7s %14s\n", "file", "size MB", "repair s", "remux s", "ratio", "repair s/100MB");
    for (const auto &r : {std::make_pair("full", full), std::make_pair("half", half)})
        printf("%-6s %9.1f %11.3f %11.3f %7.2f %14.3f\n", r.first, r.second.megabytes, r.second.repair,
               r.second.remux, r.second.repair / r.second.remux, r.second.repair / r.second.megabytes * 100);
    printf("\nfirst report of each step, seconds after start: analysis, extraction, muxing, end\n");
    for (const auto &r : {std::make_pair("full", full), std::make_pair("half", half)})
        printf("%-6s %8.3f %8.3f %8.3f %8.3f\n", r.first, r.second.steps[1], r.second.steps[2], r.second.steps[3],
               r.second.steps[4]);
    printf("goal: repair at most 3 x remux; time per 100 MB about equal for both sizes\n");
    return 0;
}
