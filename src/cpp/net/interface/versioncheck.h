#pragma once
// The program's version check: the version bootstrap of the request base run on its own. The
// windows read the version record afterwards; the reply text stays empty.

#include "net/netbase.h"

#include <string>

class VersionCheck : public NetBase {
    Q_OBJECT

public:
    VersionCheck() = default;

    // The result of ensureServerConfig; reply is never written. After one accepted check in this
    // process it returns true at once without contacting the service.
    bool request(std::string *reply);
};
