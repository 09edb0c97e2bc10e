#pragma once
// Asks the course service for a list of KX8 block keys of one file, starting at the block the
// engine needs. Created by the media item's block-key callback on the encrypting thread when
// its cache misses; one reply as a rule serves many blocks. Keys are never logged.

#include "net/netbase.h"

#include <QString>
#include <QtGlobal>

#include <string>
#include <utility>
#include <vector>

class GetEncryptTimeKeyV8List : public NetBase {
    Q_OBJECT

public:
    GetEncryptTimeKeyV8List() = default;

    // blockIndex is sent as a 64-bit integer in full; keyVersion comes from the KX8 parameters
    // reply. True when the post succeeded and the reply is JSON; *reply then holds the reply
    // text.
    bool request(const QString &itemUuid, qint64 blockIndex, int keyVersion, std::string *reply);

    // The (block index, key text) pairs of a reply's key list, in list order. Elements without
    // an integer index or with an empty key are skipped: an empty key would make the engine
    // fail the block, a later request may still bring it.
    static std::vector<std::pair<qint64, std::string>> parseKeys(const std::string &reply);
};
