#pragma once
// A cpp-httplib server on 127.0.0.1 with an ephemeral port, plain or HTTPS, run on its own
// thread: the common ground of the stand-in servers. Routes are registered on http() before
// start(). Handlers run on the server's worker threads.

#include "test_pki.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kxtest {

class LoopbackServer {
public:
    // pki == nullptr: plain HTTP; else HTTPS with pki's server certificate.
    explicit LoopbackServer(const TestPki *pki);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    httplib::Server &http() { return *server_; }

    bool start(std::string *error = nullptr);
    // Wakes every handler waiting in pause(), stops accepting and joins the server thread.
    void stop();

    bool running() const { return running_; }
    bool tls() const { return tls_; }
    int port() const { return port_; }
    std::string baseUrl() const; // "https://127.0.0.1:<port>" or "http://..."

    // For handlers: waits ms milliseconds (ms < 0: until releasePauses or stop). Returns
    // false when woken by stop, so a stalled handler can give up quietly.
    bool pause(int ms);
    void releasePauses();

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    unsigned long releaseCount_ = 0;
    std::atomic<bool> running_{false};
    bool stopping_ = false;
    bool tls_ = false;
    int port_ = 0;
    std::string initError_;
};

// A port on 127.0.0.1 that nothing listens on (bound once, then closed again).
int unusedLoopbackPort();

// Cuts the connection a request arrived on, so that the client gets no reply at all.
// Works for plain and TLS connections; false when the socket cannot be found.
bool dropConnection(const httplib::Request &request);

} // namespace kxtest
