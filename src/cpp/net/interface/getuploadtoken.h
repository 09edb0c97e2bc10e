#pragma once
// Asks the course service for temporary object-storage credentials (endpoint, bucket, access
// key, secret key, session token). Run directly by the object-storage upload of the
// ordinary-course job and by the course form's cover upload. The credentials are never logged.

#include "net/netbase.h"
#include "AwsLib/storagecredentials.h"

#include <string>

class GetUploadToken : public NetBase {
    Q_OBJECT

public:
    // What the object-storage upload takes from the reply: the storage credentials (the
    // endpoint without a leading "http://") and where the uploaded file is found.
    struct Credentials : StorageCredentials {
        std::string domain; // base of the uploaded file's address
        int storageId = -1; // "oss_id"
    };

    GetUploadToken() = default;

    // Sends only the common members. True when the post succeeded and the reply is JSON;
    // *reply then holds the reply text.
    bool request(std::string *reply);

    // Reads the credentials from a reply text (missing texts read as "", a missing storage id
    // as -1). False only when the text is not JSON.
    static bool parseCredentials(const std::string &reply, Credentials *credentials);
};
