#pragma once
// Asks for the address through which the signed-in user reaches the service's web back office
// and keeps it in the account record. Sent once after every login through the login dialog.

#include "net/netbase.h"

#include <string>

class CheckLoginEn2BackData : public NetBase {
    Q_OBJECT

public:
    CheckLoginEn2BackData() = default;

    // True when the reply was read; the address is then the reply's "data" text ("" when it
    // has none, and the title bar falls back to the back-office option).
    bool request(std::string *reply);
};
