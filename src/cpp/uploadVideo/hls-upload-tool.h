#pragma once
// Carries one file of a sliced course to the service: asks for its split parameters, then
// either sends the whole file for the service to cut, or probes and cuts it here (optionally
// into watermarked copies), uploads the playlists and segments in packed groups and opens the
// upload session. Progress lives in the manager's per-file record (FileTaskState), so a file
// that failed resumes at its first unfinished step, inside the upload at its first group not
// yet sent.
//
// Threads: made, run and deleted on the manager's worker; stop() comes from the GUI thread
// (under the manager's lock) and only sets a flag and kills the running ffmpeg.

#include "net/netbase.h"
#include "UpLoad/upload.h"

#include <QString>
#include <QVector>
#include <json/json.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

class HlsCmdCtx;
class Mp4CmdCtx;
struct FileTaskState;
namespace kx2 {
class VideoData;
}

class HlsUploadTool : public NetBase {
    Q_OBJECT

public:
    HlsUploadTool();
    ~HlsUploadTool() override;

    // Reads the job text (HlsFileJob), classifies the input by its suffix and asks for the
    // split parameters. False (not ready, with an error text that names the file) when the
    // text is not JSON, the input is missing, its suffix is not one the cutter takes, or the
    // query failed.
    bool init(const std::string &jobText);
    // The suffixes the cutter takes (compared in lower case): "mp4", "mp3", "png", "jpg",
    // "jpeg" and "bmp".
    static bool takesSuffix(const QString &suffix);
    bool isReady() const { return ready; }
    std::string lastError() const { return errorText; }
    // Binds the row item and gives it the segment upload's values.
    void setVideoData(kx2::VideoData *row);
    // 0 done; -2 transcoding error; -1 stopped during the split, server-side split failure,
    // session failure or nothing left to upload; else the segment upload's result.
    int run(QString *error);
    void stop();

    // Job values.
    bool isImage = false;
    kx2::VideoData *item = nullptr;
    std::string inputFile;
    int courseId = -1;
    int parentCid = -1;
    std::string outDir;
    int orderNum = -1;
    std::string videoCodec;
    int serverSplitRequested = -1;
    // Reply values.
    bool ready = false;
    std::string uploadKey;
    std::string fileName;
    std::string mediaType;
    qint64 totalSize = 0;
    std::string format;
    int copyCount = 0;
    bool watermarkSplit = false;
    int splitDuration = 0;
    int fileId = 0;
    std::string uploadName;
    std::string uploadUrl;
    std::string hlsUuid;
    std::string target;
    bool serverSplit = false;
    std::string resolveIp;
    Mp4CmdCtx *probe = nullptr;
    HlsCmdCtx *splitter = nullptr;
    std::vector<QVector<UploadPart>> segmentGroups;

private:
    bool parseSplitArgs(const std::string &reply);
    bool uploadServerSplit();
    int runSteps(QString *error);
    bool probeMedia(int *code);
    bool splitMedia(int *code, QString *error);
    void prepareSegmentGroups(const std::vector<std::vector<std::string>> &groups);
    int uploadSegments(QString *error);
    bool startUploadSession();
    static QString splitErrorText(int code);
    // Deletes the engine's temporary body folders of this upload (every group), which a
    // stopped or finished upload no longer resumes from. Nothing outside them is touched.
    void removeTempPartFiles();
    // Reads and changes the file's record under the manager's lock.
    FileTaskState record() const;
    void updateRecord(const std::function<void(FileTaskState &)> &change);
    int groupCount() const { return copyCount > 0 ? copyCount : 1; }

    std::atomic<bool> stopped_{true};
    Json::Value job_;
    std::string splitReply_;
};
