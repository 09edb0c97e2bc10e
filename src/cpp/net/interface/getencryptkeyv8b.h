#pragma once
// A further KX8 key request of the service interface (account id and item uuid). No step of
// the program runs it; the KX8 flow needs only the parameters and the block-key lists.

#include "net/netbase.h"

#include <QString>

#include <string>

class GetEncryptKeyV8B : public NetBase {
    Q_OBJECT

public:
    GetEncryptKeyV8B() = default;

    // True when the post succeeded and the reply is JSON; *reply then holds the reply text.
    bool request(const QString &itemUuid, std::string *reply);
};
