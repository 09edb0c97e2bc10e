#pragma once
// The program's version check: the version bootstrap of the request base run on its own. The
// windows read the version record afterwards; the reply text stays empty.

#include "net/netbase.h"

#include <string>

class VersionCheck : public NetBase {
    Q_OBJECT

public:
    VersionCheck() = default;

    // Posts the version query (each call, also after an accepted one) and loads its reply into
    // the version record and the service configuration; the result and error text are those of
    // the version bootstrap. reply is never written.
    bool request(std::string *reply);
};
