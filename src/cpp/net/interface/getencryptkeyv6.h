#pragma once
// The KX6 key request in its second form: the same members and values as GetEncryptKey, to a
// path of its own. Part of the service interface; no step of the program runs it.

#include "net/netbase.h"

#include <QString>

#include <string>

class GetEncryptKeyV6 : public NetBase {
    Q_OBJECT

public:
    GetEncryptKeyV6() = default;

    // As GetEncryptKey::request.
    bool request(const QString &itemUuid, int nodeId, std::string *reply);
};
