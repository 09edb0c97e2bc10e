#pragma once
// Deletes a file of an ordinary course; the file table reads the used space from the reply.

#include "net/netbase.h"

#include <string>

class DeleteFileData : public NetBase {
    Q_OBJECT

public:
    DeleteFileData() = default;

    bool request(int fileId, std::string *reply);
};
