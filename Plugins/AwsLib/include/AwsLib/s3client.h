// The S3 REST calls one upload needs, over libcurl, each signed with Signature V4 (payload
// signed, temporary-credential token, path-style addresses: "<endpoint>/<bucket>/<key>").
// Thread-safe: each thread keeps one curl handle of its own for all its calls, so that a
// thread sending several parts keeps its connection.
#pragma once

#include "AwsLib/sigv4.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kxaws {

struct Endpoint {
    bool tls = true;
    std::string host; // "host" or "host:port"
    std::string url() const { return (tls ? "https://" : "http://") + host; }
};

// The endpoint of an upload token: a bare host speaks HTTPS; "https://" and "http://" (in any
// case) choose the scheme explicitly; a path after the host is dropped. Empty, or a scheme
// without a host: the built-in host over HTTPS, or the bridge setting that replaces it.
Endpoint parseEndpoint(const std::string &text);

struct ClientConfig {
    Endpoint endpoint;
    std::string region = "cn";
    std::string caFile; // empty: KX_CA_FILE, else the system store
    // The proxy of each request, read as it is made ("host:port" or a URL); unset or "" leaves
    // libcurl's own reading of the environment (the system proxy).
    std::function<std::string()> proxy;
    long connectTimeoutMs = 10000;
    // A transfer that moves less than one byte a second for this long is given up.
    long stallSeconds = 60;
};

struct S3Outcome {
    bool ok = false;
    bool aborted = false; // stopped by the progress function
    long httpStatus = 0;  // 0 when no answer came
    int curlCode = 0;
    std::string errorCode; // S3's <Code>, when it sent one
    std::string message;   // text for the user; empty when ok
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // lower-case names
    std::string header(const std::string &lowerName) const;
};

// A byte range of an open file sent as a request body. The file is read through pread so that
// the offset is shared with nobody: while sending, and before that once for the payload hash
// unless the caller already has it.
struct FileBody {
    int fd = -1;
    uint64_t offset = 0;
    uint64_t size = 0;
    std::string path;      // for messages only
    std::string sha256Hex; // the range's SHA-256 (lower-case hex) when known; "": taken here
};

struct CompletedPart {
    int number = 0;
    std::string etag;
};

class S3Client {
public:
    // Called while a body is being sent with the bytes of it sent so far; false stops the
    // request (the outcome is then aborted).
    using SendProgress = std::function<bool(uint64_t sent)>;

    S3Client(const StorageCredentials &credentials, const ClientConfig &config);

    S3Outcome putObject(const std::string &bucket, const std::string &key, const std::string &body,
                        const std::string &contentType, const SendProgress &progress = SendProgress());
    S3Outcome putObject(const std::string &bucket, const std::string &key, const FileBody &body,
                        const std::string &contentType, const SendProgress &progress = SendProgress());
    S3Outcome createMultipartUpload(const std::string &bucket, const std::string &key, const std::string &contentType,
                                    std::string *uploadId);
    S3Outcome uploadPart(const std::string &bucket, const std::string &key, const std::string &uploadId, int partNumber,
                         const std::string &body, const SendProgress &progress, std::string *etag);
    S3Outcome uploadPart(const std::string &bucket, const std::string &key, const std::string &uploadId, int partNumber,
                         const FileBody &body, const SendProgress &progress, std::string *etag);
    S3Outcome completeMultipartUpload(const std::string &bucket, const std::string &key, const std::string &uploadId,
                                      const std::vector<CompletedPart> &parts);
    S3Outcome abortMultipartUpload(const std::string &bucket, const std::string &key, const std::string &uploadId);
    S3Outcome headObject(const std::string &bucket, const std::string &key, uint64_t *contentLength);

    const ClientConfig &config() const { return config_; }

private:
    struct Call;
    S3Outcome perform(const Call &call) const;
    bool sign(const Call &call, SigV4Request *req, std::string *authorization, S3Outcome *out) const;
    void applyConnection(void *curl, char *errbuf) const;
    S3Outcome sendPut(Call &c, const std::string &bucket, const std::string &key, const std::string &contentType,
                      const SendProgress &progress);
    S3Outcome sendPart(Call &c, const std::string &bucket, const std::string &key, const std::string &uploadId,
                       int partNumber, const SendProgress &progress, std::string *etag);

    StorageCredentials credentials_;
    ClientConfig config_;
};

// The text of the first <name>...</name> element of an XML body, entities decoded; "" when
// there is none.
std::string xmlElementText(const std::string &xml, const std::string &name);

} // namespace kxaws
