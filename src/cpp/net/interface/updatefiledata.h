#pragma once
// Moves a file of an ordinary course to another course, chapter or part, or renames it.

#include "net/netbase.h"

#include <QString>

#include <string>

class UpdateFileData : public NetBase {
    Q_OBJECT

public:
    UpdateFileData() = default;

    // Gives the file the node targetUuid.
    bool move(int fileId, const QString &targetUuid, std::string *reply);
    // Renames the file; order is its current shown number, so the service's own value goes
    // back unchanged.
    bool update(int fileId, const QString &nodeUuid, int order, const QString &name, std::string *reply);
};
