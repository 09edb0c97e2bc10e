// Recordings made per run with ffmpeg's test sources, damaged copies of them, and what ffprobe
// says about them.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace fixtures {

// Runs a program and waits for it; its exit code (-1 when it did not start or crashed).
// output receives what it wrote on standard output and error together.
int run(const QString &program, const QStringList &args, QByteArray *output = nullptr);

// A private folder for this test process, removed at exit.
QString workDir();
// The folder `name` in workDir(), made when missing.
QString folder(const QString &name);

// The repair tool `tool` run in `dir` (its working directory, where it keeps what runs hand
// on); its exit code, -1 when it did not start or did not end normally. A sanitizer build's
// findings end it with status 86, never passing for an ordinary failure. `limitKiB` > 0 runs it
// with that much address space at most, as a machine with little memory would.
int runTool(const QString &tool, const QString &dir, const QStringList &args, QByteArray *out = nullptr,
            long limitKiB = 0);

struct Recording {
    QString reference; // intact, made with the same settings as original
    QString original;  // intact; the damaged copies are made from it
    int fps = 0;
    bool audio = true;
};

// Encodes (once per process) a reference and an original at fps, with or without AAC audio of
// `channels` channels.
const Recording &recording(int fps, bool audio, int channels = 2);

enum class Damage { CutMdat60, MoovZeroed, CutBeforeMoov };
// A damaged copy of the original at path; cut receives the offset up to which the original's
// bytes survive.
bool damage(const QString &original, Damage how, const QString &path, int64_t *cut);

// A recording at 10 fps with audio whose ffmpeg was killed with SIGKILL mid-way (same settings
// as recording(10, true)).
QString killedRecording();

// An intact 320x240 recording at 25 fps with stereo AAC, made once per process for each set of
// arguments: x264 at `preset` with up to `bframes` B-frames, a GOP of 50 pictures, `kbps`, and
// x264's own options `x264` (-x264-params) when given.
QString encoded(double seconds, const QString &preset, int bframes, int kbps = 800, const QString &x264 = QString());

struct Packet {
    bool video = false;
    int64_t pos = 0;
    int64_t size = 0;
    bool key = false;
};
// The packets of a file in file order, as ffprobe lists them.
std::vector<Packet> packets(const QString &file);

// framemd5's "time, checksum" for each of the first n decoded pictures of the file.
QStringList pictureSums(const QString &file, int n);

struct PacketCount {
    int video = 0;
    int audio = 0;
};
// The original's packets that end at or before `cut`.
PacketCount packetsBefore(const QString &original, int64_t cut);

struct Probe {
    bool ok = false;
    int videoFrames = 0;
    int audioFrames = 0;
    bool hasAudio = false;
    double videoDuration = 0;
};
// ffprobe's decoded frame counts and the video stream's duration.
Probe probe(const QString &file);

// True when ffmpeg decodes the whole file without an error (-xerror).
bool decodesCleanly(const QString &file);

bool writeFile(const QString &path, const QByteArray &data, bool executable = false);
QByteArray readFile(const QString &path);

} // namespace fixtures
