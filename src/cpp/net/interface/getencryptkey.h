#pragma once
// Asks the course service for the KX6 key of one file. Run directly by the ordinary-course
// job on its worker thread, one object per file; the job takes the reply's "crypt_key" as the
// file's key. The key is never logged.

#include "net/netbase.h"

#include <QString>

#include <string>

class GetEncryptKey : public NetBase {
    Q_OBJECT

public:
    GetEncryptKey() = default;

    // itemUuid: the media item's uuid; nodeId: server id of the target course node (sent even
    // when 0). True when the post succeeded and the reply is JSON; *reply then holds the reply
    // text. The reply is not searched for the key here: a reply without it is the caller's
    // failure.
    bool request(const QString &itemUuid, int nodeId, std::string *reply);

    // The reply's "crypt_key" text ("" when the reply is not JSON or has none).
    static std::string cryptKey(const std::string &reply);
};
