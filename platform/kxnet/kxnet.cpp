#include "kxnet/kxnet.h"

#include "kxnet/transport.h"

#include <curl/curl.h>

#include <cstdio>
#include <stdlib.h>
#include <unistd.h>
#include <cstdlib>
#include <mutex>

namespace KX_Client {

namespace {

struct ProcessDefaults {
    std::mutex mutex;
    std::string caFile;
    long connectTimeoutMs = KXNet::kDefaultConnectTimeoutMs;
    long timeoutMs = KXNet::kDefaultTimeoutMs;
};

ProcessDefaults &defaults()
{
    static ProcessDefaults d;
    return d;
}

// Fills what a client left unset from the process defaults and resolves the CA file to trust.
void applyDefaults(std::string *caFile, long *connectMs, long *totalMs)
{
    {
        auto &d = defaults();
        std::lock_guard<std::mutex> lock(d.mutex);
        if (caFile->empty())
            *caFile = d.caFile;
        if (*connectMs <= 0)
            *connectMs = d.connectTimeoutMs;
        if (*totalMs <= 0)
            *totalMs = d.timeoutMs;
    }
    *caFile = transport::caFile(*caFile);
}

bool hasLineBreakOrNul(const std::string &s)
{
    return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

struct Transfer {
    std::string body;
    std::map<std::string, std::string> headers;
    long long limit = 0;
};

size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t n = size * count;
    if (static_cast<long long>(t->body.size() + n) > t->limit)
        return 0; // libcurl ends the transfer with CURLE_WRITE_ERROR
    t->body.append(data, n);
    return n;
}

size_t onHeader(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t n = size * count;
    std::string line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    // A new status line starts a new header block (interim 1xx replies, proxy CONNECT).
    if (line.compare(0, 5, "HTTP/") == 0) {
        t->headers.clear();
        return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
        return n;
    std::string value = line.substr(colon + 1);
    const auto first = value.find_first_not_of(" \t");
    value = first == std::string::npos ? std::string() : value.substr(first);
    t->headers[line.substr(0, colon)] = value;
    return n;
}

} // namespace

KXNet::KXNet(const std::string &baseUrl) : baseUrl_(baseUrl)
{
    transport::initCurl();
}

bool KXNet::appendHeader(const std::string &name, const std::string &value)
{
    if (name.empty() || hasLineBreakOrNul(name) || hasLineBreakOrNul(value) || name.find(':') != std::string::npos)
        return false;
    headers_.push_back(name + ": " + value);
    return true;
}

void KXNet::setVerifyPeer(bool verify)
{
    verifyPeerRequested_ = verify;
}

void KXNet::SetProxy(const std::string &proxy)
{
    proxy_ = proxy;
}

void KXNet::setCaFile(const std::string &path)
{
    caFile_ = path;
}

void KXNet::setConnectTimeout(long ms)
{
    connectTimeoutMs_ = ms > 0 ? ms : 0;
}

void KXNet::setTimeout(long ms)
{
    timeoutMs_ = ms > 0 ? ms : 0;
}

void KXNet::setMaxReplyBytes(long long bytes)
{
    maxReplyBytes_ = bytes > 0 ? bytes : 0;
}

void KXNet::setDefaultCaFile(const std::string &path)
{
    auto &d = defaults();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.caFile = path;
}

void KXNet::setDefaultTimeouts(long connectMs, long totalMs)
{
    auto &d = defaults();
    std::lock_guard<std::mutex> lock(d.mutex);
    d.connectTimeoutMs = connectMs > 0 ? connectMs : kDefaultConnectTimeoutMs;
    d.timeoutMs = totalMs > 0 ? totalMs : kDefaultTimeoutMs;
}

KXResponse KXNet::post(const std::string &path, const std::string &body)
{
    KXResponse response;

    std::string caFile = caFile_;
    long connectMs = connectTimeoutMs_;
    long totalMs = timeoutMs_;
    applyDefaults(&caFile, &connectMs, &totalMs);

    CURL *curl = curl_easy_init();
    if (!curl) {
        response.code = CURLE_FAILED_INIT;
        return response;
    }

    Transfer transfer;
    transfer.limit = maxReplyBytes_ > 0 ? maxReplyBytes_ : kDefaultMaxReplyBytes;

    curl_slist *headerList = nullptr;
    for (const auto &h : headers_)
        headerList = curl_slist_append(headerList, h.c_str());
    // libcurl would otherwise wait for a 100-continue on larger bodies, which some servers
    // never send; the service's bodies are small and always sent at once.
    headerList = curl_slist_append(headerList, "Expect:");

    const std::string url = baseUrl_ + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The base URL comes from configuration that the service itself delivers: the transport
    // policy keeps it to http and https, without redirects, and verifies whatever
    // setVerifyPeer was told.
    transport::applySecurity(curl, caFile);
    // Posts run on worker threads; signals would reach the wrong one.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, totalMs);

    // Only the proxy the caller chose is used, none from the environment.
    transport::applyProxy(curl, proxy_);

    const CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        response.code = static_cast<int>(status);
        response.body = std::move(transfer.body);
        response.headers = std::move(transfer.headers);
    } else {
        // A broken transfer leaves at most a fragment of a reply: callers get none, so a
        // fragment is never mistaken for the server's text.
        response.code = static_cast<int>(rc);
    }

    curl_slist_free_all(headerList);
    curl_easy_cleanup(curl);
    return response;
}

namespace {

struct FileTransfer {
    std::FILE *file = nullptr;
    long long written = 0;
    long long limit = 0;
    KXNet::DownloadProgress progress = nullptr;
    void *user = nullptr;
};

size_t onFileBody(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<FileTransfer *>(user);
    const size_t n = size * count;
    if (t->written + static_cast<long long>(n) > t->limit)
        return 0; // CURLE_WRITE_ERROR: a reply cannot fill the disk
    if (std::fwrite(data, 1, n, t->file) != n)
        return 0;
    t->written += static_cast<long long>(n);
    return n;
}

int onFileProgress(void *user, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t)
{
    auto *t = static_cast<FileTransfer *>(user);
    return t->progress ? t->progress(t->user, done, total) : 0;
}

bool fileExists(const std::string &path)
{
    if (std::FILE *f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
        return true;
    }
    return false;
}

} // namespace

KXResponse KXNet::downLoad(const std::string &url, const std::string &localPath, bool overwrite, long long maxBytes,
                           DownloadProgress progress, void *user)
{
    transport::initCurl();
    KXResponse response;
    if (localPath.empty()) {
        response.code = CURLE_WRITE_ERROR;
        return response;
    }
    if (!overwrite && fileExists(localPath))
        return response; // code 0: nothing fetched

    std::string caFile;
    long connectMs = 0;
    long totalMs = 0;
    applyDefaults(&caFile, &connectMs, &totalMs);

    // The partial file gets a unique name beside the target (same folder, so the final rename
    // stays on one file system), made by mkstemp: two downloads to one target never share it,
    // and nothing planted under a predictable name is written through.
    std::string partPath = localPath + ".XXXXXX";
    const int fd = ::mkstemp(&partPath[0]);
    FileTransfer transfer;
    transfer.limit = maxBytes > 0 ? maxBytes : kDefaultMaxReplyBytes;
    transfer.progress = progress;
    transfer.user = user;
    transfer.file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!transfer.file) {
        if (fd >= 0) {
            ::close(fd);
            std::remove(partPath.c_str());
        }
        response.code = CURLE_WRITE_ERROR;
        return response;
    }

    CURL *curl = curl_easy_init();
    if (!curl) {
        std::fclose(transfer.file);
        std::remove(partPath.c_str());
        response.code = CURLE_FAILED_INIT;
        return response;
    }
    Transfer headers;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    transport::applySecurity(curl, caFile);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onFileBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, totalMs);
    if (progress) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onFileProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    transport::applyProxy(curl, std::string());

    const CURLcode rc = curl_easy_perform(curl);
    const bool closed = std::fclose(transfer.file) == 0;
    if (rc == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        response.code = static_cast<int>(status);
        response.headers = std::move(headers.headers);
    } else {
        response.code = static_cast<int>(rc);
    }
    curl_easy_cleanup(curl);

    if (response.code == 200 && closed) {
        if (std::rename(partPath.c_str(), localPath.c_str()) == 0)
            return response;
        response.code = CURLE_WRITE_ERROR;
    } else if (response.code == 200) {
        response.code = CURLE_WRITE_ERROR;
    }
    std::remove(partPath.c_str());
    return response;
}

} // namespace KX_Client
