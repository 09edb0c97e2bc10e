// A repaired recording keeps the recording's timing: recordings made with ffmpeg as users make
// them, damaged, repaired through the shipped library as a host drives it, and compared with the
// intact recording over what the damaged file still holds. Every picture decodes to the intact
// one shown at its time (to half a picture), the sound decodes to the intact sound and starts
// where it started relative to the first picture (to 1 ms), and ffprobe has nothing to say.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "reportinghost.h"

using namespace fixtures;

namespace {

// Pieces of a recording's ffmpeg arguments (arguments are split at blanks).
#define PICTURES(rate) "-f lavfi -i testsrc2=size=160x120:rate=" rate " "
#define TONE(hz) "-f lavfi -i sine=frequency=440:sample_rate=" hz " "
#define X264(options) "-c:v libx264 -preset veryfast -pix_fmt yuv420p " options " "
#define AAC "-c:a aac -b:a 64k "
// Shifts every picture after the first by one picture at 25 fps: the first lasts 80 ms.
#define FIRST_PICTURE_80MS "-vf setpts='if(eq(N,0),0,PTS+1/(25*TB))' -fps_mode passthrough "

// Where the damaged copy loses the recording's end.
enum class Cut {
    Mid,        // inside the mdat, at 60 % of it
    InGop,      // in the middle of a GOP, inside the first B-picture after the picture it follows
                // in decoding order (the cut loses pictures shown before pictures kept)
    InSound,    // inside an audio frame past the middle
    MoovZeroed, // the moov overwritten with zero bytes
    BeforeMoov, // the file ends where the moov began
};

struct TimingCase {
    const char *name;
    const char *recording; // ffmpeg's arguments up to the length and the output
    const char *reference; // the reference's, when other than the recording's
    double seconds;        // of the recording; a reference lasts 2 s
    Cut cut;
    int hostFps; // the rate the host names (0: it does not know one)
};

std::ostream &operator<<(std::ostream &os, const TimingCase &c)
{
    return os << c.name;
}

// One recording a row (kept one line each).
// clang-format off
const TimingCase kCases[] = {
    {"baseline", PICTURES("25") TONE("44100") X264("-profile:v baseline -g 50") AAC, nullptr, 4, Cut::Mid, 25},
    {"main_bframes", PICTURES("25") TONE("44100") X264("-profile:v main -bf 2 -g 50") AAC, nullptr, 4, Cut::InGop, 25},
    {"high_pyramid", PICTURES("25") TONE("44100") X264("-profile:v high -bf 3 -b_strategy 0 -x264-params b-pyramid=normal -g 50") AAC, nullptr, 4, Cut::InGop, 25},
    {"high_pyramid_mid", PICTURES("25") TONE("44100") X264("-profile:v high -bf 3 -x264-params b-pyramid=normal -g 50") AAC, nullptr, 4, Cut::Mid, 25},
    {"slices", PICTURES("25") TONE("44100") X264("-bf 2 -x264-params slices=4 -g 50") AAC, nullptr, 4, Cut::InGop, 25},
    {"ntsc_29_97", PICTURES("30000/1001") TONE("48000") X264("-bf 2 -g 60") AAC, nullptr, 4, Cut::InGop, 30},
    {"sixty_fps", PICTURES("60") TONE("48000") X264("-bf 3 -g 120") AAC, nullptr, 3, Cut::InGop, 60},
    {"gop_1100_bframes", PICTURES("60") TONE("44100") X264("-bf 3 -b_strategy 0 -g 1100 -sc_threshold 0") AAC, nullptr, 19, Cut::BeforeMoov, 60},
    {"all_intra", PICTURES("25") TONE("44100") X264("-g 1") AAC, nullptr, 3, Cut::Mid, 25},
    {"no_audio", PICTURES("25") X264("-bf 2 -g 50"), nullptr, 4, Cut::InGop, 25},
    {"mono_22k", PICTURES("25") TONE("22050") X264("-bf 2 -g 50") AAC "-ac 1", nullptr, 4, Cut::Mid, 25},
    {"audio_48k", PICTURES("25") TONE("48000") X264("-g 50") AAC, nullptr, 4, Cut::Mid, 25},
    {"audio_stored_first", TONE("44100") PICTURES("25") "-map 0:a -map 1:v " X264("-bf 2 -g 50") AAC, nullptr, 4, Cut::Mid, 25},
    {"full_range", PICTURES("25") TONE("44100") X264("-pix_fmt yuvj420p -color_range pc -bf 2 -g 50") AAC, nullptr, 4, Cut::Mid, 25},
    {"cut_in_audio_frame", PICTURES("25") TONE("44100") X264("-bf 2 -g 50") AAC, nullptr, 4, Cut::InSound, 25},
    {"moov_zeroed", PICTURES("25") TONE("44100") X264("-bf 2 -g 50") AAC, nullptr, 4, Cut::MoovZeroed, 25},
    {"moov_cut_off", PICTURES("25") TONE("44100") X264("-bf 2 -g 50") AAC, nullptr, 4, Cut::BeforeMoov, 25},
    {"ten_fps_25fps_reference", PICTURES("10") TONE("44100") X264("-g 20") AAC, PICTURES("25") TONE("44100") X264("-g 20") AAC, 6, Cut::Mid, 10},
    {"reference_first_picture_80ms", PICTURES("25") TONE("44100") X264("-g 50") AAC, PICTURES("25") TONE("44100") FIRST_PICTURE_80MS X264("-g 50") AAC, 4, Cut::Mid, 0},
};
// clang-format on

// One decoded picture or audio frame: its presentation time and length in seconds, and the
// checksum of its samples.
struct Frame {
    double pts = 0;
    double duration = 0;
    QString sum;
};

struct Decoded {
    std::vector<Frame> pictures;
    std::vector<Frame> sound;
};

// framemd5 of the pictures and sound of both files, in one run of ffmpeg (each run costs a
// good part of a second on a busy machine): each frame as decoded (no rate conversion) and timed
// in its stream's own time base.
std::pair<Decoded, Decoded> decoded(const QString &first, const QString &second)
{
    QByteArray out;
    run("ffmpeg", {"-nostdin",  "-v",          "error",    "-i",        first,
                   "-i",        second,        "-map",     "0:v",       "-map",
                   "0:a?",      "-map",        "1:v",      "-map",      "1:a?",
                   "-fps_mode", "passthrough", "-c:a",     "pcm_f32le", "-enc_time_base",
                   "-1",        "-f",          "framemd5", "-"},
        &out);
    std::map<int, double> timeBase;
    std::map<int, bool> isSound;
    std::map<int, std::vector<Frame> *> target;
    std::pair<Decoded, Decoded> d;
    int pictureStreams = 0, soundStreams = 0;
    const QRegularExpression tbLine("^#tb (\\d+): (\\d+)/(\\d+)"), typeLine("^#media_type (\\d+): (\\w+)");
    for (const QByteArray &line : out.split('\n')) {
        const QString text = QString::fromLatin1(line);
        QRegularExpressionMatch m = tbLine.match(text);
        if (m.hasMatch())
            timeBase[m.captured(1).toInt()] = m.captured(2).toDouble() / m.captured(3).toDouble();
        m = typeLine.match(text);
        if (m.hasMatch()) {
            // The streams are numbered in the order they were mapped: the first file's first.
            const bool sound = m.captured(2) == "audio";
            Decoded &file = (sound ? soundStreams++ : pictureStreams++) == 0 ? d.first : d.second;
            target[m.captured(1).toInt()] = sound ? &file.sound : &file.pictures;
        }
        if (line.startsWith('#'))
            continue;
        const QList<QByteArray> f = line.split(',');
        if (f.size() < 6 || !target.count(f[0].trimmed().toInt()))
            continue;
        const int stream = f[0].trimmed().toInt();
        const double tb = timeBase[stream];
        target[stream]->push_back(
            {f[2].trimmed().toDouble() * tb, f[3].trimmed().toDouble() * tb, QString::fromLatin1(f[5].trimmed())});
    }
    return d;
}

struct TimedPacket {
    bool video = false;
    int64_t pos = 0, size = 0;
    double pts = 0;
};

// The file's packets in decoding order, as ffprobe lists them.
std::vector<TimedPacket> timedPackets(const QString &file)
{
    QByteArray out;
    run("ffprobe", {"-v", "error", "-show_entries", "packet=codec_type,pts_time,pos,size", "-of", "csv=p=0", file},
        &out);
    std::vector<TimedPacket> list;
    for (const QByteArray &line : out.split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(',');
        if (f.size() < 4)
            continue;
        list.push_back({f[0] == "video", f[3].toLongLong(), f[2].toLongLong(), f[1].toDouble()});
    }
    return list;
}

// Where a copy of the original is cut: inside the first B-picture, past the middle of the
// recording, that a picture decoded before it is shown after (the copy keeps that picture and
// loses the ones shown before it), or inside the first audio frame past the middle. -1 when the
// recording has no such place.
int64_t cutInside(const std::vector<TimedPacket> &packets, bool sound)
{
    std::vector<TimedPacket> list;
    for (const TimedPacket &p : packets)
        if (p.video != sound)
            list.push_back(p);
    for (size_t i = list.size() / 2; i + 1 < list.size(); ++i) {
        if (sound)
            return list[i].pos + list[i].size / 2;
        if (list[i].pts > list[i + 1].pts)
            return list[i + 1].pos + list[i + 1].size / 2;
    }
    return -1;
}

QStringList arguments(const char *text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Encodes a recording after the row's arguments, and the reference after its own or, when it
// has none, after the recording's in the same run.
bool encode(const TimingCase &c, const QString &original, const QString &reference)
{
    const QStringList head{"-nostdin", "-v", "error", "-y"};
    auto output = [](double seconds, const QString &out) {
        return QStringList{"-t", QString::number(seconds), "-f", "mp4", out};
    };
    QStringList recording = arguments(c.recording);
    QByteArray text;
    int rc = 0;
    if (c.reference) {
        rc = run("ffmpeg", head + recording + output(c.seconds, original), &text);
        if (rc == 0)
            rc = run("ffmpeg", head + arguments(c.reference) + output(2, reference), &text);
    } else {
        // The inputs end with the last "-i"; what follows applies to each output.
        const int inputs = int(recording.lastIndexOf("-i")) + 2;
        const QStringList options = recording.mid(inputs);
        rc = run("ffmpeg",
                 head + recording.mid(0, inputs) + options + output(c.seconds, original) + options
                     + output(2, reference),
                 &text);
    }
    EXPECT_EQ(rc, 0) << text.toStdString();
    return rc == 0 && QFileInfo(original).size() > 0 && QFileInfo(reference).size() > 0;
}

class TimingTest : public ::testing::TestWithParam<TimingCase> {};

TEST_P(TimingTest, RepairKeepsTheRecordingsTiming)
{
    const TimingCase &c = GetParam();
    const QString dir = QStringLiteral("%1/%2").arg(workDir(), c.name);
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString original = dir + "/original.mp4", reference = dir + "/reference.mp4", bad = dir + "/damaged.mp4";
    ASSERT_TRUE(encode(c, original, reference));
    const std::vector<TimedPacket> packets = timedPackets(original);
    int64_t cut = 0;
    switch (c.cut) {
    case Cut::Mid:
        ASSERT_TRUE(damage(original, Damage::CutMdat60, bad, &cut));
        break;
    case Cut::InGop:
    case Cut::InSound:
        cut = cutInside(packets, c.cut == Cut::InSound);
        ASSERT_GT(cut, 0) << "no place to cut";
        ASSERT_TRUE(writeFile(bad, readFile(original).left(int(cut))));
        break;
    case Cut::MoovZeroed:
        ASSERT_TRUE(damage(original, Damage::MoovZeroed, bad, &cut));
        break;
    case Cut::BeforeMoov:
        ASSERT_TRUE(damage(original, Damage::CutBeforeMoov, bad, &cut));
        break;
    }

    ReportingHost host;
    ASSERT_TRUE(host.start(reference, bad, c.hostFps));
    QDeadlineTimer deadline(300000);
    while (!host.finished() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_TRUE(host.finished());
    const Report &last = host.reports.back();
    ASSERT_EQ((std::vector<int>{last.step, last.pos, last.total, last.err}), (std::vector<int>{4, 10000, 10000, 0}));
    const QString repaired = last.file;

    QByteArray said;
    run("ffprobe", {"-v", "warning", "-hide_banner", repaired}, &said);
    EXPECT_EQ(said, QByteArray()) << "ffprobe: " << said.toStdString();

    // What the damaged file holds: the original's packets that end before the cut.
    int heldPictures = 0, heldSound = 0, soundPackets = 0;
    for (const TimedPacket &p : packets) {
        soundPackets += !p.video;
        if (p.pos + p.size <= cut)
            ++(p.video ? heldPictures : heldSound);
    }
    ASSERT_GT(heldPictures, 10);
    const std::pair<Decoded, Decoded> both = decoded(original, repaired);
    const Decoded &intact = both.first, &got = both.second;

    // Every picture held, shown as in the original at the original's time.
    const std::vector<Frame> &intactPictures = intact.pictures, &pictures = got.pictures;
    ASSERT_FALSE(intactPictures.empty());
    EXPECT_EQ(int(pictures.size()), heldPictures);
    std::map<QString, const Frame *> bySum;
    for (const Frame &f : intactPictures)
        bySum[f.sum] = &f;
    int misplaced = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const auto it = bySum.find(pictures[i].sum);
        if (it == bySum.end()) {
            ADD_FAILURE() << "picture " << i << " at " << pictures[i].pts << " s is none of the original's";
            continue;
        }
        const Frame &want = *it->second;
        if (std::fabs(pictures[i].pts - want.pts) > want.duration / 2 && ++misplaced <= 5)
            ADD_FAILURE() << "picture " << i << " shown at " << pictures[i].pts << " s, in the original at " << want.pts
                          << " s";
    }
    EXPECT_EQ(misplaced, 0) << "pictures shown at another time than in the original";

    // The sound held, decoded as in the original, starting where it started relative to the
    // first picture.
    const std::vector<Frame> &intactSound = intact.sound, &sound = got.sound;
    if (heldSound == 0) {
        EXPECT_TRUE(intactSound.empty());
        EXPECT_TRUE(sound.empty());
        return;
    }
    ASSERT_FALSE(intactSound.empty());
    ASSERT_FALSE(sound.empty());
    // The original's frames decoded from the packets held (the priming the presentation skips
    // is not among the decoded frames).
    const int expected = heldSound - (soundPackets - int(intactSound.size()));
    EXPECT_EQ(int(sound.size()), expected);
    int differing = 0;
    for (size_t i = 0; i < sound.size() && i < intactSound.size(); ++i)
        differing += sound[i].sum != intactSound[i].sum;
    EXPECT_EQ(differing, 0) << "audio frames that decode otherwise than in the original";
    const double intactStart = intactSound.front().pts - intactPictures.front().pts;
    const double start = sound.front().pts - pictures.front().pts;
    EXPECT_NEAR(start, intactStart, 0.001) << "the sound starts " << (start - intactStart) * 1000 << " ms off";
}

INSTANTIATE_TEST_SUITE_P(Recordings, TimingTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TimingCase> &i) { return std::string(i.param.name); });

} // namespace

int main(int argc, char **argv)
{
    return runHostTests(argc, argv);
}
