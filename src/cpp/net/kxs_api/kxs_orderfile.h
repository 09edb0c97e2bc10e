#pragma once
// Sets the order number of a sliced-course file.

#include "net/netbase.h"

#include <string>

class KXS_OrderFile : public NetBase {
    Q_OBJECT

public:
    KXS_OrderFile() = default;

    // order: the shown number; the service gets 1000 minus it.
    bool request(int fileId, int parentId, int order, std::string *reply);
};
