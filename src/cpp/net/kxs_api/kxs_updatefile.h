#pragma once
// Copies, moves and renames files of sliced courses. The copy also serves ordinary courses:
// only the sliced service copies files.

#include "net/netbase.h"

#include <QString>

#include <string>

class KXS_UpdateFile : public NetBase {
    Q_OBJECT

public:
    KXS_UpdateFile() = default;

    // Puts a copy of the file under the node with id targetId.
    bool copy(int fileId, std::string *reply, int targetId);
    // Moves the file under the node with id targetId.
    bool move(int fileId, std::string *reply, int targetId);
    // Renames the file and sets its order (the shown number; the service gets 1000 minus it).
    // unused is not sent.
    bool update(int fileId, const QString &unused, int order, const QString &name, std::string *reply, int courseId);
};
