#pragma once
// A real S3 REST server for tests: the npm package s3rver (installed in this folder by
// "npm ci"), run with node as a child process on 127.0.0.1 with an ephemeral port and a
// private data folder. It accepts the access key "S3RVER" (any Signature V4 signature) and
// anonymous reads. It speaks plain HTTP unless given a certificate (useTls), as clients that
// always use TLS for object storage need.

#include <string>
#include <sys/types.h>
#include <vector>

namespace kxtest {

class S3rver {
public:
    S3rver() = default;
    ~S3rver() { stop(); }
    S3rver(const S3rver &) = delete;
    S3rver &operator=(const S3rver &) = delete;

    static const char *accessKey() { return "S3RVER"; }
    static const char *secretKey() { return "S3RVER"; }

    // Serves HTTPS with this PEM certificate and key from the next start on; caFile is the CA
    // that signed it, which this class's own requests trust.
    void useTls(const std::string &certFile, const std::string &keyFile, const std::string &caFile);

    // Starts the server with these buckets made, and returns once it answers. False with the
    // reason in *error (for instance when node or the npm package is missing).
    bool start(const std::vector<std::string> &buckets, std::string *error = nullptr);
    // Kills the server and removes its data folder.
    void stop();

    bool running() const { return pid_ > 0; }
    int port() const { return port_; }
    std::string hostPort() const; // "127.0.0.1:<port>"
    std::string url() const;      // "http://127.0.0.1:<port>", "https://..." with TLS
    const std::string &dataDir() const { return dataDir_; }

    // An anonymous GET of the object. True on HTTP 200 with the bytes in *data; *status (when
    // given) is the HTTP status, 0 when no answer came.
    bool getObject(const std::string &bucket, const std::string &key, std::string *data, long *status = nullptr) const;

private:
    // Points a curl handle (CURL *) at the CA of useTls, if any.
    void trustOwnCertificate(void *curl) const;

    pid_t pid_ = -1;
    int port_ = 0;
    std::string dataDir_;
    std::string certFile_;
    std::string keyFile_;
    std::string caFile_;
};

} // namespace kxtest
