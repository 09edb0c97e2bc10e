#pragma once
// Deletes one per-student watermarked copy of a sliced-course file.

#include "net/netbase.h"

#include <string>

class KXS_DeleteStudentKxsFile : public NetBase {
    Q_OBJECT

public:
    KXS_DeleteStudentKxsFile() = default;

    // copyId: the id that the per-student list gave the copy.
    bool request(int copyId, std::string *reply);
};
