#pragma once
// A proxy in front of the S3 test peer that does what s3rver does not: it checks every
// request's Signature V4 (signature, signed headers, payload hash against the body actually
// sent), records what came, and injects faults (an error status for chosen requests, a wrong
// object size in HEAD answers). Plain HTTP, or HTTPS with a test CA.

#include "loopback_server.h"

#include <string>
#include <vector>

namespace kxtest {

struct ProxiedRequest {
    std::string method;
    std::string target;       // path and query as sent
    std::string sessionToken; // x-amz-security-token, "" when absent
    bool tokenSigned = false;
    bool signatureOk = false;
    std::string signatureProblem;
    size_t bodySize = 0;
    int status = 0; // status answered to the client
};

class S3Proxy {
public:
    // upstreamPort: the s3rver's port; secretKey: what signatures are checked with.
    S3Proxy(int upstreamPort, std::string secretKey, const TestPki *pki = nullptr);
    ~S3Proxy() { server_.stop(); }

    // Returns once the server thread accepts, so that an early stop() cannot be missed.
    bool start(std::string *error = nullptr);
    int port() const { return server_.port(); }
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(port()); }
    std::string url() const { return server_.baseUrl(); }

    // The next `times` requests (times < 0: all) with this method whose target contains
    // targetPart are answered with the status and an S3 error document, not forwarded.
    void failRequests(const std::string &method, const std::string &targetPart, int status, const std::string &code,
                      int times);
    // HEAD answers carry this object size instead of the real one (< 0: the real one).
    void setHeadLength(long long length);

    std::vector<ProxiedRequest> requests() const;
    // Requests with this method whose target contains targetPart.
    int count(const std::string &method, const std::string &targetPart = std::string()) const;

private:
    struct Fault {
        std::string method, targetPart, code;
        int status = 0;
        int times = 0;
    };
    void handle(const httplib::Request &req, httplib::Response &res);
    bool verify(const httplib::Request &req, ProxiedRequest *seen) const;

    LoopbackServer server_;
    int upstreamPort_;
    std::string secret_;
    mutable std::mutex mutex_;
    std::vector<Fault> faults_;
    long long headLength_ = -1;
    std::vector<ProxiedRequest> seen_;
};

} // namespace kxtest
