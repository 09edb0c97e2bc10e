#include "loopback_server.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kxtest {

LoopbackServer::LoopbackServer(const TestPki *pki)
{
    // A peer that vanishes mid-reply must not kill the test program with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    if (pki) {
        tls_ = true;
        auto ssl = std::make_unique<httplib::SSLServer>(pki->serverCert.c_str(), pki->serverKey.c_str());
        if (!ssl->is_valid())
            initError_ = "cannot load the server certificate " + pki->serverCert;
        server_ = std::move(ssl);
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    // Replies go out as header and body in two writes: with Nagle on, the body waits for the
    // client's delayed ACK of the header (40 ms on Linux) on every request.
    server_->set_tcp_nodelay(true);
    // The keep-alive limit is also how long a new connection may take to bring its first
    // request, and the read limit how long its TLS handshake may take. A client on a loaded
    // machine (sanitizer builds, several test programs at once) was measured taking 2 to 9 s
    // over its handshake and then some before its first request; with 1 s and 5 s the stand-in
    // closed such connections without a reply, which the client rightly reports as a network
    // failure ("empty reply" or a failed send). Idle connections that a client keeps open make
    // stop() wait for the keep-alive limit, so plain servers, which have no handshake to wait
    // for, keep the short one: the upload stand-ins are stopped after every case.
    server_->set_keep_alive_timeout(pki ? 5 : 1);
    server_->set_read_timeout(30, 0);
    // The library's own cap is a few MiB; upload stand-ins take whole parts and blocks.
    server_->set_payload_max_length(256u * 1024 * 1024);
}

LoopbackServer::~LoopbackServer()
{
    stop();
}

bool LoopbackServer::start(std::string *error)
{
    if (!initError_.empty()) {
        if (error)
            *error = initError_;
        return false;
    }
    if (running_)
        return true;
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        if (error)
            *error = "cannot bind to 127.0.0.1";
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
    }
    running_ = true;
    // The socket is already listening: clients may connect before the thread accepts.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // httplib's stop() does nothing until the accept loop has marked itself running; a stop that
    // came earlier would leave the loop running and the join waiting forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void LoopbackServer::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
    running_ = false;
}

std::string LoopbackServer::baseUrl() const
{
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

bool LoopbackServer::pause(int ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const unsigned long seen = releaseCount_;
    auto woken = [&] { return stopping_ || releaseCount_ != seen; };
    if (ms < 0)
        wake_.wait(lock, woken);
    else
        wake_.wait_for(lock, std::chrono::milliseconds(ms), woken);
    return !stopping_;
}

void LoopbackServer::releasePauses()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++releaseCount_;
    }
    wake_.notify_all();
}

int unusedLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd); // never listened: connects are refused
    return port;
}

namespace {

// The plain server does not hand its socket to handlers: find it by the two port numbers.
int findSocket(int localPort, int remotePort)
{
    rlimit lim{};
    int maxFd = 4096;
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 65536)
        maxFd = static_cast<int>(lim.rlim_cur);
    for (int fd = 3; fd < maxFd; ++fd) {
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t llen = sizeof local;
        socklen_t plen = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &llen) != 0
            || ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &plen) != 0)
            continue;
        if (local.ss_family != AF_INET || peer.ss_family != AF_INET)
            continue;
        const auto *l = reinterpret_cast<sockaddr_in *>(&local);
        const auto *p = reinterpret_cast<sockaddr_in *>(&peer);
        if (ntohs(l->sin_port) == localPort && ntohs(p->sin_port) == remotePort)
            return fd;
    }
    return -1;
}

} // namespace

bool dropConnection(const httplib::Request &request)
{
    int fd = -1;
    if (request.ssl)
        fd = SSL_get_fd(request.ssl);
    else
        fd = findSocket(request.local_port, request.remote_port);
    if (fd < 0)
        return false;
    // Shut down, not closed: the server still owns the descriptor and closes it itself.
    return ::shutdown(fd, SHUT_RDWR) == 0;
}

} // namespace kxtest
