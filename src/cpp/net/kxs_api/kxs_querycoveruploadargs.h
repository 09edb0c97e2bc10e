#pragma once
// Asks the course service where and how a course cover image is to be uploaded. Posted by the
// cover upload job on its own thread before the image goes up; the job keeps the nine reply
// values for the upload and hands "upload_name" and "oss_id" on to CoverUploadSessionNet.

#include "net/netbase.h"
#include "AwsLib/storagecredentials.h"

#include <string>

class KXS_QueryCoverUploadArgs : public NetBase {
    Q_OBJECT

public:
    // The reply values; missing texts read as "", missing integers as -1. The storage
    // credentials are "up_akey", "up_skey", "up_token", "end_point" (as the service wrote it)
    // and "bucket".
    struct Args : StorageCredentials {
        int storageId = -1;        // "oss_id"
        std::string flowUploadUrl; // "flow_upload_url"
        std::string uploadWay;     // "up_type"
        std::string uploadName;    // "upload_name": the cover's upload key
    };

    KXS_QueryCoverUploadArgs() = default;

    // extension: the cover file's suffix as its name spells it ("PNG" stays "PNG"). True when
    // the post succeeded and the reply is JSON; *reply then holds the reply text.
    bool request(const std::string &extension, std::string *reply);

    // Reads the nine values from a reply text; false only when it is not JSON.
    static bool parseArgs(const std::string &reply, Args *args);
};
