#pragma once
// Uploads the cover picture of a sliced course: asks the service how (flow server or S3
// object storage) and under which name, sends the picture, and registers it with the course
// only once the transfer has been confirmed, so that no registered cover lacks its file.
//
// Made on the stack of the caller's thread (the course dialog's background task) for one
// cover; every step blocks that thread.

#include "net/netbase.h"

#include <QString>
#include <QtGlobal>
#include <json/json.h>

#include <string>

namespace kx2 {
class VideoData;
}

class CoverUploadTool : public NetBase {
    Q_OBJECT

public:
    // Reads the job text and asks for the upload parameters (init).
    explicit CoverUploadTool(const std::string &jobText);

    // Job text: "input_file", "course_id", "host", "proxy_url". False when the text is not
    // JSON, the picture is missing, or the parameter query failed (errorText then holds the
    // query's text).
    bool init(const std::string &jobText);
    bool isReady() const { return ready; }
    // Sends the picture and registers it. *failure gets why the transfer or the registration
    // failed, as far as the failing step says (empty after a success).
    bool upload(QString *failure);

    kx2::VideoData *item = nullptr; // the cover item; the caller's
    std::string inputFile;
    int courseId = -1;
    std::string fileName;
    std::string suffix; // as the file name spells it
    qint64 fileSize = 0;
    bool ready = false;
    int ossId = -1;
    std::string flowUploadUrl;
    std::string upType; // "flow" or "tianyi"
    std::string uploadName;

private:
    // *reason gets the transfer's error text when it gives one.
    bool send(QString *reason);
    // Free space after a registration: the service's used space when the reply gives it,
    // else the current free space less the cover (the rest of the stored files still count).
    void updateFreeSpace(const Json::Value &reply);

    Json::Value job_;
    std::string argsReply_;
};
