#pragma once
// A tiny HTTP proxy on 127.0.0.1 that knows one method, CONNECT, and counts the tunnels it
// opens: the tests point the client's proxy setting at it and check that the client's posts
// really went through a proxy. Tunnels are opened to loopback targets only; anything else is
// answered 403 and closed. Each connection runs on its own thread.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kxtest {

class ConnectProxy {
public:
    ConnectProxy() = default;
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy &) = delete;
    ConnectProxy &operator=(const ConnectProxy &) = delete;

    bool start(std::string *error = nullptr);
    // Stops accepting, cuts every open tunnel and joins the threads.
    void stop();

    int port() const { return port_; }
    // "http://127.0.0.1:<port>", the form the proxy environment variables hold.
    std::string url() const;

    // Tunnels opened so far, and the "host:port" each CONNECT asked for, in order.
    int tunnels() const { return tunnels_; }
    std::vector<std::string> targets() const;
    // Requests that were not a CONNECT to a loopback target.
    int refused() const { return refused_; }

private:
    void acceptLoop();
    void serve(int client);
    bool track(int fd);
    void untrack(int fd);

    int listenFd_ = -1;
    int port_ = 0;
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> open_;          // sockets of running connections, cut by stop()
    std::vector<std::string> targets_;
    bool stopping_ = false;
    std::atomic<int> tunnels_{0};
    std::atomic<int> refused_{0};
};

} // namespace kxtest
