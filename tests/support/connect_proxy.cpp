#include "connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace kxtest {

namespace {

// Loops because send may take only part of the buffer. MSG_NOSIGNAL turns a write to a closed peer
// into an error instead of a SIGPIPE that would end the test process. A zero-byte send counts as
// failure.
bool sendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The request head up to the blank line; "" when the peer closed first or sent more than a
// head can reasonably be. Reads byte by byte so that nothing after the head is consumed: the
// client only starts its TLS handshake after the 200 anyway.
std::string readHead(int fd)
{
    std::string head;
    char c = 0;
    // The 8192-byte cap stops a peer that never sends the blank line; reaching it yields "", and
    // serve then refuses the connection.
    while (head.size() < 8192) {
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::string();
        head += c;
        if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0)
            return head;
    }
    return std::string();
}

// "127.0.0.1:443" -> port; only the loopback address is allowed as a target.
bool loopbackTarget(const std::string &target, int *port)
{
    static const std::string kHost = "127.0.0.1:";
    if (target.compare(0, kHost.size(), kHost) != 0)
        return false;
    const std::string digits = target.substr(kHost.size());
    if (digits.empty() || digits.size() > 5
        || !std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        return false;
    *port = std::stoi(digits);
    return *port > 0 && *port < 65536;
}

int connectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// "http://127.0.0.1:8080/path?q" -> "127.0.0.1:8080" and "/path?q"; false for anything else.
bool splitAbsolute(const std::string &uri, std::string *hostPort, std::string *path)
{
    static const std::string kScheme = "http://";
    if (uri.compare(0, kScheme.size(), kScheme) != 0)
        return false;
    const size_t slash = uri.find('/', kScheme.size());
    *hostPort = uri.substr(kScheme.size(), slash == std::string::npos ? std::string::npos : slash - kScheme.size());
    *path = slash == std::string::npos ? std::string("/") : uri.substr(slash);
    return true;
}

// The head of an absolute-form request as the origin server takes it: the request line in
// origin form, the proxy's own headers and any connection header dropped, and a
// "Connection: close" so that the one request of this connection ends it.
std::string originHead(const std::string &head, const std::string &method, const std::string &path,
                       const std::string &version)
{
    std::string out = method + " " + path + " " + version + "\r\n";
    size_t pos = head.find("\r\n") + 2;
    while (pos < head.size()) {
        const size_t end = head.find("\r\n", pos);
        if (end == std::string::npos || end == pos)
            break;
        const std::string line = head.substr(pos, end - pos);
        std::string name = line.substr(0, line.find(':'));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
        if (name != "proxy-connection" && name != "connection" && name != "proxy-authorization" && name != "keep-alive")
            out += line + "\r\n";
        pos = end + 2;
    }
    // Appended last so that the origin server closes after its one answer, which is what ends
    // relay for a forwarded request.
    return out + "Connection: close\r\n\r\n";
}

// Copies bytes both ways until either side closes or fails; counts what went from a to b.
void relay(int a, int b, long long *aToB)
{
    char buffer[16384];
    // No timeout: relay returns only when a side closes or fails, or when stop shuts the sockets
    // down and recv returns 0.
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    for (;;) {
        fds[0].revents = fds[1].revents = 0;
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are handled like readable input, so the following recv sees the
            // end or the error and the loop returns instead of spinning.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || !sendAll(fds[1 - i].fd, buffer, size_t(n)))
                return;
            if (i == 0)
                *aToB += n;
        }
    }
}

} // namespace

ConnectProxy::~ConnectProxy()
{
    stop();
}

bool ConnectProxy::start(std::string *error)
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // Every failing step, socket creation included, lands here while errno still belongs to it.
    // listenFd_ is left at -1, so a later stop does nothing.
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || ::listen(listenFd_, 16) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        if (error)
            *error = std::string("connect proxy: ") + std::strerror(errno);
        if (listenFd_ >= 0)
            ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    port_ = ntohs(addr.sin_port);
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return true;
}

void ConnectProxy::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || listenFd_ < 0)
            return;
        stopping_ = true;
        // Shutting the sockets down wakes the blocked accept and every relay's poll; each
        // thread closes its own sockets, so no number is reused while another still holds it.
        ::shutdown(listenFd_, SHUT_RDWR);
        for (int fd : open_)
            ::shutdown(fd, SHUT_RDWR);
    }
    if (acceptThread_.joinable())
        acceptThread_.join();
    ::close(listenFd_);
    // Workers are taken out under the lock but joined without it, because each worker still takes
    // mutex_ in addBytes and untrack on its way out. Once the accept thread is joined, no worker
    // can be added.
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        workers.swap(workers_);
    }
    for (auto &t : workers)
        t.join();
}

std::string ConnectProxy::url() const
{
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> ConnectProxy::targets() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return targets_;
}

std::vector<std::string> ConnectProxy::forwardedRequests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return forwardedRequests_;
}

long long ConnectProxy::bytesTo(const std::string &hostPort) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = bytesTo_.find(hostPort);
    return it == bytesTo_.end() ? 0 : it->second;
}

void ConnectProxy::addBytes(const std::string &hostPort, long long bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    bytesTo_[hostPort] += bytes;
}

bool ConnectProxy::track(int fd)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
        return false;
    open_.push_back(fd);
    return true;
}

void ConnectProxy::untrack(int fd)
{
    std::lock_guard<std::mutex> lock(mutex_);
    open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
}

void ConnectProxy::acceptLoop()
{
    for (;;) {
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // shut down by stop()
        }
        // Checking stopping_ and registering the socket and its worker under one lock means stop
        // either finds this client in open_ and cuts it, or this loop sees stopping_ and closes
        // it.
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            ::close(client);
            return;
        }
        open_.push_back(client);
        workers_.emplace_back([this, client] { serve(client); });
    }
}

void ConnectProxy::serve(int client)
{
    const std::string head = readHead(client);
    // "CONNECT host:port HTTP/1.1", or "METHOD http://host:port/path HTTP/1.1".
    const std::string line = head.substr(0, head.find("\r\n"));
    const size_t firstSpace = line.find(' ');
    const size_t secondSpace = firstSpace == std::string::npos ? std::string::npos : line.find(' ', firstSpace + 1);
    const std::string method = line.substr(0, firstSpace);
    const std::string uri =
        firstSpace == std::string::npos
            ? std::string()
            : line.substr(firstSpace + 1,
                          secondSpace == std::string::npos ? std::string::npos : secondSpace - firstSpace - 1);
    const std::string version =
        secondSpace == std::string::npos ? std::string("HTTP/1.1") : line.substr(secondSpace + 1);
    const bool tunnel = method == "CONNECT";
    std::string target;
    std::string path;
    if (tunnel)
        target = uri;
    else if (!method.empty() && !splitAbsolute(uri, &target, &path))
        target.clear();
    int port = 0;
    int upstream = -1;
    if (!target.empty() && loopbackTarget(target, &port))
        upstream = connectLoopback(port);

    // Counts as refused whenever no upstream connection opened: an unparsable head, an origin-form
    // request, a non-loopback target, or nothing listening on the port.
    if (upstream < 0) {
        ++refused_;
        static const char kRefused[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        sendAll(client, kRefused, sizeof kRefused - 1);
    } else if (track(upstream)) {
        bool opened = false;
        long long sent = 0;
        if (tunnel) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                targets_.push_back(target);
            }
            ++tunnels_;
            static const char kOpened[] = "HTTP/1.1 200 Connection established\r\n\r\n";
            opened = sendAll(client, kOpened, sizeof kOpened - 1);
        } else {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                forwardedRequests_.push_back(method + " " + uri);
            }
            ++forwarded_;
            const std::string forward = originHead(head, method, path, version);
            // The rewritten head goes upstream first and is counted in sent, so bytesTo includes
            // it. Any body bytes are still in the client socket and pass through relay.
            opened = sendAll(upstream, forward.data(), forward.size());
            sent = (long long)forward.size();
        }
        if (opened)
            relay(client, upstream, &sent);
        // Recorded even when relay never ran, so a tunnel whose 200 failed still leaves a 0 entry
        // for its target.
        addBytes(target, sent);
        untrack(upstream);
    }
    if (upstream >= 0)
        ::close(upstream);
    untrack(client);
    ::close(client);
}

} // namespace kxtest
