/*
 * Runs ffmpeg to cut one media file into an HLS playlist and .ts segments inside a folder named
 * after the row item, checks the result, and removes it on request. split starts the child through
 * run, which blocks on a GroupProcess and passes its merged output to onOutput for progress.
 * collectTsFiles adds the produced segments to removeList, and checkPlaylists rebuilds
 * segmentLists (each playlist followed by its segments), which the upload tool reads as groups.
 * childMutex_ guards the child's group id, the stop request and the last output, so stop can kill
 * the running group from another thread at any time.
 */
#include "uploadVideo/hlscmdctx.h"

#include "bridge/bridge.h"
#include "data/videodata.h"
#include "wire/jsonhelpers.h"
#include "os/programpath.h"
#include "uploadVideo/mediaprobe.h"
#include "uploadVideo/mp4cmdctx.h"
#include "uploadVideo/plainname.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTextStream>
#include <QTime>

#include <csignal>
#include <filesystem>
#include <system_error>

#include <unistd.h>

// These are shared by every cutter in the process; progressPercent reports their ratio when
// progressMode is positive.
std::atomic<int> HlsCmdCtx::watermarkPassesDone{0};
std::atomic<int> HlsCmdCtx::watermarkPassesTotal{0};

namespace {

// ffmpeg in a process group of its own, so that a stop ends whatever it started as well and
// the group id stays valid for a kill from another thread until the child is reaped.
class GroupProcess : public QProcess {
protected:
    // This runs in the child before exec. The group id equals the child's pid, which is why
    // kill(-pid) reaches everything the child starts.
    void setupChildProcess() override { ::setpgid(0, 0); }
};

// A name such as "a:b.mp4" must reach ffmpeg as a file, not as a protocol, and "-x" not as an
// option: every path it gets is absolute.
QString absolutePath(const std::string &path)
{
    // On error the path is passed on unchanged. absolute() neither resolves links nor checks that
    // the file exists.
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(path), ec);
    return qstringFromUtf8(ec ? path : abs.string());
}

} // namespace

HlsCmdCtx::HlsCmdCtx(const Mp4CmdCtx *probe, const std::string &outputRoot, int segmentSeconds_, QObject *parent)
    : QObject(parent), ffmpegPath(kx::os::programPathUtf8("ffmpeg")),
      watermarkPath(QStringLiteral("%1/%2").arg(kx::os::applicationDir(), QStringLiteral("kx_watermark.png"))),
      watermarkWorkingDir(kx::os::applicationDir()), segmentSeconds(segmentSeconds_), outputDir(outputRoot),
      outputRoot_(outputRoot)
{
    BG_LOGE("ffmpeg_tool: %s.", ffmpegPath.c_str());
    // The probe's values are copied once; a later probe does not reach this cutter. outputDir
    // remains the shared root until setVideoData gives the output a name.
    if (probe) {
        frameRate = probe->frameRate;
        duration = probe->duration;
        width = probe->width;
        height = probe->height;
        declaredSeconds = Mp4CmdCtx::secondsOf(probe->format.durationText);
    }
}

HlsCmdCtx::~HlsCmdCtx() = default;

HlsContextValues HlsCmdCtx::contextValues() const
{
    HlsContextValues values;
    values.duration = duration;
    values.frameRate = frameRate;
    values.segmentCount = segmentCount_;
    return values;
}

void HlsCmdCtx::setVideoData(kx2::VideoData *row)
{
    row_ = row;
    if (row)
        setOutputName(static_cast<share::IUpFile *>(row)->fileName());
}

void HlsCmdCtx::setOutputName(const std::string &name)
{
    // The name comes from the service: only a plain name may become a folder, so that nothing
    // outside the output root is ever written or removed.
    if (!kx::isPlainFileName(name) || outputRoot_.empty()) {
        BG_LOGE("the item's name cannot be an output folder: %s", name.c_str());
        outputNamed_ = false;
        return;
    }
    // For example, root "out" and name "clip" give "<absolute cwd>/out/clip/".
    std::string root = utf8FromQString(absolutePath(outputRoot_));
    if (root.back() != '/')
        root += '/';
    outputDir = root + name + "/";
    outputNamed_ = true;
}

bool HlsCmdCtx::outputReady(QString *errorText) const
{
    if (outputNamed_)
        return true;
    BG_LOGE("no output folder for the split");
    if (errorText)
        *errorText = QStringLiteral("[切片输出目录无效]");
    return false;
}

QString HlsCmdCtx::lastOutput() const
{
    std::lock_guard<std::mutex> lock(childMutex_);
    return lastOutput_;
}

void HlsCmdCtx::stop()
{
    // exchange turns a repeated stop into a no-op until beginSplit clears the flag. The kill
    // happens under the lock, so run cannot clear childGroup_ halfway through. With no child
    // running, stopRequested_ makes run kill the child as soon as it exists.
    if (stopped_.exchange(true))
        return;
    std::lock_guard<std::mutex> lock(childMutex_);
    stopRequested_ = true;
    if (childGroup_ > 0)
        ::kill(-childGroup_, SIGKILL);
}

void HlsCmdCtx::beginSplit()
{
    // Called at the start of every cut, so that a stop left over from an earlier cut does not end
    // this one.
    std::lock_guard<std::mutex> lock(childMutex_);
    stopRequested_ = false;
    stopped_ = false;
}

// Blocks until ffmpeg ends. *result is 0 only for a normal exit with code 0; otherwise it is -1,
// and errorText gets either the start failure or the last output chunk.
void HlsCmdCtx::run(const QStringList &arguments, int *result, QString *errorText, const QString &workingDir)
{
    GroupProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    // The process lives on this thread and its signals arrive inside the waits below.
    connect(&process, &QProcess::readyReadStandardOutput, &process,
            [this, &process]() { onOutput(process.readAllStandardOutput()); });
    process.start(qstringFromUtf8(ffmpegPath), arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(-1)) {
        BG_LOGE("ffmpeg could not be started: %s", qUtf8Printable(process.errorString()));
        *result = -1;
        if (errorText)
            *errorText = QStringLiteral("ffmpeg: %1").arg(process.errorString());
        return;
    }
    {
        std::lock_guard<std::mutex> lock(childMutex_);
        childGroup_ = pid_t(process.processId());
        // A stop that came while the child was being created found nothing to kill.
        if (stopRequested_)
            ::kill(-childGroup_, SIGKILL);
    }
    // There is no time limit; only a stop's kill ends a child that hangs.
    const bool ended = process.waitForFinished(-1);
    {
        std::lock_guard<std::mutex> lock(childMutex_);
        // Cleared before the rest of the output is read, so a later stop never signals a group
        // that has already been reaped.
        childGroup_ = 0;
    }
    const QByteArray rest = process.readAllStandardOutput();
    if (!rest.isEmpty())
        onOutput(rest);
    if (ended) {
        // A child ended by a signal (a kill among them) reads as 128 + the signal, as a shell
        // reports it: never 0.
        exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : 128 + process.exitCode();
        if (process.exitStatus() == QProcess::NormalExit && exitCode == 0) {
            *result = 0;
            return;
        }
    }
    *result = -1;
    if (errorText)
        *errorText = lastOutput();
}

QStringList HlsCmdCtx::splitArguments(const QString &playlist, bool videoForm)
{
    // When videoForm is false, the picture is dropped (-vn) along with its rate and codec options.
    QStringList args{QStringLiteral("-i"), absolutePath(inputPath)};
    if (!videoForm)
        args << QStringLiteral("-vn");
    args << QStringLiteral("-f") << QStringLiteral("hls") << QStringLiteral("-hls_playlist_type")
         << QStringLiteral("vod");
    // The stored rate is capped as well, so progress and the session see 30; for example, a 60 fps
    // source becomes 30.
    if (videoForm && frameRate > 30) {
        frameRate = 30;
        args << QStringLiteral("-r") << QStringLiteral("30");
    }
    args << QStringLiteral("-sc_threshold") << QStringLiteral("0") << QStringLiteral("-hls_flags")
         << QStringLiteral("independent_segments") << QStringLiteral("-hls_time") << QString::number(segmentSeconds)
         << QStringLiteral("-hls_segment_type") << QStringLiteral("mpegts");
    if (videoForm)
        args << QStringLiteral("-max_muxing_queue_size") << QStringLiteral("9999");
    args << QStringLiteral("-hls_list_size") << QStringLiteral("0");
    if (videoForm)
        args << QStringLiteral("-c:v") << qstringFromUtf8(videoCodec);
    args << QStringLiteral("-c:a") << QStringLiteral("aac") << playlist;
    return args;
}

bool HlsCmdCtx::firstCutUsable(int result, const std::vector<std::string> &segments, int *code)
{
    // ffmpeg's failure is checked first, then a stop, and only then the segments. Early returns
    // leave *code as the caller set it.
    if (result != 0)
        return false;
    if (stopped_) {
        BG_LOGD("----- FFMPEG Split Exit manually -----");
        return false;
    }
    BG_LOGD("----- FFMPEG Split Done -----");
    if (segments.empty()) {
        BG_LOGE("[切片生成的ts数量过少, 切片失败.]");
        if (code)
            *code = -2;
        return false;
    }
    // A single segment at or above kSingleSegmentLimit shows the file was not really cut.
    if (segments.size() == 1 && QFileInfo(qstringFromUtf8(segments[0])).size() >= kSingleSegmentLimit) {
        BG_LOGE("[切片仅切出一片，且片段大小异常(>=20Mb).]");
        if (code)
            *code = -3;
        return false;
    }
    return true;
}

bool HlsCmdCtx::split(int *code, QString *errorText)
{
    if (!outputReady(errorText))
        return false;
    beginSplit();
    QDir().mkpath(qstringFromUtf8(outputDir)); // a failure shows as ffmpeg's
    // outputDir ends in "/", so the playlist is a file named ".m3u8" inside the item's folder.
    const std::string playlist = outputDir + ".m3u8";
    // Segment names are matched by one to nine digits followed by ".ts".
    tsPattern = "[0-9]{1,9}.ts";
    removeList.push_back(playlist);
    playlistList.push_back(playlist);
    if (videoCodec.empty())
        videoCodec = "libx264";
    // A file without a usable frame rate is cut as sound only.
    const QStringList args = splitArguments(qstringFromUtf8(playlist), frameRate > 0);

    BG_LOGD("----- FFMPEG Split Start -----");
    int result = 0;
    run(args, &result, errorText);
    collectTsFiles();

    const auto fail = [this]() {
        removeOutput();
        stopped_ = true;
        return false;
    };
    // ffmpeg's exit code is stored first; firstCutUsable keeps it, because it returns at once when
    // the result is not 0.
    if (result != 0 && code)
        *code = exitCode;
    // removeList holds the playlist first, then the segments.
    const std::vector<std::string> segments(removeList.begin() + 1, removeList.end());
    if (!firstCutUsable(result, segments, code))
        return fail();
    if (!checkPlaylists(code) || !cutCoversSource(playlist, code))
        return fail();
    // The upload session reports how many segments the file was cut into.
    segmentCount_ = segmentLists.empty() || segmentLists.front().empty() ? 0 : int(segmentLists.front().size()) - 1;
    stopped_ = true;
    return true;
}

void HlsCmdCtx::collectTsFiles()
{
    collectTsFiles(removeList, qstringFromUtf8(outputDir));
}

void HlsCmdCtx::collectTsFiles(std::vector<std::string> &list, const QString &folder)
{
    const QRegularExpression pattern(qstringFromUtf8(tsPattern));
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    const QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString &name : names) {
        QRegularExpressionMatchIterator it = pattern.globalMatch(name);
        // Only the first match in each name is used, and the stored path is the folder plus the
        // matched text.
        if (it.hasNext())
            list.push_back(utf8FromQString(prefix + it.next().captured(0)));
    }
}

bool HlsCmdCtx::cutCoversSource(const std::string &playlist, int *code)
{
    // Without a probed duration there is nothing to compare, so the cut passes.
    if (declaredSeconds <= 0)
        return true;
    const double cut = kx::media::playlistSeconds(qstringFromUtf8(playlist));
    if (cut < 0 || !kx::media::clearlyShorter(cut, declaredSeconds))
        return true; // a missing playlist is the playlist check's failure
    // The probe's duration may be a guess from the bit rate (an MP3 without its length header):
    // such a time proves nothing.
    bool guessed = false;
    kx::media::declaredMicroseconds(qstringFromUtf8(inputPath), &guessed);
    if (guessed)
        return true;
    BG_LOGE("[切片时长%.2f秒, 短于源文件声明的%.2f秒, 切片失败.] %s", cut, declaredSeconds, inputPath.c_str());
    if (code)
        *code = -3;
    return false;
}

// Stops at the first bad playlist. segmentLists then holds only the playlists checked before it.
bool HlsCmdCtx::checkPlaylists(int *code)
{
    segmentLists.clear();
    for (const std::string &playlist : playlistList) {
        const int result = checkPlaylist(qstringFromUtf8(playlist));
        if (result != 0) {
            if (code)
                *code = result;
            return false;
        }
    }
    return true;
}

// Returns -1 when the playlist is missing or unreadable, or a segment line names something that is
// not a plain file beside it. Returns -4 for an empty segment. Returns 0 after appending the
// playlist and its segments.
int HlsCmdCtx::checkPlaylist(const QString &path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    const QString folder = QFileInfo(path).absolutePath();
    std::vector<std::string> list{utf8FromQString(path)};
    // Only lines ending in ".ts" are read as segments; tags and other lines are skipped.
    static const QRegularExpression segmentLine(QStringLiteral("\\.ts$"));
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (!segmentLine.match(line).hasMatch())
            continue;
        const QString segment = folder + QLatin1Char('/') + line;
        // A playlist line names a file beside the playlist, never one elsewhere. The check
        // sees the whole line, a NUL and what follows it included (utf8FromQString would stop
        // there).
        const QFileInfo info(segment);
        if (!kx::isPlainFileName(line.toStdString()) || !info.isFile()) {
            BG_LOGE("ts_file not exist! - %s", qUtf8Printable(segment));
            return -1;
        }
        if (info.size() == 0) {
            BG_LOGE("ts_file size error! - %s", qUtf8Printable(segment));
            return -4;
        }
        BG_LOGD("ts_file size: %d", int(info.size()));
        list.push_back(utf8FromQString(segment));
    }
    segmentLists.push_back(list);
    return 0;
}

void HlsCmdCtx::removeTree(const QString &folder)
{
    QDir dir(folder);
    if (dir.exists())
        dir.removeRecursively();
}

void HlsCmdCtx::removeOutput()
{
    // Files go first, then the watermark copy folders, then the item's folder. Both lists are
    // emptied, so a second call removes only what a later cut added.
    for (const std::string &path : removeList) {
        const QString file = qstringFromUtf8(path);
        qDebug() << "[ts_list]" << file;
        if (QFileInfo(file).isFile())
            QFile::remove(file);
    }
    removeList.clear();
    for (const QString &folder : copyDirs) {
        qDebug() << "[ts_multi_list]" << folder;
        removeTree(folder);
    }
    copyDirs.clear();
    // Only the item's own folder: without a plain output name outputDir is the shared root.
    if (outputNamed_) {
        qDebug() << "[base_output_dir]:" << qstringFromUtf8(outputDir);
        removeTree(qstringFromUtf8(outputDir));
    }
}

QString HlsCmdCtx::parseSpeed(const QString &chunk)
{
    // For example, " speed=1.25x" gives "1.25x".
    static const QRegularExpression re(QStringLiteral("\\s{1,5}speed=[0-9]{1,3}.[0-9]{1,3}x"));
    const QRegularExpressionMatch m = re.match(chunk);
    if (!m.hasMatch())
        return QString();
    return m.captured(0).split(QLatin1Char('=')).last().trimmed();
}

QString HlsCmdCtx::parseTime(const QString &chunk)
{
    // The match keeps its surrounding spaces; timeToSeconds strips them.
    static const QRegularExpression re(QStringLiteral("\\s{1,5}time={0,4}[0-9]{2}:[0-9]{2}:[0-9]{2}.[0-9]{1,3}\\s"));
    const QRegularExpressionMatch m = re.match(chunk);
    return m.hasMatch() ? m.captured(0) : QString();
}

int HlsCmdCtx::timeToSeconds(const QString &text)
{
    // For example, " time=00:01:05.40 " gives "00:01:05.40", which is 65 seconds; fractions are
    // dropped. A text that does not parse, including 24 hours or more, gives -1.
    const QString clock = text.split(QLatin1Char('=')).last().trimmed();
    const QTime time = QTime::fromString(clock, QStringLiteral("hh:mm:ss.z"));
    if (!time.isValid())
        return -1;
    return time.hour() * 3600 + time.minute() * 60 + time.second();
}

double HlsCmdCtx::progressPercent(int seconds) const
{
    // Without a probed duration there is no share to show: 0 rather than a division by zero.
    const double timeShare = duration > 0 ? seconds * 100.0 / duration : 0.0;
    // Modes: negative means the share of the duration; 0 means that share spread over copyCount +
    // 1 passes; positive means finished passes out of the total. For example, duration 200, 50 s
    // done and copyCount 3 in mode 0 gives 25 / 4 = 6.25.
    if (progressMode < 0)
        return timeShare;
    if (progressMode == 0)
        return timeShare / (copyCount + 1);
    const int total = watermarkPassesTotal;
    return total > 0 ? watermarkPassesDone * 100.0 / total : 0.0;
}

void HlsCmdCtx::onOutput(const QByteArray &chunk)
{
    const QString text = QString::fromUtf8(chunk);
    {
        std::lock_guard<std::mutex> lock(childMutex_);
        // Each chunk replaces the previous one, so run's error text is only the final chunk.
        lastOutput_ = text;
    }
    BG_LOGD("[ffmpeg output] %s", chunk.constData());
    const QString speed = parseSpeed(text);
    // Only chunks that carry a speed are treated as progress lines.
    if (speed.isEmpty())
        return;
    const int seconds = timeToSeconds(parseTime(text));
    const QString progress = QStringLiteral("%1%[%2]").arg(QString::number(progressPercent(seconds), 'f', 1), speed);
    if (row_)
        row_->postUploadState(QString(), QString(), progress);
    if (progressObserver)
        progressObserver(progress);
}
