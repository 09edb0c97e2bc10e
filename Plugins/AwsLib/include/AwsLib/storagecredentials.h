// The credentials of an object-storage upload: what the course service's upload-token and
// cover-argument replies carry, and what the storage client signs its requests with. Every
// part of the program that holds such credentials holds this record (or a reply record built
// on it), so that the secret members are the same two members everywhere: the secret key and
// the session token never go into a log line or the debug output, and the access key only
// through BG_SECRET.
#pragma once

#include <string>

struct StorageCredentials {
    // The signing members first, so that {access key, secret key, token} names what a signer
    // needs and leaves the place of the storage empty.
    std::string accessKey;
    std::string secretKey;
    // Of temporary credentials: sent and signed as x-amz-security-token when not empty.
    std::string sessionToken;
    std::string endpoint; // the storage's host or address, as the reply gave it
    std::string bucket;
};
