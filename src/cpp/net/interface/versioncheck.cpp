#include "net/interface/versioncheck.h"

bool VersionCheck::request(std::string *reply)
{
    (void)reply;
    return ensureServerConfig();
}
