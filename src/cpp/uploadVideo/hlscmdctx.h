#pragma once
// ffmpeg driven for one media file of a sliced course: the file is cut into an HLS playlist
// (named ".m3u8") with numbered MPEG-TS segments in a folder of its own, optionally followed by
// watermarked copies of every segment in numbered subfolders; ffmpeg's progress lines become a
// percentage on the file's row; the playlists and their segments are checked; and whatever
// the splits wrote is removed when a step fails or the owner asks.
//
// Threads: everything but stop() runs on the job's worker thread, which owns the child and
// blocks while it runs. stop() comes from the GUI thread.

#include "net/kxs_api/startuploadsessionnet.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

class Mp4CmdCtx;
namespace kx2 {
class VideoData;
}

class HlsCmdCtx : public QObject {
    Q_OBJECT

public:
    // The size of the only segment from which a one-segment cut counts as failed: a file that
    // ffmpeg could not cut at all.
    static constexpr qint64 kSingleSegmentLimit = 20971520;
    // The base-position table of the watermark has four rows, and the service never asks for
    // more copies than that.
    static constexpr int kMaxCopies = 4;

    // Copies the probed frame rate, duration and picture size (probe may be null: all 0).
    HlsCmdCtx(const Mp4CmdCtx *probe, const std::string &outputRoot, int segmentSeconds, QObject *parent = nullptr);
    ~HlsCmdCtx() override;
    HlsCmdCtx(const HlsCmdCtx &) = delete;
    HlsCmdCtx &operator=(const HlsCmdCtx &) = delete;

    // Keeps the row and makes outputDir the item's own folder under the output root, named by
    // the item's stored name. Call once. A name that is not a plain file name leaves the
    // object without an output folder: every split then refuses to run.
    void setVideoData(kx2::VideoData *row);
    // The same with the name given directly (what setVideoData does with the item's name).
    void setOutputName(const std::string &name);

    // One cut into outputDir. True on success; on failure *code and *errorText may be set.
    bool split(int *code, QString *errorText);
    // The cut, then `copies` watermarked copies (1 to kMaxCopies) in outputDir + "0", "1", ...
    bool splitWithWatermark(int copies, int *code, QString *errorText);
    // Any thread: ends the running child at once; the split in progress then fails.
    void stop();
    // Deletes the files and folders the splits wrote, and the item's folder itself.
    void removeOutput();

    // What the upload session reports of this file.
    int durationSeconds() const { return duration; }
    int framesPerSecond() const { return frameRate; }
    // Segments of the last successful split (of its first copy after a watermarked one); 0
    // until one succeeded.
    int segmentCount() const { return segmentCount_; }
    HlsContextValues contextValues() const;

    // --- the parts of a split, public so that tests can drive them one by one ---

    // Runs ffmpeg with the arguments; *result 0 when it ended by itself with exit code 0, else
    // -1 with *errorText (may be null) = the last output. A stop or a failed start is -1 too.
    void run(const QStringList &arguments, int *result, QString *errorText, const QString &workingDir = QString());
    // Segment files of outputDir appended to removeList, or of `folder` to `list`, in the
    // folder's name order ignoring case.
    void collectTsFiles();
    void collectTsFiles(std::vector<std::string> &list, const QString &folder);
    // The checks of a first cut that the plain and the watermarked split share: ffmpeg's
    // result, a stop, then the cut's `segments`: none is -2, a single one of 20 MiB or more -3
    // (to *code). False when the split must fail.
    bool firstCutUsable(int result, const std::vector<std::string> &segments, int *code);
    // Whether the cut of `playlist` holds the source's declared play time: ffmpeg ends with 0 on
    // a source that breaks off early (a recording cut short keeps its header's play time), so a
    // cut whose segments add up to clearly less is failed here: -3 to *code, false.
    bool cutCoversSource(const std::string &playlist, int *code);
    // Checks every playlist of playlistList and rebuilds segmentLists; the first failure's
    // code goes to *code.
    bool checkPlaylists(int *code);
    // 0, or -1 (playlist or a segment missing or unreadable), -4 (an empty segment).
    int checkPlaylist(const QString &path);
    // Handles one chunk of ffmpeg's merged output: keeps it as lastOutput and, when it carries
    // a speed, posts the percentage to the row.
    void onOutput(const QByteArray &chunk);
    static QString parseSpeed(const QString &chunk);
    static QString parseTime(const QString &chunk);
    static int timeToSeconds(const QString &text);
    // The percentage shown for a chunk whose time reads `seconds`.
    double progressPercent(int seconds) const;
    // Shown size of the watermark picture; false when it cannot be loaded, the picture size
    // is unknown or copies is out of range.
    bool watermarkLayout(int copies);
    // The overlay filter of one watermark pass.
    QString watermarkFilter(const QString &label, int copy) const;
    // The steps of splitWithWatermark: the copy count checked and the output folder made; the
    // one cut (its segments to *segments); copy k made of every segment with its watermark
    // (its playlist to *copyPlaylist). False when the split must fail; a failed cut or a stop
    // removes the output first (abandonWatermarkSplit).
    bool beginWatermarkSplit(int copies, QString *errorText);
    bool cutForCopies(const std::string &playlist, std::vector<std::string> *segments, int *code, QString *errorText);
    bool watermarkCopy(int k, const std::string &playlist, const std::vector<std::string> &segments,
                       std::string *copyPlaylist, int *code, QString *errorText);
    bool abandonWatermarkSplit();
    // The split's argument list (lowers frameRate above 30 to 30).
    QStringList splitArguments(const QString &playlist, bool videoForm);

    QString lastOutput() const;

    std::string ffmpegPath; // a test may point it at a fake script
    QString watermarkPath;  // the application folder's kx_watermark.png
    // The watermark filter names its font file "font.ttf" without a folder; ffmpeg finds it in
    // its working folder, the application folder beside which the font ships.
    QString watermarkWorkingDir;
    int frameRate = 0; // whole frames per second; 0 or less: no video
    int width = 0;
    int height = 0;
    int duration = 0; // whole seconds
    // The play time the source declares, fractions kept (the probe's format duration); 0 when
    // unknown, and then the length of a cut is not checked.
    double declaredSeconds = 0;
    int segmentSeconds = 0; // "-hls_time"
    std::string outputDir;  // ends in "/" once an output name was set
    std::string inputPath;  // written by the caller before a split
    std::string videoCodec; // written by the caller; "libx264" when empty
    std::string tsPattern;
    std::vector<std::string> removeList;
    std::vector<std::string> playlistList;
    std::vector<std::vector<std::string>> segmentLists; // playlist path, then its segments
    QStringList copyDirs;
    int copyCount = 0;
    int progressMode = 0;
    int watermarkWidth = 0;
    int watermarkHeight = 0;
    int exitCode = -5; // of the last child that exited; -5 before any

    // Each progress text posted to the row also goes here when set (tests watch the texts).
    std::function<void(const QString &)> progressObserver;

    // Process-wide pass counters of the watermark progress; one sliced-course job runs at a
    // time.
    static std::atomic<int> watermarkPassesDone;
    static std::atomic<int> watermarkPassesTotal;

private:
    bool outputReady(QString *errorText) const;
    // Clears a stop of an earlier split; the stop of this one may come at any moment.
    void beginSplit();
    void removeTree(const QString &folder);

    kx2::VideoData *row_ = nullptr;
    bool outputNamed_ = false;
    std::string outputRoot_;
    int segmentCount_ = 0;
    std::atomic<bool> stopped_{true};

    // The running child's process group, for a kill from another thread; 0 when none runs.
    mutable std::mutex childMutex_;
    pid_t childGroup_ = 0;
    bool stopRequested_ = false; // kills every child started until the next split begins
    QString lastOutput_;
};
