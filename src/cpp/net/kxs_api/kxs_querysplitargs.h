#pragma once
// Asks the course service for the slicing and upload parameters of one file of a sliced course
// (segment length, upload address and key, the file's HLS uuid, ...). Posted by the HLS upload
// job on its own thread when it reads its job document.

#include "net/netbase.h"

#include <string>

class KXS_QuerySplitArgs : public NetBase {
    Q_OBJECT

public:
    // The reply values; missing texts read as "", missing integers as -1.
    struct Args {
        int splitDuration = -1; // "split_duration"
        std::string uploadUrl;  // "upload_url"
        std::string uploadName; // "upload_name"
        std::string uploadKey;  // "upload_key": the session's upload key
        int splitCount = -1;    // "snum": above 0 when the multi-split pass is to run
        std::string hlsUuid;    // "hls_uuid"
        bool available = false; // "avaliable_num" read as a flag (above 0)
        std::string target;     // "target"
        int fileId = -1;        // "id"
        std::string resolveIp;  // "resolve_ip"
        // "server_split" non-zero or missing, read only for a job that asked for it: the
        // service cuts the file.
        bool serverSplit = false;
    };

    KXS_QuerySplitArgs() = default;

    // The job's course id, the extension text ("kxs" for video and audio, the lower-case
    // image suffix), its parent id and server-split value; multiSplit adds "snum" 4 (absent
    // otherwise). True when the post succeeded and the reply is JSON; *reply then holds it.
    bool request(int courseId, const std::string &extension, int parentId, int serverSplit, bool multiSplit,
                 std::string *reply);

    // Reads the reply values; "server_split" only when the job's own server-split value is
    // above 0. False only when the text is not JSON.
    static bool parseArgs(const std::string &reply, int jobServerSplit, Args *args);
};
