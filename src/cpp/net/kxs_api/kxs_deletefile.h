#pragma once
// Deletes a file of a sliced course.

#include "net/netbase.h"

#include <string>

class Kxs_DeleteFile : public NetBase {
    Q_OBJECT

public:
    Kxs_DeleteFile() = default;

    bool request(int fileId, std::string *reply);
};
