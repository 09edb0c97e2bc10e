/*
 * Sets up a test HTTP server whose constructor registers every route on the wrapped loopback
 * server, and each handler records the request before it answers. The recorded requests and the
 * files set for download are kept together under one mutex, because handlers run on server threads
 * while the test calls setFile and requests(). Paths are matched by regular expressions, and the
 * digits they capture choose the status, size or delay.
 */
#include "echo_server.h"

namespace kxtest {

EchoServer::EchoServer(const TestPki *pki) : server_(pki)
{
    auto &http = server_.http();
    http.Post(R"(/echo.*)", [this](const httplib::Request &req, httplib::Response &res) {
        record(req);
        res.set_content(req.body, "text/plain");
    });
    http.Post(R"(/status/(\d{3}))", [this](const httplib::Request &req, httplib::Response &res) {
        record(req);
        res.status = std::stoi(req.matches[1]);
        res.set_content("status " + std::string(req.matches[1]), "text/plain");
    });
    http.Post(R"(/big/(\d{1,9}))", [this](const httplib::Request &req, httplib::Response &res) {
        record(req);
        // The size comes from the captured digits, and the nine-digit cap keeps it under 1e9
        // bytes, so /big/5 answers "xxxxx".
        res.set_content(std::string(std::stoul(req.matches[1]), 'x'), "text/plain");
    });
    http.Post(R"(/delay/(\d{1,6}))", [this](const httplib::Request &req, httplib::Response &res) {
        record(req);
        server_.pause(std::stoi(req.matches[1]));
        res.set_content(req.body, "text/plain");
    });
    http.Post("/stall", [this](const httplib::Request &req, httplib::Response &res) {
        record(req);
        // A negative pause holds this handler until the server releases its pauses or stops.
        server_.pause(-1);
        res.set_content("released", "text/plain");
    });
    // A request sent through a proxy names the whole URL; the echo server then plays the proxy.
    http.Post(R"(https?://[^/]+/.*)", [this](const httplib::Request &req, httplib::Response &res) {
        record(req);
        res.set_content("proxied " + req.body, "text/plain");
    });
    http.Get(R"(/files/(.+))", [this](const httplib::Request &req, httplib::Response &res) {
        record(req);
        // record() has already released the mutex by this point, so taking it again here does not
        // deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = files_.find(req.matches[1]);
        if (it == files_.end()) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        res.set_content(it->second, "application/octet-stream");
    });
    http.Get(R"(/status/(\d{3}))", [this](const httplib::Request &req, httplib::Response &res) {
        record(req);
        res.status = std::stoi(req.matches[1]);
        res.set_content("status " + std::string(req.matches[1]), "text/plain");
    });
    http.Get(R"(/cut/(\d+))", [this](const httplib::Request &req, httplib::Response &res) {
        record(req);
        const size_t announced = std::stoul(req.matches[1]);
        // The provider first runs at offset 0 and writes only half the announced length. For
        // /cut/10 that is five 'c' bytes. The next call comes at offset 5 and returns false, which
        // ends the body short of the ten bytes announced.
        res.set_content_provider(announced, "application/octet-stream",
                                 [announced](size_t offset, size_t, httplib::DataSink &sink) {
                                     if (offset != 0)
                                         return false; // the connection drops mid-body
                                     const std::string half(announced / 2, 'c');
                                     sink.write(half.data(), half.size());
                                     return true;
                                 });
    });
    http.Get(R"(/redirect/(.+))", [this](const httplib::Request &req, httplib::Response &res) {
        record(req);
        res.set_redirect("/files/" + std::string(req.matches[1]));
    });
    http.Post("/drop", [this](const httplib::Request &req, httplib::Response &res) {
        record(req);
        dropConnection(req);
    });
}

void EchoServer::record(const httplib::Request &req)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // requests() returns a copy of this list, so a test reads a snapshot while later requests go
    // on being appended.
    seen_.push_back({req.method, req.path, req.headers, req.body});
}

void EchoServer::setFile(const std::string &name, std::string bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    files_[name] = std::move(bytes);
}

std::vector<SeenRequest> EchoServer::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

} // namespace kxtest
