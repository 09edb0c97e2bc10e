#pragma once
// Sets the order number of a file of an ordinary course. It runs no version bootstrap of its
// own: a file list, which does, has always been loaded before a file can be re-ordered.

#include "net/netbase.h"

#include <QString>

#include <string>

class UpdateOrderFile : public NetBase {
    Q_OBJECT

public:
    UpdateOrderFile() = default;

    // order: the new shown number; the service gets 1000 minus it.
    bool request(int fileId, const QString &courseUuid, int order, std::string *reply);
};
