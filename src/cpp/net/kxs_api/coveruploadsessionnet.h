#pragma once
// Registers an uploaded course cover with its course. Posted by the cover upload job on its
// own thread once the image is up; only the result counts.
//
// The job hands its values over as a CoverUploadValues, made from its job document and the
// cover-parameters reply with CoverUploadValues::fromJob.

#include "net/netbase.h"

#include <QtGlobal>
#include <json/json.h>

#include <string>

// The five values that the cover session sends, as the cover upload job knows them.
struct CoverUploadValues {
    std::string uploadKey; // the cover-parameters reply's "upload_name"
    int courseId = -1;     // the job document's "course_id"
    std::string fileName;  // file-name part of the job's "input_file" (UTF-8)
    qint64 fileSize = 0;   // size in bytes of that file
    int storageId = -1;    // the cover-parameters reply's "oss_id"

    // From the cover job's document ("course_id", "input_file") and the reply text of
    // KXS_QueryCoverUploadArgs; missing integers read as -1, missing texts as "", a file that
    // cannot be read as size 0.
    static CoverUploadValues fromJob(const Json::Value &jobDocument, const std::string &coverArgsReply);
};

class CoverUploadSessionNet : public NetBase {
    Q_OBJECT

public:
    explicit CoverUploadSessionNet(const CoverUploadValues &job);

    // Sends the five fields. True when the post succeeded and the reply is JSON.
    bool request(std::string *reply);

    // The fields, in the order the service receives them.
    std::string uploadKey;
    int courseId = -1;
    std::string fileName;
    qint64 fileSize = 0;
    int storageId = -1;
};
