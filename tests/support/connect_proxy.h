#pragma once
// A tiny HTTP proxy on 127.0.0.1 that counts what goes through it: the tests point the client's
// proxy setting at it and check that the client's requests really went through a proxy. It
// opens CONNECT tunnels, and forwards plain-HTTP requests in absolute form ("GET
// http://127.0.0.1:8080/x HTTP/1.1"), which clients send through an HTTP proxy when they are
// not told to tunnel; such a connection carries one request (the forwarded head asks the
// server to close after its answer). Only loopback targets are served; anything else is
// answered 403 and closed. Each connection runs on its own thread.

#include <atomic>
#include <map>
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
    // Absolute-form requests forwarded so far, each as "METHOD http://host:port/path".
    int forwarded() const { return forwarded_; }
    std::vector<std::string> forwardedRequests() const;
    // Bytes the clients sent on through tunnels and forwarded requests to "host:port".
    long long bytesTo(const std::string &hostPort) const;
    // Requests that were neither a CONNECT nor an absolute-form request to a loopback target.
    int refused() const { return refused_; }

private:
    void acceptLoop();
    void serve(int client);
    bool track(int fd);
    void untrack(int fd);
    void addBytes(const std::string &hostPort, long long bytes);

    int listenFd_ = -1;
    int port_ = 0;
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> open_; // sockets of running connections, cut by stop()
    std::vector<std::string> targets_;
    std::vector<std::string> forwardedRequests_;
    std::map<std::string, long long> bytesTo_;
    bool stopping_ = false;
    std::atomic<int> tunnels_{0};
    std::atomic<int> forwarded_{0};
    std::atomic<int> refused_{0};
};

} // namespace kxtest
