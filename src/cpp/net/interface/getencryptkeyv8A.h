#pragma once
// Asks the course service for the account's KX8 key parameters (business tag, encryption
// kind, key version, key interval). Run directly by the ordinary-course job on its worker
// thread before each KX8 encryption, one object per file.

#include "net/netbase.h"

#include <string>

class GetEncryptKeyV8A : public NetBase {
    Q_OBJECT

public:
    // The four integers of the reply; 0 where the reply has no integer.
    struct Params {
        int businessTag = 0;
        int encryptKind = 0;
        int keyVersion = 0;
        int keyInterval = 0; // seconds of play time per key interval
    };

    // Shown when the service's key interval cannot divide the play time.
    static const char *badIntervalText();

    GetEncryptKeyV8A() = default;

    // Sends only the account id. True when the post succeeded and the reply is JSON; *reply
    // then holds the reply text.
    bool request(std::string *reply);

    // request(), then reads the four parameters and checks the interval. False with errorText
    // set when the reply is not JSON or its interval is not above 0.
    bool requestParams(Params *params, std::string *reply);

    // Reads the four parameters from a reply text. False with *error set when the text is not
    // JSON, or when the key interval is not above 0: the KX8 run divides the play time by it,
    // and a zero or negative divisor (a / b = -1 among them) would crash it or make no sense.
    static bool parseParams(const std::string &reply, Params *params, std::string *error);

    // Whether duration / interval is a usable count of key intervals for the KX8 run: interval
    // not 0 and the quotient not -1. Callers check this right before the division.
    static bool intervalUsable(int duration, int interval);
};
