#include "net/interface/versioncheck.h"

bool VersionCheck::request(std::string *reply)
{
    (void)reply;
    // Every check asks the service: the menu's check must see a release made while the
    // program has been running, not the answer the start-up check got.
    return checkVersion();
}
