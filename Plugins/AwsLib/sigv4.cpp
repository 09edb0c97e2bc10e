/*
 * Implements AWS Signature Version 4 signing together with its helpers: hex output, SHA-256 and
 * HMAC-SHA256, percent-encoding, the compact UTC timestamp and the canonical query. signV4 builds
 * the canonical request from the method, encoded path, sorted query, folded headers and payload
 * hash. It hashes that request into the string to sign, then signs the string with a key made by
 * chaining HMACs over date, region, service and "aws4_request". The timestamp passed in must be
 * the same text sent as x-amz-date, because its first eight characters become the scope date.
 */
#include "AwsLib/sigv4.h"

#include <algorithm>
#include <cctype>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace kxaws {

std::string toHex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        // High nibble first, in lower-case digits: the byte 0xA5 becomes "a5".
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string sha256Hex(const void *data, size_t size)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data, size, md, &len, EVP_sha256(), nullptr);
    return toHex(std::string(reinterpret_cast<char *>(md), len));
}

std::string hmacSha256(const std::string &key, const std::string &data)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The result is raw digest bytes, not hex, because signingKey feeds each one in as the next
    // HMAC key.
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char *>(data.data()),
         data.size(), md, &len);
    return std::string(reinterpret_cast<char *>(md), len);
}

std::string uriEncode(const std::string &text, bool keepSlash)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        // Only letters, digits and "-._~" pass through; anything else becomes %XX in upper-case
        // hex, so a space becomes "%20". Paths keep "/" as a separator, while query parts turn it
        // into "%2F".
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || (keepSlash && c == '/')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string amzDate(time_t when)
{
    struct tm tmv;
    // gmtime_r gives UTC, and the format is always 16 characters, which fits in buf.
    gmtime_r(&when, &tmv);
    char buf[32];
    strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tmv);
    return buf;
}

std::string canonicalQuery(const std::vector<std::pair<std::string, std::string>> &query)
{
    std::vector<std::pair<std::string, std::string>> encoded;
    encoded.reserve(query.size());
    for (const auto &q : query)
        encoded.emplace_back(uriEncode(q.first, false), uriEncode(q.second, false));
    // Sorting happens after encoding, by encoded name and then by encoded value. An empty value
    // still gets "=", so "uploads" is signed as "uploads=".
    std::sort(encoded.begin(), encoded.end());
    std::string out;
    for (const auto &q : encoded) {
        if (!out.empty())
            out += '&';
        out += q.first + "=" + q.second;
    }
    return out;
}

namespace {

std::string lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Header values are signed trimmed, with runs of blanks inside folded to one.
std::string canonicalValue(const std::string &v)
{
    std::string out;
    bool blank = false;
    for (char c : v) {
        if (c == ' ' || c == '\t') {
            blank = true;
            continue;
        }
        // Blanks are written only before a later non-blank character, and never at the start.
        // Leading and trailing blanks vanish: "  a \t b  " becomes "a b".
        if (blank && !out.empty())
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

} // namespace

std::string signingKey(const std::string &secretKey, const std::string &date, const std::string &region,
                       const std::string &service)
{
    // Each step keys the next HMAC with the raw output of the step before.
    std::string k = hmacSha256("AWS4" + secretKey, date);
    k = hmacSha256(k, region);
    k = hmacSha256(k, service);
    return hmacSha256(k, "aws4_request");
}

SigV4Result signV4(const SigV4Request &request, const StorageCredentials &credentials, const std::string &region,
                   const std::string &service, const std::string &amzDateText)
{
    // Headers sorted by lower-case name; a name given twice is signed once with its values
    // joined by commas, as a server sees them.
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto &h : request.headers) {
        std::string name = lower(h.first);
        std::string value = canonicalValue(h.second);
        // This is a linear search for an already seen name, so a repeat is merged instead of
        // listed twice.
        auto it = std::find_if(headers.begin(), headers.end(),
                               [&](const std::pair<std::string, std::string> &x) { return x.first == name; });
        if (it != headers.end())
            it->second += "," + value;
        else
            headers.emplace_back(name, value);
    }
    // Names are unique after merging, so this orders by name alone.
    std::sort(headers.begin(), headers.end());

    SigV4Result r;
    std::string canonicalHeaders;
    for (const auto &h : headers) {
        canonicalHeaders += h.first + ":" + h.second + "\n";
        if (!r.signedHeaders.empty())
            r.signedHeaders += ';';
        r.signedHeaders += h.first;
    }

    // An empty path is signed as "/".
    std::string path = request.path.empty() ? std::string("/") : request.path;
    r.canonicalRequest = request.method + "\n" + uriEncode(path, true) + "\n" + canonicalQuery(request.query) + "\n"
                         + canonicalHeaders + "\n" + r.signedHeaders + "\n" + request.payloadHash;

    // The scope uses only the day part of the timestamp.
    std::string date = amzDateText.substr(0, 8);
    std::string scope = date + "/" + region + "/" + service + "/aws4_request";
    r.stringToSign = "AWS4-HMAC-SHA256\n" + amzDateText + "\n" + scope + "\n" + sha256Hex(r.canonicalRequest);
    r.signature = toHex(hmacSha256(signingKey(credentials.secretKey, date, region, service), r.stringToSign));
    r.authorization = "AWS4-HMAC-SHA256 Credential=" + credentials.accessKey + "/" + scope
                      + ",SignedHeaders=" + r.signedHeaders + ",Signature=" + r.signature;
    return r;
}

} // namespace kxaws
