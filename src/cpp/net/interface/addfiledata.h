#pragma once
// Registers an uploaded file with its course node. Posted directly on the thread that
// registers the file (the job's worker, the cover upload's task), not through NetMgr.

#include "net/netbase.h"

#include <json/json.h>

#include <string>

namespace kx2 {
class VideoData;
}

class AddFileData : public NetBase {
    Q_OBJECT

public:
    AddFileData() = default;

    // Sends the item's record. withFilePath adds the transcoded copy's file name. The item must
    // not change during the call.
    bool request(kx2::VideoData *item, bool withFilePath, std::string *reply);

    // The registration step's space correction from this request's reply (any thread): the
    // free space becomes total - reserved - used space when the reply has the used-space
    // member, and stays as it was when the member is missing. True when it was set.
    static bool applyUsedSpace(const Json::Value &reply);
};
