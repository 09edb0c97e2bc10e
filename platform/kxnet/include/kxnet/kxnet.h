#pragma once
// HTTP client of the network library: what the service requests and the upload workers post
// through. One object describes one peer (base URL, headers, proxy, TLS trust, timeouts); every
// post opens its own libcurl transfer, so an object is cheap, copyable and used by one thread at
// a time, while any number of objects may post concurrently.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace KX_Client {

struct KXResponse {
    // HTTP status when the exchange completed (200, 404, 500 ...), otherwise libcurl's error
    // number (CURLcode): 7 refused, 28 timed out, 35 TLS handshake, 52 empty reply, 60
    // untrusted certificate. Callers tell the two apart by the HTTP range (>= 100).
    int code = 0;
    std::string body;
    // Reply headers, last value per name as the server wrote it; kept for diagnostics.
    std::map<std::string, std::string> headers;
};

class KXNet {
public:
    explicit KXNet(const std::string &baseUrl);

    // Adds a header sent with every following post. Names or values holding CR, LF or NUL
    // would let a value (a token, say) smuggle extra headers into the request: such a header
    // is refused and false returned.
    bool appendHeader(const std::string &name, const std::string &value);

    // Callers written for the Windows library switch peer verification off for https. Here
    // the certificate and host name are always checked; the wish is only remembered, so that
    // a caller's tests can see whether it was expressed. Trust a private CA with setCaFile.
    void setVerifyPeer(bool verify);
    bool verifyPeerRequested() const { return verifyPeerRequested_; }

    // "host:port" of an HTTP proxy for following posts; "" means direct. The environment's
    // proxy variables are never picked up on their own: the caller decides.
    void SetProxy(const std::string &proxy);

    // PEM file of the CAs to trust instead of the system store. Precedence: this setter, then
    // setDefaultCaFile, then the environment variable KX_CA_FILE, then the system store.
    void setCaFile(const std::string &path);

    // Milliseconds; 0 or less restores the process default.
    void setConnectTimeout(long ms);
    void setTimeout(long ms);
    // A reply longer than this ends the transfer with code 23 (write error) instead of
    // growing without bound; 0 or less restores the process default (64 MiB).
    void setMaxReplyBytes(long long bytes);

    // One POST of body to base URL + path.
    KXResponse post(const std::string &path, const std::string &body);

    // Progress of a download: bytes so far and the announced total (0 when unknown); a
    // non-zero return stops the transfer (code 42, aborted by callback).
    using DownloadProgress = int (*)(void *user, std::int64_t done, std::int64_t total);

    // Fetches url (http or https only, no redirects, certificates checked, the process default
    // CA file and timeouts) into localPath. The reply goes to a partial file next to the target
    // and replaces the target only when the whole reply arrived with status 200, so a failed
    // download never leaves a half picture where an old one was. With overwrite false an
    // existing target is kept and the call answers 0. A reply longer than maxBytes (0: the
    // default 64 MiB) ends the transfer with code 23 and writes nothing. The result's code is
    // the HTTP status, or libcurl's error number as for post; the body stays empty. Blocks
    // until the transfer ends; any thread.
    static KXResponse downLoad(const std::string &url, const std::string &localPath, bool overwrite, long long maxBytes,
                               DownloadProgress progress, void *user);

    const std::string &baseUrl() const { return baseUrl_; }

    // Process-wide defaults for clients that code deep inside a request builds and that tests
    // cannot reach: the CA file (empty = none) and the timeouts in milliseconds (0 or less
    // restores the built-in 15 s connect, 60 s total).
    static void setDefaultCaFile(const std::string &path);
    static void setDefaultTimeouts(long connectMs, long totalMs);

    static constexpr long kDefaultConnectTimeoutMs = 15000;
    static constexpr long kDefaultTimeoutMs = 60000;
    static constexpr long long kDefaultMaxReplyBytes = 64LL * 1024 * 1024;

private:
    std::string baseUrl_;
    std::vector<std::string> headers_; // "Name: value" lines
    std::string proxy_;
    std::string caFile_;
    long connectTimeoutMs_ = 0;
    long timeoutMs_ = 0;
    long long maxReplyBytes_ = 0;
    bool verifyPeerRequested_ = true;
};

} // namespace KX_Client
