/*
 * Builds the test inputs for the repair tests and reads back what ffmpeg and ffprobe say about
 * files. `run` and `runTool` start child processes with standard output and error merged and wait
 * for them. `recording`, `killedRecording` and `encoded` write their files into the one folder
 * from `workDir` and make each file only once per process, through a static map, a static path or
 * a check that the file exists. `damage` finds the top-level boxes of an intact file and cuts or
 * blanks bytes from them. `packets`, `packetsBefore`, `probe` and `pictureSums` parse ffprobe's
 * CSV output or ffmpeg's framemd5 lines.
 */
#include "fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <map>
#include <memory>

namespace fixtures {

// Allows 60 s for the child to start and 10 minutes for it to end; when it cannot start, `output`
// receives Qt's error text instead.
int run(const QString &program, const QStringList &args, QByteArray *output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(60000)) {
        if (output)
            *output = p.errorString().toUtf8();
        return -1;
    }
    // Closing standard input lets a child that reads it see end of input rather than wait for
    // more.
    p.closeWriteChannel();
    p.waitForFinished(600000);
    if (output)
        *output = p.readAll();
    // A crash gives a status other than NormalExit, so it returns -1 rather than a leftover exit
    // code.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

QString workDir()
{
    // Made on the first call and removed by its destructor when the program exits; every later
    // call returns the same path.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/mp4mender-test-XXXXXX"));
    return dir.path();
}

QString folder(const QString &name)
{
    const QString d = workDir() + "/" + name;
    // mkpath also succeeds when the folder already exists; its result is not checked.
    QDir().mkpath(d);
    return d;
}

int runTool(const QString &tool, const QString &dir, const QStringList &args, QByteArray *out, long limitKiB)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Sanitizer findings end the child with status 86, so they never look like the tool's ordinary
    // exit codes.
    env.insert("ASAN_OPTIONS", "detect_leaks=1:exitcode=86");
    env.insert("UBSAN_OPTIONS", "print_stacktrace=1:exitcode=86");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    // With a limit, sh runs `ulimit -v` (in KiB) and then execs the tool, which the script sees as
    // "$0", followed by the arguments as "$@". For example, 1L << 20 caps the tool at 1 GiB of
    // address space.
    if (limitKiB > 0)
        p.start("sh",
                QStringList{"-c", QStringLiteral("ulimit -v %1 && exec \"$0\" \"$@\"").arg(limitKiB), tool} + args);
    else
        p.start(tool, args);
    if (!p.waitForStarted(60000))
        return -1;
    p.waitForFinished(600000);
    if (out)
        *out = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

namespace {

// The same encoder settings for every recording, so that a reference's parameter sets fit the
// original of the same frame rate. B-frames are off as in live recordings; a GOP of 20 frames
// gives several IDR pictures per file.
QStringList encodeArgs(int fps, bool audio, double seconds, const QString &out, int channels = 2)
{
    QStringList a{"-nostdin", "-v",    "error", "-y",
                  "-f",       "lavfi", "-i",    QStringLiteral("testsrc2=size=160x120:rate=%1").arg(fps)};
    if (audio)
        a << "-f"
          << "lavfi"
          << "-i"
          << "sine=frequency=440:sample_rate=44100";
    if (seconds > 0)
        a << "-t" << QString::number(seconds);
    a << "-c:v"
      << "libx264"
      << "-preset"
      << "veryfast"
      << "-bf"
      << "0"
      << "-g"
      << "20"
      << "-pix_fmt"
      << "yuv420p";
    if (audio)
        a << "-c:a"
          << "aac"
          << "-ac" << QString::number(channels) << "-b:a" << QStringLiteral("%1k").arg(128 * channels);
    a << "-f"
      << "mp4" << out;
    return a;
}

// A size of 0 means the box was not found, since that is the default value.
struct Box {
    int64_t offset = 0;
    int64_t size = 0;
};

// Top-level box of `type` in an intact file.
Box topBox(const QByteArray &d, const char *type)
{
    // Walks 32-bit box sizes from offset 0. A size below 8 (0 or 1, the special encodings) stops
    // the walk, so no box after such a box is found.
    int64_t p = 0;
    while (p + 8 <= d.size()) {
        auto u = [&](int64_t i) { return uint32_t(uint8_t(d[int(i)])); };
        int64_t size = int64_t(u(p) << 24 | u(p + 1) << 16 | u(p + 2) << 8 | u(p + 3));
        if (d.mid(int(p + 4), 4) == type)
            return {p, size};
        if (size < 8)
            break;
        p += size;
    }
    return {};
}

} // namespace

const Recording &recording(int fps, bool audio, int channels)
{
    // The second key is 0 without audio, so the channel count is ignored then; references into the
    // map stay valid because std::map nodes never move.
    static std::map<std::pair<int, int>, Recording> made;
    auto key = std::make_pair(fps, audio ? channels : 0);
    auto it = made.find(key);
    if (it != made.end())
        return it->second;
    Recording r;
    r.fps = fps;
    r.audio = audio;
    const QString stem = QStringLiteral("%1/rec%2-%3").arg(workDir()).arg(fps).arg(audio ? channels : 0);
    r.reference = stem + "-ref.mp4";
    r.original = stem + "-orig.mp4";
    // Exit codes are ignored here; a failed encode shows up later as a missing or unreadable file.
    run("ffmpeg", encodeArgs(fps, audio, 2, r.reference, channels));
    // Enough pictures at any rate for a cut to fall among them.
    run("ffmpeg", encodeArgs(fps, audio, fps < 5 ? 20 : 5, r.original, channels));
    return made.emplace(key, r).first->second;
}

bool damage(const QString &original, Damage how, const QString &path, int64_t *cut)
{
    QByteArray d = readFile(original);
    const Box mdat = topBox(d, "mdat");
    const Box moov = topBox(d, "moov");
    // Both boxes must be found, and moov must come after mdat, as ffmpeg's mp4 output places it.
    if (!mdat.size || !moov.size || moov.offset < mdat.offset)
        return false;
    switch (how) {
    case Damage::CutMdat60:
        *cut = mdat.offset + 8 + (mdat.size - 8) * 6 / 10;
        d.truncate(int(*cut));
        break;
    case Damage::MoovZeroed:
        *cut = moov.offset;
        // The length of the file is unchanged; only the moov bytes become zero.
        d.replace(int(moov.offset), int(moov.size), QByteArray(int(moov.size), '\0'));
        break;
    case Damage::CutBeforeMoov:
        *cut = moov.offset;
        d.truncate(int(moov.offset));
        break;
    }
    return writeFile(path, d);
}

QString killedRecording()
{
    // Cached only once it has been set, so a failed start returns "" and the next call tries
    // again.
    static QString path;
    if (!path.isEmpty())
        return path;
    const QString out = workDir() + "/killed.mp4";
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    // No length: the recording runs until it is killed.
    p.start("ffmpeg", encodeArgs(10, true, 0, out));
    if (!p.waitForStarted(60000))
        return QString();
    // Wait until a good part of a recording is on disk (a condition, checked as ffmpeg writes).
    while (QFileInfo(out).size() < 200 * 1024 && p.state() == QProcess::Running)
        p.waitForFinished(20);
    // On Unix this is SIGKILL, so ffmpeg gets no chance to write its moov box.
    p.kill();
    p.waitForFinished(60000);
    path = out;
    return path;
}

QString encoded(double seconds, const QString &preset, int bframes, int kbps, const QString &x264)
{
    // Every argument is part of the name; characters in the x264 options outside [a-z0-9] become
    // '_', so "open-gop=1" becomes "open_gop_1".
    const QString out = QStringLiteral("%1/enc-%2-%3-bf%4-%5k%6.mp4")
                            .arg(workDir())
                            .arg(seconds)
                            .arg(preset)
                            .arg(bframes)
                            .arg(kbps)
                            .arg(QString(x264).replace(QRegularExpression("[^a-z0-9]"), "_"));
    if (QFileInfo::exists(out))
        return out;
    QStringList args{"-nostdin", "-v",
                     "error",    "-y",
                     "-f",       "lavfi",
                     "-i",       "testsrc2=size=320x240:rate=25",
                     "-f",       "lavfi",
                     "-i",       "sine=frequency=440:sample_rate=44100",
                     "-t",       QString::number(seconds),
                     "-c:v",     "libx264",
                     "-preset",  preset,
                     "-b:v",     QStringLiteral("%1k").arg(kbps),
                     "-bf",      QString::number(bframes),
                     "-g",       "50",
                     "-pix_fmt", "yuv420p"};
    if (!x264.isEmpty())
        args << "-x264-params" << x264;
    args << "-c:a"
         << "aac"
         << "-ac"
         << "2"
         << "-f"
         << "mp4" << out;
    run("ffmpeg", args);
    return out;
}

std::vector<Packet> packets(const QString &file)
{
    QByteArray out;
    // The code reads the columns as codec_type, size, pos, flags, which is ffprobe's own order and
    // not the order requested.
    run("ffprobe", {"-v", "error", "-show_entries", "packet=codec_type,pos,size,flags", "-of", "csv=p=0", file}, &out);
    std::vector<Packet> list;
    for (const QByteArray &line : out.split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(',');
        if (f.size() < 4)
            continue;
        Packet p;
        p.video = f[0] == "video";
        p.pos = f[2].toLongLong();
        p.size = f[1].toLongLong();
        // A key packet's flags begin with 'K', for example "K__".
        p.key = f[3].startsWith('K');
        list.push_back(p);
    }
    // Sorted by byte offset so that the list follows file order.
    std::sort(list.begin(), list.end(), [](const Packet &a, const Packet &b) { return a.pos < b.pos; });
    return list;
}

QStringList pictureSums(const QString &file, int n)
{
    QByteArray out;
    run("ffmpeg",
        {"-nostdin", "-v", "error", "-i", file, "-map", "0:v", "-frames:v", QString::number(n), "-f", "framemd5", "-"},
        &out);
    QStringList sums;
    for (const QByteArray &line : out.split('\n')) {
        // framemd5 header lines start with '#'; in data lines, field 2 is the pts and field 5 the
        // checksum.
        if (line.startsWith('#'))
            continue;
        const QList<QByteArray> f = line.split(',');
        if (f.size() >= 6)
            sums << QString::fromLatin1(f[2].trimmed() + " " + f[5].trimmed());
    }
    return sums;
}

PacketCount packetsBefore(const QString &original, int64_t cut)
{
    QByteArray out;
    run("ffprobe", {"-v", "error", "-show_entries", "packet=codec_type,pos,size", "-of", "csv=p=0", original}, &out);
    PacketCount c;
    for (const QByteArray &line : out.split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(',');
        if (f.size() < 3)
            continue;
        // Counts a packet only when it lies wholly before the cut; for example, pos 1000 with size
        // 500 counts for a cut of 1500 but not for 1499.
        if (f[2].toLongLong() + f[1].toLongLong() > cut)
            continue;
        if (f[0] == "video")
            ++c.video;
        else if (f[0] == "audio")
            ++c.audio;
    }
    return c;
}

Probe probe(const QString &file)
{
    QByteArray out;
    Probe p;
    // -count_frames decodes every stream. A nonzero exit leaves `ok` false and every count at
    // zero.
    if (run("ffprobe",
            {"-v", "error", "-count_frames", "-show_entries", "stream=codec_type,nb_read_frames,duration", "-of",
             "csv=p=0", file},
            &out)
        != 0)
        return p;
    for (const QByteArray &line : out.split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(',');
        if (f.size() < 3)
            continue;
        if (f[0] == "video") {
            // The code reads the columns as codec_type, duration, nb_read_frames.
            p.videoDuration = f[1].toDouble();
            p.videoFrames = f[2].toInt();
        } else if (f[0] == "audio") {
            p.hasAudio = true;
            p.audioFrames = f[2].toInt();
        }
    }
    p.ok = true;
    return p;
}

bool decodesCleanly(const QString &file)
{
    // -xerror makes the first decoding error end ffmpeg with a nonzero status; the null muxer
    // throws the decoded output away.
    return run("ffmpeg", {"-nostdin", "-v", "error", "-xerror", "-i", file, "-f", "null", "-"}) == 0;
}

bool writeFile(const QString &path, const QByteArray &data, bool executable)
{
    QFile f(path);
    // A short write returns false and leaves the partial contents in the file.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        return false;
    f.close();
    if (executable)
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return true;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A missing or unreadable file gives an empty array, which looks the same as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace fixtures
