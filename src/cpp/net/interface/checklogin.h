#pragma once
// Signs the merchant account in with the digest of its password and fills the account record
// (token included) from the reply. Run by the dispatcher for the login dialog, and by the
// request base itself, on the posting thread, when the service reports an expired login.

#include "net/netbase.h"

#include <string>

class CheckLogin : public NetBase {
    Q_OBJECT

public:
    CheckLogin() = default;

    // account: UTF-8; digest: MD5 text of the password's UTF-8 bytes. True when the service
    // accepted the login and AccountInfo was filled. Never sends a token.
    bool request(std::string account, const std::string &digest, std::string *reply);
};
