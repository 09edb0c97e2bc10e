#pragma once
// Reports an uploaded HLS file (or a per-student copy of one) to the course service and opens
// its upload session. Posted by the HLS upload job on its own thread once the file's segments
// are up; the job then reads the account's used space and, after a multi-split pass, the
// remaining multi-split count from the reply.
//
// The job hands its values over as an UploadSessionValues, made from its job document, the
// split-parameters reply and its HLS command context with UploadSessionValues::fromJob.

#include "net/netbase.h"

#include <QString>
#include <QtGlobal>
#include <json/json.h>

#include <optional>
#include <string>

// What the session reads of the HLS command context of the job.
struct HlsContextValues {
    int duration = 0;     // whole seconds of the probed input, fractions cut off
    int frameRate = 0;    // the input's rate as the slicer used it (above 30 lowered to 30)
    int segmentCount = 0; // segments of the cut (of its first copy when watermarked); 0 until one ran
};

// The job's values that the session sends.
struct UploadSessionValues {
    std::string uploadKey;                   // the split-parameters reply's "upload_key"
    std::string hlsUuid;                     // the split-parameters reply's "hls_uuid"
    int courseId = -1;                       // the job document's "course_id"
    int parentId = -1;                       // its "parent_cid"
    int order = -1;                          // its "order_num", unchanged
    std::string fileName;                    // file-name part of its "input_file" (UTF-8)
    std::string suffix;                      // that file's suffix as its name spells it
    qint64 fileSize = 0;                     // size in bytes of that file
    int parentHlsId = 0;                     // its "parent_hls_id" (per-student copies; 0 when absent)
    int studentId = 0;                       // its "student_id" (per-student copies; 0 when absent)
    bool multiSplit = false;                 // the job sliced with the multi-split pass
    std::optional<HlsContextValues> context; // absent when the job has no command context

    // From the HLS job's document, the reply text of KXS_QuerySplitArgs and the job's command
    // context (may be null). The multi-split flag follows the job's rule: a context with a
    // frame rate other than 0 and a reply "snum" above 0.
    static UploadSessionValues fromJob(const Json::Value &jobDocument, const std::string &splitArgsReply,
                                       const HlsContextValues *context);
};

class StartUploadSessionNet : public NetBase {
    Q_OBJECT

public:
    // What the job reads of the reply; -1 where the reply has no 64-bit integer.
    struct Result {
        qint64 usedSpace = -1;       // "used_space": cloud space the account now uses
        qint64 availableSplits = -1; // "avaliable_scount": multi-split passes left
    };

    // job may be null: every field then stays empty or 0.
    explicit StartUploadSessionNet(const UploadSessionValues *job = nullptr);

    // Sends the fifteen fields to the per-student path when both the student id and the
    // parent HLS id are above 0, else to the ordinary path. True when the post succeeded and
    // the reply is JSON; *reply then holds the reply text.
    bool request(std::string *reply);

    // The path request() posts to.
    const char *path() const;

    // "video" for mp4, "audio" for mp3, "image" for png, jpg, jpeg and bmp (any case); "" for
    // anything else.
    static std::string kindText(const std::string &suffix);
    // "kxs" for video and audio, else the lower-case suffix.
    static std::string extensionText(const std::string &suffix);

    // Reads the two reply values; false only when the text is not JSON.
    static bool parseResult(const std::string &reply, Result *result);

    // The fields, in the order the service receives them.
    std::string uploadKey;
    int courseId = 0;
    int parentId = 0;
    std::string fileName;
    std::string hlsUuid;
    std::string kind;
    qint64 fileSize = 0;
    int duration = 0;
    int segmentCount = 0;
    int frameRate = 0;
    int order = 0;
    std::string extension;
    int parentHlsId = 0;
    int studentId = 0;
    int multiSplit = 0;
};
