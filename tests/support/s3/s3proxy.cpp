/*
 * Sits between a client under test and the S3 test peer. Each request reaching handle is checked
 * by verify against a Signature V4 recomputed with the proxy's secret, then matched against the
 * faults from failRequests. It is then answered with an injected error, refused with 403, or sent
 * upstream with the answer copied back. Faults, the HEAD override and the record share mutex_,
 * which is never held during the upstream call, and every request is recorded once its status is
 * known.
 */
#include "s3proxy.h"

#include "AwsLib/sigv4.h"

#include <cstring>
#include <thread>
#include <sstream>

namespace kxtest {

namespace {

// Compared case-blind. Length, chunking and connection handling are set anew by httplib on each
// hop, and the remote_/local_ entries are ones httplib adds to a request it receives.
bool skipHeader(const std::string &name)
{
    static const char *const names[] = {"content-length", "transfer-encoding", "connection", "keep-alive",
                                        "remote_addr",    "remote_port",       "local_addr", "local_port"};
    for (const char *n : names)
        if (strcasecmp(n, name.c_str()) == 0)
            return true;
    return false;
}

std::string errorDocument(const std::string &code)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code
           + "</Code><Message>injected by the test proxy</Message><RequestId>1</RequestId></Error>";
}

// "AWS4-HMAC-SHA256 Credential=AK/date/region/s3/aws4_request,SignedHeaders=a;b,Signature=hex"
bool parseAuthorization(const std::string &auth, std::string *scope, std::vector<std::string> *signedHeaders,
                        std::string *signature)
{
    const std::string prefix = "AWS4-HMAC-SHA256 ";
    if (auth.compare(0, prefix.size(), prefix) != 0)
        return false;
    std::stringstream in(auth.substr(prefix.size()));
    std::string item;
    while (std::getline(in, item, ',')) {
        while (!item.empty() && item[0] == ' ')
            item.erase(0, 1);
        // The substr offsets are the prefix lengths: 11 for Credential=, 14 for SignedHeaders=, 10
        // for Signature=. Items with any other name are ignored.
        if (item.rfind("Credential=", 0) == 0) {
            *scope = item.substr(11);
        } else if (item.rfind("SignedHeaders=", 0) == 0) {
            std::stringstream hs(item.substr(14));
            std::string h;
            while (std::getline(hs, h, ';'))
                signedHeaders->push_back(h);
        } else if (item.rfind("Signature=", 0) == 0) {
            *signature = item.substr(10);
        }
    }
    return !scope->empty() && !signedHeaders->empty() && !signature->empty();
}

} // namespace

S3Proxy::S3Proxy(int upstreamPort, std::string secretKey, const TestPki *pki)
    : server_(pki), upstreamPort_(upstreamPort), secret_(std::move(secretKey))
{
    // HEAD has no route of its own: httplib answers it through the Get handler, which is why
    // handle tests for HEAD.
    auto h = [this](const httplib::Request &req, httplib::Response &res) { handle(req, res); };
    const char *any = R"(/.*)";
    server_.http().Get(any, h);
    server_.http().Put(any, h);
    server_.http().Post(any, h);
    server_.http().Delete(any, h);
}

bool S3Proxy::start(std::string *error)
{
    if (!server_.start(error))
        return false;
    // httplib's stop() does nothing until the listening thread has marked itself running;
    // a proxy stopped before that would keep its thread (and the test) alive for good.
    while (!server_.http().is_running())
        std::this_thread::yield();
    return true;
}

void S3Proxy::failRequests(const std::string &method, const std::string &targetPart, int status,
                           const std::string &code, int times)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Faults stay in the order added and handle applies the first match, so an earlier unlimited
    // fault hides later ones with the same method and target part.
    faults_.push_back(Fault{method, targetPart, code, status, times});
}

void S3Proxy::setHeadLength(long long length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    headLength_ = length;
}

std::vector<ProxiedRequest> S3Proxy::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

int S3Proxy::count(const std::string &method, const std::string &targetPart) const
{
    int n = 0;
    for (const auto &r : requests())
        if (r.method == method && r.target.find(targetPart) != std::string::npos)
            ++n;
    return n;
}

bool S3Proxy::verify(const httplib::Request &req, ProxiedRequest *seen) const
{
    std::string scope, signature;
    std::vector<std::string> signedHeaders;
    if (!parseAuthorization(req.get_header_value("Authorization"), &scope, &signedHeaders, &signature)) {
        seen->signatureProblem = "no Signature V4 Authorization header";
        return false;
    }
    // scope: access key / date / region / service / aws4_request
    std::vector<std::string> parts;
    std::stringstream ss(scope);
    std::string p;
    while (std::getline(ss, p, '/'))
        parts.push_back(p);
    // parts[0] is the access key; parts[2] and parts[3] are handed to the signer as region and
    // service.
    if (parts.size() != 5 || parts[4] != "aws4_request") {
        seen->signatureProblem = "bad credential scope " + scope;
        return false;
    }

    std::string payloadHash = req.get_header_value("x-amz-content-sha256");
    // The declared hash must be the SHA-256 of the body actually received, so an unsigned-payload
    // marker fails here even if its signature would match.
    if (payloadHash != kxaws::sha256Hex(req.body)) {
        seen->signatureProblem = "x-amz-content-sha256 is not the hash of the body";
        return false;
    }
    std::string date = req.get_header_value("x-amz-date");

    kxaws::SigV4Request sr;
    sr.method = req.method;
    sr.path = req.path; // decoded by the server; the signer encodes it again
    for (const auto &q : req.params)
        sr.query.emplace_back(q.first, q.second);
    sr.payloadHash = payloadHash;
    for (const auto &name : signedHeaders) {
        if (!req.has_header(name.c_str())) {
            seen->signatureProblem = "signed header " + name + " was not sent";
            return false;
        }
        sr.headers.emplace_back(name, req.get_header_value(name.c_str()));
    }
    for (const char *needed : {"host", "x-amz-date", "x-amz-content-sha256"})
        if (std::find(signedHeaders.begin(), signedHeaders.end(), needed) == signedHeaders.end()) {
            seen->signatureProblem = std::string(needed) + " is not signed";
            return false;
        }
    // Recomputed with the scope's access key, the proxy's secret, an empty session token and the
    // x-amz-date value. A mismatch records the canonical request built here, to compare with the
    // client's.
    auto r = kxaws::signV4(sr, StorageCredentials{parts[0], secret_, ""}, parts[2], parts[3], date);
    if (r.signature != signature) {
        seen->signatureProblem = "signature mismatch; canonical request:\n" + r.canonicalRequest;
        return false;
    }
    return true;
}

void S3Proxy::handle(const httplib::Request &req, httplib::Response &res)
{
    // tokenSigned only looks for the token header's name anywhere in Authorization. verify runs
    // before faults are looked at, so signatureOk is known even for requests a fault answers.
    ProxiedRequest seen;
    seen.method = req.method;
    seen.target = req.target;
    seen.bodySize = req.body.size();
    seen.sessionToken = req.get_header_value("x-amz-security-token");
    std::string auth = req.get_header_value("Authorization");
    seen.tokenSigned = auth.find("x-amz-security-token") != std::string::npos;
    seen.signatureOk = verify(req, &seen);

    const Fault *fault = nullptr;
    long long headLength;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        headLength = headLength_;
        for (auto &f : faults_) {
            // A fault with times 0 is spent and skipped, and a negative count never changes.
            // Example: times 2 fails the next two matching requests and lets the third through.
            if (f.times != 0 && f.method == req.method && req.target.find(f.targetPart) != std::string::npos) {
                if (f.times > 0)
                    --f.times;
                fault = &f;
                break;
            }
        }
        // A fault wins over a bad signature. HEAD answers carry no body, so the error document is
        // left out.
        if (fault) {
            res.status = fault->status;
            if (req.method != "HEAD")
                res.set_content(errorDocument(fault->code), "application/xml");
        }
    }

    if (!fault && !seen.signatureOk) {
        // What S3 itself answers to a bad signature.
        res.status = 403;
        res.set_content(errorDocument("SignatureDoesNotMatch"), "application/xml");
    } else if (!fault) {
        // A fresh client per request, with the still-encoded target and the body unchanged, and a
        // 60 s read timeout.
        httplib::Request fwd;
        fwd.method = req.method;
        fwd.path = req.target;
        for (const auto &h : req.headers)
            if (!skipHeader(h.first))
                fwd.headers.emplace(h.first, h.second);
        fwd.body = req.body;
        httplib::Client upstream("127.0.0.1", upstreamPort_);
        upstream.set_read_timeout(60, 0);
        auto result = upstream.send(fwd);
        if (!result) {
            res.status = 502;
        } else {
            res.status = result->status;
            // Content-Type goes through set_content, not the header copy, so it isn't set twice.
            std::string type = result->get_header_value("Content-Type");
            for (const auto &h : result->headers)
                if (!skipHeader(h.first) && strcasecmp(h.first.c_str(), "content-type") != 0)
                    res.headers.emplace(h.first, h.second);
            if (req.method == "HEAD") {
                // The server leaves the body out of a HEAD answer but takes its length as the
                // Content-Length it sends.
                long long length =
                    headLength >= 0 ? headLength : std::atoll(result->get_header_value("Content-Length").c_str());
                // Example: after setHeadLength(5) the client sees Content-Length 5 whatever the
                // real size. At -1 the upstream value is copied.
                res.body.assign(static_cast<size_t>(length), 'x');
            } else {
                res.set_content(result->body, type.empty() ? "application/octet-stream" : type.c_str());
            }
        }
    }
    seen.status = res.status;
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back(seen);
}

} // namespace kxtest
