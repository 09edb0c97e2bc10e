#include "AwsLib/s3client.h"

#include "AwsLib/awslog.h"
#include "AwsLib/awsnames.h"
#include "kxnet/transport.h"

#include "bridge/bridge.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cerrno>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <curl/curl.h>

namespace kxaws {

namespace {

const char kEmptyPayloadHash[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Error bodies are short; anything longer is not read further.
const size_t kMaxBody = 1024 * 1024;

std::string trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

bool startsWithNoCase(const std::string &s, const char *prefix)
{
    size_t n = strlen(prefix);
    return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

bool hasLineBreakOrNul(const std::string &s)
{
    return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

std::string xmlUnescape(const std::string &s)
{
    static const std::pair<const char *, char> entities[] = {
        {"&quot;", '"'}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < s.size();) {
        bool done = false;
        if (s[i] == '&') {
            for (const auto &e : entities) {
                size_t n = strlen(e.first);
                if (s.compare(i, n, e.first) == 0) {
                    out += e.second;
                    i += n;
                    done = true;
                    break;
                }
            }
        }
        if (!done)
            out += s[i++];
    }
    return out;
}

std::string xmlEscape(const std::string &s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

struct Exchange {
    const std::string *body = nullptr;
    const FileBody *file = nullptr; // instead of body
    size_t offset = 0;
    std::string readError;
    const S3Client::SendProgress *progress = nullptr;
    bool stopped = false;
    std::string received;
    std::vector<std::pair<std::string, std::string>> headers;
};

size_t readBody(char *buffer, size_t size, size_t count, void *user)
{
    auto *x = static_cast<Exchange *>(user);
    size_t want = size * count;
    if (x->file) {
        // Straight from the file into libcurl's buffer: no copy of the body is kept.
        const size_t left = static_cast<size_t>(x->file->size - x->offset);
        const size_t n = std::min(want, left);
        size_t got = 0;
        while (got < n) {
            ssize_t r =
                pread(x->file->fd, buffer + got, n - got, static_cast<off_t>(x->file->offset + x->offset + got));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                x->readError =
                    "cannot read " + x->file->path
                    + (r < 0 ? std::string(": ") + strerror(errno) : std::string(": the file became shorter"));
                return CURL_READFUNC_ABORT;
            }
            got += static_cast<size_t>(r);
        }
        x->offset += n;
        return n;
    }
    size_t left = x->body->size() - x->offset;
    size_t n = std::min(want, left);
    memcpy(buffer, x->body->data() + x->offset, n);
    x->offset += n;
    return n;
}

// libcurl rewinds the body when it must send it again on a new connection.
int seekBody(void *user, curl_off_t offset, int origin)
{
    auto *x = static_cast<Exchange *>(user);
    const uint64_t size = x->file ? x->file->size : x->body->size();
    if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > size)
        return CURL_SEEKFUNC_CANTSEEK;
    x->offset = static_cast<size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

size_t writeBody(char *data, size_t size, size_t count, void *user)
{
    auto *x = static_cast<Exchange *>(user);
    size_t n = size * count;
    if (x->received.size() < kMaxBody)
        x->received.append(data, std::min(n, kMaxBody - x->received.size()));
    return n;
}

size_t writeHeader(char *data, size_t size, size_t count, void *user)
{
    auto *x = static_cast<Exchange *>(user);
    size_t n = size * count;
    std::string line(data, n);
    if (startsWithNoCase(line, "HTTP/")) {
        // A new status line (after "100 Continue" or on a resent request): start over.
        x->headers.clear();
        return n;
    }
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = trim(line.substr(0, colon));
        for (char &c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        x->headers.emplace_back(name, trim(line.substr(colon + 1)));
    }
    return n;
}

int onTransferInfo(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow)
{
    auto *x = static_cast<Exchange *>(user);
    if (x->progress && *x->progress && !(*x->progress)(static_cast<uint64_t>(ulnow))) {
        x->stopped = true;
        return 1;
    }
    return 0;
}

// The payload hash of a file range in one streaming pass, without holding the range in memory.
bool sha256OfFile(const FileBody &file, std::string *hex, std::string *error)
{
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        *error = "cannot start the payload hash";
        return false;
    }
    // Slices that stay in the processor's cache between the read and the hash (a buffer larger
    // than the cache has the hash fetch every byte from memory again), yet large enough that
    // the system calls cost next to nothing beside hashing them. Left uninitialized: the
    // executor's threads are new for every upload, and zeroing a buffer each would cost more
    // than reading into it.
    constexpr size_t kSlice = 256 * 1024;
    static thread_local std::unique_ptr<char[]> slice(new char[kSlice]);
    posix_fadvise(file.fd, static_cast<off_t>(file.offset), static_cast<off_t>(file.size), POSIX_FADV_SEQUENTIAL);
    uint64_t done = 0;
    bool ok = true;
    while (ok && done < file.size) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kSlice, file.size - done));
        ssize_t n = pread(file.fd, slice.get(), want, static_cast<off_t>(file.offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = "cannot read " + file.path
                     + (n < 0 ? std::string(": ") + strerror(errno) : std::string(": the file became shorter"));
            ok = false;
            break;
        }
        EVP_DigestUpdate(ctx, slice.get(), static_cast<size_t>(n));
        done += static_cast<uint64_t>(n);
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (ok)
        ok = EVP_DigestFinal_ex(ctx, md, &len) == 1;
    EVP_MD_CTX_free(ctx);
    if (ok)
        *hex = toHex(std::string(reinterpret_cast<char *>(md), len));
    return ok;
}

// One easy handle per thread, reset before every call: libcurl keeps the connection with the
// handle, so the parts a thread sends one after another go over one connection instead of a
// new one (and a new TLS handshake) each.
class ThreadHandle {
public:
    ~ThreadHandle()
    {
        if (curl_)
            curl_easy_cleanup(curl_);
    }
    CURL *get()
    {
        if (curl_)
            curl_easy_reset(curl_);
        else
            curl_ = curl_easy_init();
        return curl_;
    }

private:
    CURL *curl_ = nullptr;
};

thread_local ThreadHandle t_handle;

} // namespace

std::string xmlElementText(const std::string &xml, const std::string &name)
{
    std::string open = "<" + name + ">";
    std::string close = "</" + name + ">";
    size_t b = xml.find(open);
    if (b == std::string::npos)
        return std::string();
    b += open.size();
    size_t e = xml.find(close, b);
    if (e == std::string::npos)
        return std::string();
    return xmlUnescape(xml.substr(b, e - b));
}

std::string S3Outcome::header(const std::string &lowerName) const
{
    for (const auto &h : headers)
        if (h.first == lowerName)
            return h.second;
    return std::string();
}

Endpoint parseEndpoint(const std::string &text)
{
    std::string t = trim(text);
    if (t.empty()) {
        if (::CD)
            t = trim(::CD->settings()->getText(kEndpointSetting));
        if (t.empty())
            t = kBuiltInEndpoint;
    }
    // Schemes are compared without regard to case, as URLs define them; only a host written
    // out after "http://" is spoken to in clear, anything else (the built-in host included)
    // over TLS.
    Endpoint e;
    bool plain = false;
    if (startsWithNoCase(t, "https://")) {
        t = t.substr(8);
    } else if (startsWithNoCase(t, "http://")) {
        plain = true;
        t = t.substr(7);
    }
    size_t slash = t.find('/');
    if (slash != std::string::npos)
        t = t.substr(0, slash);
    if (t.empty()) {
        e.host = kBuiltInEndpoint;
    } else {
        e.host = t;
        e.tls = !plain;
    }
    return e;
}

struct S3Client::Call {
    const char *method = "GET";
    std::string bucket;
    std::string key;
    std::vector<std::pair<std::string, std::string>> query;
    std::vector<std::pair<std::string, std::string>> headers; // besides the ones every call has
    const std::string *body = nullptr;
    const FileBody *file = nullptr; // instead of body
    const SendProgress *progress = nullptr;
};

S3Client::S3Client(const StorageCredentials &credentials, const ClientConfig &config)
    : credentials_(credentials), config_(config)
{
    config_.caFile = KX_Client::transport::caFile(config_.caFile);
}

namespace {

// The request target as sent: the path and the query, each encoded. "?uploads" goes out bare,
// as S3 documents it; it is signed as "uploads=".
std::string requestTarget(const std::string &path, const std::vector<std::pair<std::string, std::string>> &query)
{
    std::string target = uriEncode(path, true);
    for (size_t i = 0; i < query.size(); ++i) {
        target += i == 0 ? "?" : "&";
        target += uriEncode(query[i].first, false);
        if (!query[i].second.empty())
            target += "=" + uriEncode(query[i].second, false);
    }
    return target;
}

// Header values come from the service's token reply (token, access key in Authorization,
// endpoint host): one with a line break would end its header and start others. The name of
// the first such header, or "".
std::string unsafeHeader(const SigV4Request &req, const std::string &authorization)
{
    for (const auto &h : req.headers)
        if (hasLineBreakOrNul(h.first) || hasLineBreakOrNul(h.second))
            return h.first;
    return hasLineBreakOrNul(authorization) ? std::string("authorization") : std::string();
}

curl_slist *headerList(const SigV4Request &req, const std::string &authorization,
                       const std::vector<std::pair<std::string, std::string>> &callHeaders)
{
    struct curl_slist *list = nullptr;
    for (const auto &h : req.headers)
        list = curl_slist_append(list, (h.first + ": " + h.second).c_str());
    list = curl_slist_append(list, ("Authorization: " + authorization).c_str());
    // No "Expect: 100-continue" pause before the body, and no Accept header nobody signed.
    list = curl_slist_append(list, "Expect:");
    list = curl_slist_append(list, "Accept:");
    if (req.method == "POST"
        && std::none_of(callHeaders.begin(), callHeaders.end(), [](const std::pair<std::string, std::string> &h) {
               return strcasecmp(h.first.c_str(), "content-type") == 0;
           }))
        list = curl_slist_append(list, "Content-Type:");
    return list;
}

// Where the answer and the body's progress go, and what the method sends.
void setExchange(CURL *curl, const std::string &method, Exchange &x, uint64_t bodySize)
{
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, writeHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onTransferInfo);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &x);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    if (method == "PUT") {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
        curl_easy_setopt(curl, CURLOPT_READDATA, &x);
        curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, seekBody);
        curl_easy_setopt(curl, CURLOPT_SEEKDATA, &x);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bodySize));
    } else if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, x.body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(x.body->size()));
    } else if (method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
}

// The outcome of a finished exchange: a local read failure, a stop, a network error, the
// storage's error answer, or success.
void settleOutcome(S3Outcome &out, CURLcode rc, long status, Exchange &x, const char *errbuf)
{
    out.curlCode = rc;
    out.httpStatus = rc == CURLE_OK ? status : 0;
    out.body = std::move(x.received);
    out.headers = std::move(x.headers);
    if (rc != CURLE_OK) {
        if (!x.readError.empty()) {
            out.message = x.readError;
        } else if (x.stopped || rc == CURLE_ABORTED_BY_CALLBACK) {
            out.aborted = true;
            out.message = "Request was cancelled";
        } else {
            out.message = std::string("network error ") + std::to_string(rc) + ": "
                          + (errbuf[0] ? errbuf : curl_easy_strerror(rc));
        }
    } else if (status < 200 || status > 299) {
        out.errorCode = xmlElementText(out.body, "Code");
        std::string text = xmlElementText(out.body, "Message");
        if (!out.errorCode.empty())
            out.message = out.errorCode + (text.empty() ? std::string() : ": " + text);
        else
            out.message = "HTTP status " + std::to_string(status);
    } else {
        out.ok = true;
    }
}

} // namespace

// The signed headers of the call, in req, and their Authorization value; false (with the
// reason in out) when the request must not go out.
bool S3Client::sign(const Call &call, SigV4Request *req, std::string *authorization, S3Outcome *out) const
{
    const std::string date = amzDate(time(nullptr));
    req->method = call.method;
    req->path = "/" + call.bucket;
    if (!call.key.empty())
        req->path += "/" + call.key;
    req->query = call.query;
    if (call.file) {
        std::string error;
        if (call.file->size == 0) {
            req->payloadHash = kEmptyPayloadHash;
        } else if (!call.file->sha256Hex.empty()) {
            req->payloadHash = call.file->sha256Hex;
        } else if (!sha256OfFile(*call.file, &req->payloadHash, &error)) {
            out->message = error;
            logLine(LogLevel::Error, "S3Client", "%s not sent: %s", call.method, out->message.c_str());
            return false;
        }
    } else {
        req->payloadHash = !call.body || call.body->empty() ? std::string(kEmptyPayloadHash) : sha256Hex(*call.body);
    }
    req->headers.emplace_back("host", config_.endpoint.host);
    req->headers.emplace_back("x-amz-content-sha256", req->payloadHash);
    req->headers.emplace_back("x-amz-date", date);
    if (!credentials_.sessionToken.empty())
        req->headers.emplace_back("x-amz-security-token", credentials_.sessionToken);
    for (const auto &h : call.headers)
        req->headers.push_back(h);
    *authorization = signV4(*req, credentials_, config_.region, kService, date).authorization;

    // Nothing is sent with a header that would end early and start others.
    const std::string unsafe = unsafeHeader(*req, *authorization);
    if (!unsafe.empty()) {
        out->message = "request header " + unsafe + " holds CR, LF or NUL";
        logLine(LogLevel::Error, "S3Client", "%s not sent: %s", call.method, out->message.c_str());
        return false;
    }
    return true;
}

void S3Client::applyConnection(CURL *curl, char *errbuf) const
{
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, config_.connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, config_.stallSeconds);
    // Storage endpoints are always verified, over http or https only; a test CA comes in
    // through the CA file. A proxy the program names (the user's choice) is tunnelled through;
    // otherwise libcurl reads the environment's, the system proxy.
    KX_Client::transport::applySecurity(curl, config_.caFile);
    if (config_.proxy) {
        const std::string proxy = config_.proxy();
        if (!proxy.empty())
            KX_Client::transport::applyProxy(curl, proxy, true);
    }
}

S3Outcome S3Client::perform(const Call &call) const
{
    static const std::string noBody;
    const std::string method = call.method;
    S3Outcome out;
    SigV4Request req;
    std::string authorization;
    if (!sign(call, &req, &authorization, &out))
        return out;
    const std::string target = requestTarget(req.path, call.query);
    const std::string url = config_.endpoint.url() + target;

    CURL *curl = t_handle.get();
    if (!curl) {
        out.curlCode = CURLE_FAILED_INIT;
        out.message = "cannot create a network request";
        return out;
    }
    struct curl_slist *list = headerList(req, authorization, call.headers);
    Exchange x;
    x.body = call.body ? call.body : &noBody;
    x.file = call.file;
    x.progress = call.progress;
    char errbuf[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    applyConnection(curl, errbuf);
    setExchange(curl, method, x, call.file ? call.file->size : x.body->size());

    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The handle stays with the thread for its next call; nothing of this call may stay in it.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(list);

    settleOutcome(out, rc, status, x, errbuf);
    if (out.ok)
        logLine(LogLevel::Trace, "S3Client", "%s %s: HTTP %ld", method.c_str(), target.c_str(), status);
    else
        logLine(LogLevel::Error, "S3Client", "%s %s failed: %s", method.c_str(), target.c_str(), out.message.c_str());
    return out;
}

// Both forms of a PUT send the same request; only where the body comes from differs.
S3Outcome S3Client::putObject(const std::string &bucket, const std::string &key, const std::string &body,
                              const std::string &contentType, const SendProgress &progress)
{
    Call c;
    c.body = &body;
    return sendPut(c, bucket, key, contentType, progress);
}

S3Outcome S3Client::putObject(const std::string &bucket, const std::string &key, const FileBody &body,
                              const std::string &contentType, const SendProgress &progress)
{
    Call c;
    c.file = &body;
    return sendPut(c, bucket, key, contentType, progress);
}

S3Outcome S3Client::sendPut(Call &c, const std::string &bucket, const std::string &key, const std::string &contentType,
                            const SendProgress &progress)
{
    c.method = "PUT";
    c.bucket = bucket;
    c.key = key;
    c.headers.emplace_back("content-type", contentType);
    c.progress = &progress;
    return perform(c);
}

S3Outcome S3Client::createMultipartUpload(const std::string &bucket, const std::string &key,
                                          const std::string &contentType, std::string *uploadId)
{
    Call c;
    c.method = "POST";
    c.bucket = bucket;
    c.key = key;
    c.query.emplace_back("uploads", "");
    c.headers.emplace_back("content-type", contentType);
    S3Outcome out = perform(c);
    if (out.ok) {
        std::string id = xmlElementText(out.body, "UploadId");
        if (id.empty()) {
            out.ok = false;
            out.message = "the storage answered no upload id";
        } else if (uploadId) {
            *uploadId = id;
        }
    }
    return out;
}

// Both forms of a part send the same request; only where the body comes from differs.
S3Outcome S3Client::uploadPart(const std::string &bucket, const std::string &key, const std::string &uploadId,
                               int partNumber, const std::string &body, const SendProgress &progress, std::string *etag)
{
    Call c;
    c.body = &body;
    return sendPart(c, bucket, key, uploadId, partNumber, progress, etag);
}

S3Outcome S3Client::uploadPart(const std::string &bucket, const std::string &key, const std::string &uploadId,
                               int partNumber, const FileBody &body, const SendProgress &progress, std::string *etag)
{
    Call c;
    c.file = &body;
    return sendPart(c, bucket, key, uploadId, partNumber, progress, etag);
}

S3Outcome S3Client::sendPart(Call &c, const std::string &bucket, const std::string &key, const std::string &uploadId,
                             int partNumber, const SendProgress &progress, std::string *etag)
{
    c.method = "PUT";
    c.bucket = bucket;
    c.key = key;
    c.query.emplace_back("partNumber", std::to_string(partNumber));
    c.query.emplace_back("uploadId", uploadId);
    c.progress = &progress;
    S3Outcome out = perform(c);
    if (out.ok) {
        std::string tag = out.header("etag");
        if (tag.empty()) {
            out.ok = false;
            out.message = "the storage answered no ETag for part " + std::to_string(partNumber);
        } else if (etag) {
            *etag = tag;
        }
    }
    return out;
}

S3Outcome S3Client::completeMultipartUpload(const std::string &bucket, const std::string &key,
                                            const std::string &uploadId, const std::vector<CompletedPart> &parts)
{
    std::string xml = "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
    for (const auto &p : parts)
        xml += "<Part><PartNumber>" + std::to_string(p.number) + "</PartNumber><ETag>" + xmlEscape(p.etag)
               + "</ETag></Part>";
    xml += "</CompleteMultipartUpload>";

    Call c;
    c.method = "POST";
    c.bucket = bucket;
    c.key = key;
    c.query.emplace_back("uploadId", uploadId);
    c.headers.emplace_back("content-type", "application/xml");
    c.body = &xml;
    S3Outcome out = perform(c);
    // S3 may answer 200 and still fail the completion, with an <Error> document as the body.
    if (out.ok && out.body.find("<Error>") != std::string::npos) {
        out.ok = false;
        out.errorCode = xmlElementText(out.body, "Code");
        std::string text = xmlElementText(out.body, "Message");
        out.message = out.errorCode.empty() ? std::string("multipart completion failed")
                                            : out.errorCode + (text.empty() ? std::string() : ": " + text);
        logLine(LogLevel::Error, "S3Client", "complete /%s/%s failed: %s", bucket.c_str(), key.c_str(),
                out.message.c_str());
    }
    return out;
}

S3Outcome S3Client::abortMultipartUpload(const std::string &bucket, const std::string &key, const std::string &uploadId)
{
    Call c;
    c.method = "DELETE";
    c.bucket = bucket;
    c.key = key;
    c.query.emplace_back("uploadId", uploadId);
    return perform(c);
}

S3Outcome S3Client::headObject(const std::string &bucket, const std::string &key, uint64_t *contentLength)
{
    Call c;
    c.method = "HEAD";
    c.bucket = bucket;
    c.key = key;
    S3Outcome out = perform(c);
    if (out.ok) {
        std::string len = out.header("content-length");
        char *end = nullptr;
        unsigned long long n = len.empty() ? 0 : strtoull(len.c_str(), &end, 10);
        if (len.empty() || !end || *end) {
            out.ok = false;
            out.message = "the storage answered no content length";
        } else if (contentLength) {
            *contentLength = n;
        }
    }
    return out;
}

} // namespace kxaws
