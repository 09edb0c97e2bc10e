#pragma once
// A plain HTTP or HTTPS server for testing HTTP clients on their own. Routes (any path not
// listed answers 404):
//   POST /echo...          200, the request body back, Content-Type text/plain
//   POST /status/<n>       status n, body "status <n>"
//   POST /big/<n>          200, n bytes of 'x'
//   POST /delay/<ms>       waits ms, then echoes
//   POST /stall            never answers (until releaseStalled() or stop())
//   POST /drop             cuts the connection without a reply
//   POST http://host/...   (a proxied request) 200, "proxied " + the request body
//   GET /files/<name>      200 with the bytes given to setFile, else 404
//   GET /status/<n>        status n, body "status <n>"
//   GET /cut/<n>           announces n bytes, sends half of them and drops the connection
//   GET /redirect/<name>   302 to /files/<name>
// Every request is recorded, in arrival order.

#include "loopback_server.h"

#include <vector>

namespace kxtest {

struct SeenRequest {
    std::string method;
    std::string path;
    httplib::Headers headers; // names compare case-insensitively
    std::string body;
};

class EchoServer {
public:
    explicit EchoServer(const TestPki *pki = nullptr);
    ~EchoServer() { server_.stop(); } // before the records the handlers write go away

    bool start(std::string *error = nullptr) { return server_.start(error); }
    void stop() { server_.stop(); }
    int port() const { return server_.port(); }
    std::string baseUrl() const { return server_.baseUrl(); }
    void releaseStalled() { server_.releasePauses(); }

    std::vector<SeenRequest> requests() const;

    // GET /files/<name> answers the bytes set here (404 for a name never set); GET
    // /status/<code> answers that status with a short text.
    void setFile(const std::string &name, std::string bytes);

private:
    void record(const httplib::Request &req);

    LoopbackServer server_;
    mutable std::mutex mutex_;
    std::vector<SeenRequest> seen_;
    std::map<std::string, std::string> files_;
};

} // namespace kxtest
