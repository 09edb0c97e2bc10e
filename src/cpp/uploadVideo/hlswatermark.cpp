// The watermarked multi-copy split of HlsCmdCtx: one cut, then every segment re-encoded once
// per copy with the watermark picture (its segment number drawn on it) drifting around a base
// position of the copy's own.

#include "uploadVideo/hlscmdctx.h"

#include "bridge/bridge.h"
#include "wire/jsonhelpers.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

namespace {

// Top-left point of a copy's drift region, in pixels of the video.
struct BasePosition {
    int x;
    int y;
};

// Four copies, four corners of drift: each copy's watermark wanders in its own region.
BasePosition basePosition(int copy, int width, int height)
{
    // Example for 1920x1080: copy 0 at (0, 270), copy 1 at (960, 0), copy 2 at (0, 810), copy 3
    // and any higher number at (960, 810).
    switch (copy) {
    case 0:
        return {0, height / 4};
    case 1:
        return {width / 2, 0};
    case 2:
        return {0, height / 2 + height / 4};
    default:
        return {width / 2, height / 2 + height / 4};
    }
}

// The segment number drawn on the picture: the part of the base name after its last "_".
// Only letters and digits pass, since the label is spliced into ffmpeg's filter text.
QString segmentLabel(const QString &segmentPath)
{
    // Example: "/tmp/out/video_12.ts" gives the base name "video_12" and the label "12"; a name
    // with no "_" keeps its whole base name, and non-ASCII letters are dropped.
    const QString base = QFileInfo(segmentPath).fileName().section(QLatin1Char('.'), 0, 0);
    const QString label = base.section(QLatin1Char('_'), -1);
    QString clean;
    for (const QChar c : label) {
        if (c.isLetterOrNumber() && c.unicode() < 128)
            clean += c;
    }
    return clean;
}

} // namespace

// The segment label is drawn as "-label" in black, size 60, at (300, 20) on the picture, which is
// then scaled to watermarkWidth x watermarkHeight and laid over the video. The x offset swings
// from 0 to twice (main_w/4 - overlay_w/2) with cos(t/12), the y offset from 0 to twice (main_h/8
// - overlay_h/2) with sin(t/128): for 1920 wide and a 384-wide picture that is 0 to 576 pixels.
// The font file name is relative, so ffmpeg looks for it in its working folder.
QString HlsCmdCtx::watermarkFilter(const QString &label, int copy) const
{
    const BasePosition base = basePosition(copy, width, height);
    // One substitution pass: no value is read again as a placeholder.
    return QStringLiteral("[0:v]copy[video];[1:v]drawtext=text='-%1':fontcolor=#000000:fontsize=%2:x=%3:y=%4:"
                          "alpha=0.8:fontfile=font.ttf[logo];[logo]scale=%5:%6[logos];[video][logos]overlay="
                          "x='%7+(main_w/4-overlay_w/2)*(cos(t/12) + 1)':y='%8+(main_h/8-overlay_h/2)*(sin(t / "
                          "128) + 1)'")
        .arg(label, QString::number(60), QString::number(300), QString::number(20), QString::number(watermarkWidth),
             QString::number(watermarkHeight), QString::number(base.x), QString::number(base.y));
}

// Sizes the watermark to a fifth of the video along the side that limits it, keeping the picture's
// aspect. Example: a 400x100 picture (aspect 4) on 1920x1080 (aspect 1.78) is wider, so it gets
// 384 x 96; a square picture gets 216 x 216. The sizes are set even when the copy count then fails
// the range check.
bool HlsCmdCtx::watermarkLayout(int copies)
{
    qDebug() << "[watermark_path]:" << watermarkPath;
    const QImage image(watermarkPath);
    if (image.isNull() || image.height() <= 0) {
        qDebug() << "水印图片不存在";
        BG_LOGE("----- Watermark Is Not Exist! -----");
        return false;
    }
    if (width <= 0 || height <= 0) {
        qDebug() << "视频宽高数据异常";
        BG_LOGE("----- Video Size Data Error! -----");
        return false;
    }
    const double imageAspect = double(image.width()) / double(image.height());
    const double videoAspect = double(width) / double(height);
    if (imageAspect > videoAspect) {
        watermarkWidth = width / 5;
        watermarkHeight = int(watermarkWidth / imageAspect);
    } else {
        watermarkHeight = height / 5;
        watermarkWidth = int(watermarkHeight * imageAspect);
    }
    qDebug() << "[水印图片显示宽高]:" << watermarkWidth << watermarkHeight << watermarkHeight / 0.8;
    return copies >= 1 && copies <= kMaxCopies;
}

bool HlsCmdCtx::splitWithWatermark(int copies, int *code, QString *errorText)
{
    // Validates the copy count, readies the output and makes the working folder before anything is
    // cut.
    if (!beginWatermarkSplit(copies, errorText))
        return false;
    // outputDir is used as a name stem here: its copies' folders are the same stem followed by the
    // copy number.
    const std::string playlist = outputDir + ".m3u8";
    std::vector<std::string> segments;
    if (!cutForCopies(playlist, &segments, code, errorText))
        return false;

    if (!watermarkLayout(copies)) {
        BG_LOGE("----- Get MultiSplit Watermark List Failed! -----");
        qDebug() << "[获取多路切片水印位置列表失败]";
        return false;
    }

    // The first cut counts as one pass per segment, so progress starts at segmentTotal of (copies
    // + 1) * segmentTotal passes; with 3 copies and 10 segments it runs from 10 to 40.
    const int segmentTotal = int(segments.size());
    watermarkPassesDone = segmentTotal;
    watermarkPassesTotal = (copies + 1) * segmentTotal;
    std::string firstCopyPlaylist;
    // Copies run in order, each re-encoding every segment; the first failure ends the split and
    // leaves the later copies undone.
    for (int k = 0; k < copies; ++k) {
        std::string copyPlaylist;
        if (!watermarkCopy(k, playlist, segments, &copyPlaylist, code, errorText))
            return false;
        if (k == 0)
            firstCopyPlaylist = copyPlaylist;
    }

    for (const std::string &path : removeList)
        qDebug() << "ts: " + qstringFromUtf8(path);
    stopped_ = true;
    // The segment count is then taken from the group whose first entry is the first copy's
    // playlist, minus that playlist itself.
    if (!checkPlaylists(code))
        return false;
    for (const std::vector<std::string> &group : segmentLists) {
        if (!group.empty() && group.front() == firstCopyPlaylist) {
            segmentCount_ = int(group.size()) - 1;
            break;
        }
    }
    return true;
}

bool HlsCmdCtx::beginWatermarkSplit(int copies, QString *errorText)
{
    // The copy count comes from the service; the position table has four rows.
    if (copies < 1 || copies > kMaxCopies) {
        // kMaxCopies bounds the copy number that basePosition sees.
        BG_LOGE("watermark copy count %d is outside 1 to %d", copies, kMaxCopies);
        if (errorText)
            *errorText = QStringLiteral("[水印份数须为1到%1份, 收到%2份]").arg(kMaxCopies).arg(copies);
        return false;
    }
    if (!outputReady(errorText))
        return false;
    copyCount = copies;
    progressMode = -1;
    beginSplit();

    const QString dir = qstringFromUtf8(outputDir);
    if (!QDir(dir).exists() && !QDir().mkpath(dir)) {
        qDebug() << "[创建临时输出目录失败]";
        BG_LOGE("[创建切片临时输出目录失败]");
        return false;
    }
    return true;
}

bool HlsCmdCtx::abandonWatermarkSplit()
{
    // Returns false so that a caller can end with `return abandonWatermarkSplit();`.
    removeOutput();
    stopped_ = true;
    return false;
}

bool HlsCmdCtx::cutForCopies(const std::string &playlist, std::vector<std::string> *segments, int *code,
                             QString *errorText)
{
    tsPattern = "[0-9]{1,9}.ts";
    if (videoCodec.empty())
        videoCodec = "libx264";
    // The cut re-encodes with the codec chosen here; libx264 is used when none is set.
    const QStringList splitArgs = splitArguments(qstringFromUtf8(playlist), true);

    progressMode = 0;
    BG_LOGD("step 1: split cmd: %s", qUtf8Printable(splitArgs.join(QLatin1Char(' ')) + QLatin1Char(' ')));
    int result = 0;
    // Its result is not acted on at once: the segments are gathered first so that they are in
    // removeList even when the cut failed.
    run(splitArgs, &result, errorText);

    collectTsFiles(*segments, qstringFromUtf8(outputDir));
    removeList = *segments;
    removeList.push_back(playlist);
    // Either check failing removes the cut's output and marks the run stopped.
    if (!firstCutUsable(result, *segments, code) || !cutCoversSource(playlist, code))
        return abandonWatermarkSplit();
    return true;
}

bool HlsCmdCtx::watermarkCopy(int k, const std::string &playlist, const std::vector<std::string> &segments,
                              std::string *copyPlaylist, int *code, QString *errorText)
{
    // Progress mode 0 is the cut; copy k reports as mode k + 1.
    progressMode = k + 1;
    const QString folder = qstringFromUtf8(outputDir) + QString::number(k);
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        qDebug() << "[创建临时输出目录失败]";
        BG_LOGE("[创建切片文件转码水印临时目录失败.]");
        return false;
    }
    copyDirs.append(folder);
    // The copied playlist lists the same file names as the segments re-encoded beside it below, so
    // each copy folder holds a complete playlist of its own.
    const QString playlistCopy = folder + QLatin1Char('/') + QFileInfo(qstringFromUtf8(playlist)).fileName();
    QFile::copy(qstringFromUtf8(playlist), playlistCopy);
    removeList.push_back(utf8FromQString(playlistCopy));
    playlistList.push_back(utf8FromQString(playlistCopy));
    *copyPlaylist = utf8FromQString(playlistCopy);

    const QString picture = QFileInfo(watermarkPath).absoluteFilePath();
    int result = 0;
    for (const std::string &segment : segments) {
        // Counted before the run, so progress moves as each segment starts.
        ++watermarkPassesDone;
        const QString source = qstringFromUtf8(segment);
        const QString output = QStringLiteral("%1/%2").arg(folder, QFileInfo(source).fileName());
        // The picture is read as that one file: a folder name holding "%d" must not make
        // ffmpeg look for a numbered sequence.
        const QStringList args{QStringLiteral("-i"),
                               source,
                               QStringLiteral("-f"),
                               QStringLiteral("image2"),
                               QStringLiteral("-pattern_type"),
                               QStringLiteral("none"),
                               QStringLiteral("-i"),
                               picture,
                               QStringLiteral("-filter_complex"),
                               watermarkFilter(segmentLabel(source), k),
                               QStringLiteral("-max_muxing_queue_size"),
                               QStringLiteral("9999"),
                               QStringLiteral("-c:v"),
                               qstringFromUtf8(videoCodec),
                               QStringLiteral("-copyts"),
                               QStringLiteral("-c:a"),
                               QStringLiteral("aac"),
                               QStringLiteral("-y"),
                               output};
        BG_LOGD("step 2: water cmd: %s", qUtf8Printable(args.join(QLatin1Char(' ')) + QLatin1Char(' ')));
        BG_LOGD("----- FFMPEG Convert Start -----");
        run(args, &result, errorText, watermarkWorkingDir);
        // The copy folder's segments join removeList after every pass, including a failed one.
        collectTsFiles(removeList, folder);
        // A failed pass records ffmpeg's exit code, marks the run stopped and returns without
        // removing what was written; a stop between passes removes the output instead.
        if (result != 0) {
            if (code)
                *code = exitCode;
            stopped_ = true;
            return false;
        }
        if (stopped_) {
            BG_LOGD("----- FFMPEG Split Exit manually -----");
            return abandonWatermarkSplit();
        }
    }
    return true;
}
