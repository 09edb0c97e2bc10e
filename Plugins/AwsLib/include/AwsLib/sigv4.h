// AWS Signature Version 4 for S3 requests, on OpenSSL's SHA-256 and HMAC. The client signs
// every request with it; the tests check it against the signatures AWS publishes.
#pragma once

#include "AwsLib/storagecredentials.h"

#include <cstddef>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace kxaws {

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256Hex(const void *data, size_t size);
inline std::string sha256Hex(const std::string &data)
{
    return sha256Hex(data.data(), data.size());
}
// Raw 32-byte HMAC-SHA256.
std::string hmacSha256(const std::string &key, const std::string &data);
std::string toHex(const std::string &bytes);

// S3's URI encoding: every byte except A-Z a-z 0-9 - . _ ~ becomes %XY (upper-case hex);
// '/' stays when keepSlash is set (object keys in paths are encoded once, not normalised).
std::string uriEncode(const std::string &text, bool keepSlash);

// "YYYYMMDDTHHMMSSZ" of a UTC time.
std::string amzDate(time_t when);

struct SigV4Request {
    std::string method;                                       // "GET", "PUT", ...
    std::string path;                                         // raw, not yet encoded: "/bucket/key"
    std::vector<std::pair<std::string, std::string>> query;   // raw names and values
    std::vector<std::pair<std::string, std::string>> headers; // every header to sign, Host included
    std::string payloadHash;                                  // hex SHA-256 of the body
};

struct SigV4Result {
    std::string canonicalRequest;
    std::string stringToSign;
    std::string signature;     // hex
    std::string signedHeaders; // "host;x-amz-content-sha256;x-amz-date"
    std::string authorization; // the Authorization header's value
};

// Signs the request as it stands. amzDateText is the request's x-amz-date value, which must
// also be among the headers; region and service name the credential scope ("cn", "s3").
SigV4Result signV4(const SigV4Request &request, const StorageCredentials &credentials, const std::string &region,
                   const std::string &service, const std::string &amzDateText);

// The canonical query string: names and values encoded, sorted, "name=" for empty values.
std::string canonicalQuery(const std::vector<std::pair<std::string, std::string>> &query);

// The key that signs for one day, region and service (exposed for the known-answer tests).
std::string signingKey(const std::string &secretKey, const std::string &date, const std::string &region,
                       const std::string &service);

} // namespace kxaws
