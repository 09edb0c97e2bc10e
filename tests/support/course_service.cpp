#include "course_service.h"

#include "test_cipher.h"

#include <cstdio>
#include <memory>
#include <sstream>

namespace kxtest {

namespace {

namespace proto = kx::proto;

// The output value is written only on success, so a failed parse leaves the caller's value
// untouched; the reader's error text goes to `why` when it is non-null.
bool parseJson(const std::string &text, Json::Value *out, std::string *why)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    Json::Value value;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
        if (why)
            *why = errors;
        return false;
    }
    *out = value;
    return true;
}

std::string writeJson(const Json::Value &value)
{
    Json::StreamWriterBuilder builder;
    builder["emitUTF8"] = true; // Chinese messages travel as UTF-8, as the service sends them
    builder["indentation"] = "   ";
    return Json::writeString(builder, value);
}

} // namespace

ServiceReply ServiceReply::enciphered(Json::Value data)
{
    ServiceReply r;
    r.shape = Shape::Enciphered;
    r.payload = std::move(data);
    return r;
}

ServiceReply ServiceReply::plain(Json::Value result)
{
    ServiceReply r;
    r.shape = Shape::Plain;
    r.payload = std::move(result);
    return r;
}

ServiceReply ServiceReply::noData(Json::Value members)
{
    ServiceReply r;
    r.shape = Shape::NoData;
    r.payload = std::move(members);
    return r;
}

// The factories set only what their shape or fault needs and leave the rest at the defaults, so
// error() gives a NoData reply with an empty object payload that carries just the code and
// message.
ServiceReply ServiceReply::error(int code, const std::string &message)
{
    ServiceReply r;
    r.code = code;
    r.message = message;
    return r;
}

// Fault replies never reach envelope(); serve writes their raw body or drops the connection
// instead.
ServiceReply ServiceReply::notJson(const std::string &body)
{
    ServiceReply r;
    r.fault = Fault::NotJson;
    r.rawBody = body;
    return r;
}

ServiceReply ServiceReply::httpError(int status, const std::string &body)
{
    ServiceReply r;
    r.fault = Fault::HttpStatus;
    r.httpStatus = status;
    r.rawBody = body;
    return r;
}

ServiceReply ServiceReply::drop()
{
    ServiceReply r;
    r.fault = Fault::Drop;
    return r;
}

CourseService::CourseService() : CourseService(Options())
{
}

CourseService::CourseService(const Options &options) : defaultKey_(options.cipherKey)
{
    // With tls off, pki_ stays null, so caFile() returns "" and the server speaks plain HTTP.
    if (options.tls) {
        if (options.pki) {
            pki_ = options.pki;
        } else {
            const auto &shared = SharedTestPki::instance();
            if (shared.ok())
                pki_ = &shared.pki();
            else
                initError_ = "test certificates: " + shared.error();
        }
    }
    // Without a PKI the server would silently speak plain HTTP: only when asked for.
    server_ = std::make_unique<LoopbackServer>(options.tls ? pki_ : nullptr);
    // Paths that have no handler and no queued reply get a plain HTTP 404 unless setFallback
    // replaces this.
    fallback_ = ServiceReply::httpError(404, "Not Found");
    // Every path goes through serve, and the per-path behaviour is looked up there, so handlers
    // and queued replies can be changed after start.
    server_->http().Post(R"(/.*)", [this](const httplib::Request &req, httplib::Response &res) { serve(req, res); });
}

CourseService::~CourseService()
{
    // The server is stopped while the maps that serve reads are still alive.
    server_->stop();
}

bool CourseService::start(std::string *error)
{
    if (!initError_.empty()) {
        if (error)
            *error = initError_;
        return false;
    }
    return server_->start(error);
}

void CourseService::stop()
{
    server_->stop();
}

void CourseService::setCipherKey(const std::string &key)
{
    std::lock_guard<std::mutex> lock(mutex_);
    defaultKey_ = key;
}

void CourseService::setCipherKey(const std::string &path, const std::string &key)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pathKeys_[path] = key;
}

// A per-path key overrides the default: after setCipherKey("/a", "k2"), "/a" uses k2 and every
// other path uses the default key.
std::string CourseService::cipherKey(const std::string &path) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = pathKeys_.find(path);
    return it != pathKeys_.end() ? it->second : defaultKey_;
}

void CourseService::setHandler(const std::string &path, Handler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    handlers_[path] = std::move(handler);
}

void CourseService::setGate(Gate gate)
{
    std::lock_guard<std::mutex> lock(mutex_);
    gate_ = std::move(gate);
}

void CourseService::queueReply(const std::string &path, ServiceReply reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    queued_[path].push_back(std::move(reply));
}

void CourseService::clearQueuedReplies()
{
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.clear();
}

void CourseService::setFallback(ServiceReply reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    fallback_ = std::move(reply);
}

std::vector<ServiceRequest> CourseService::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

std::vector<ServiceRequest> CourseService::requests(const std::string &path) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ServiceRequest> out;
    for (const auto &r : seen_) {
        if (r.path == path)
            out.push_back(r);
    }
    return out;
}

size_t CourseService::requestCount(const std::string &path) const
{
    // This copies the matching requests only to count them; the lock is taken inside requests().
    return requests(path).size();
}

void CourseService::clearRequests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.clear();
}

// Members are filled stage by stage and the method returns at the first failure with error set, so
// a failed request still carries its path, headers, raw body and whatever was read before the
// failure.
ServiceRequest CourseService::decode(const httplib::Request &req) const
{
    ServiceRequest r;
    r.path = req.path;
    r.headers = req.headers;
    r.rawBody = req.body;

    if (req.has_header(proto::kTokenHeader)) {
        r.hasTokenHeader = true;
        const std::string value = req.get_header_value(proto::kTokenHeader);
        const std::string prefix = proto::kTokenPrefix;
        // The token is taken only after the prefix; a header without it leaves hasTokenHeader true
        // and the token empty.
        if (value.compare(0, prefix.size(), prefix) == 0)
            r.token = value.substr(prefix.size());
    }

    Json::Value wrapper;
    std::string why;
    if (!parseJson(req.body, &wrapper, &why) || !wrapper.isObject()) {
        r.error = "wrapper is not a JSON object";
        return r;
    }
    // The wrapper must have exactly two members, so a third member is refused even when both
    // expected ones are right.
    if (wrapper.size() != 2 || !wrapper[proto::kWrapCipherText].isString() || !wrapper[proto::kWrapScheme].isInt()) {
        r.error = "wrapper members missing or of the wrong type";
        return r;
    }
    r.scheme = wrapper[proto::kWrapScheme].asInt();
    r.cipherText = wrapper[proto::kWrapCipherText].asString();
    // The key is chosen by the request's path, so a per-path key has to be set before the request
    // arrives.
    if (!decryptText(r.cipherText, cipherKey(r.path), &r.plainBody)) {
        r.error = "cipher text does not decipher with the path's key";
        return r;
    }
    Json::Value body;
    if (!parseJson(r.plainBody, &body, &why) || !body.isObject()) {
        r.error = "deciphered body is not a JSON object";
        return r;
    }
    r.body = body;
    return r;
}

std::string CourseService::envelope(const ServiceReply &reply, const std::string &requestKey)
{
    Json::Value env(Json::objectValue);
    env[proto::kReplyCode] = reply.code;
    // An error with an empty message still gets an empty message member, because the code is
    // nonzero.
    if (!reply.message.empty() || reply.code != 0)
        env[proto::kReplyMessage] = reply.message;

    switch (reply.shape) {
    case ServiceReply::Shape::Enciphered: {
        const std::string text = reply.payload.isString() ? reply.payload.asString() : writeJson(reply.payload);
        // A key set on the reply wins over the key of the request's path, which lets a test send
        // data that the client's key cannot decipher.
        const std::string key = reply.cipherKey.empty() ? requestKey : reply.cipherKey;
        env[proto::kReplyEncrypted] = 1;
        env[proto::kReplyData] = encryptText(text, key);
        break;
    }
    case ServiceReply::Shape::Plain:
        // The data member only has to be present and not null; the client takes "result".
        env[proto::kReplyEncrypted] = 0;
        env[proto::kReplyData] = Json::Value(Json::objectValue);
        env[proto::kReplyResult] = reply.payload;
        break;
    case ServiceReply::Shape::NoData:
        // Payload members are copied after code and message, so a member with either name
        // overrides them; a uuid member is replaced below.
        if (reply.payload.isObject()) {
            for (const auto &name : reply.payload.getMemberNames())
                env[name] = reply.payload[name];
        }
        break;
    }

    std::string uuid = reply.uuid;
    if (uuid.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        char buf[32];
        // The counter rises under the lock, so the first generated uuid is "kx-test-000001" and no
        // two replies share one.
        std::snprintf(buf, sizeof buf, "kx-test-%06lu", ++uuidCounter_);
        uuid = buf;
    }
    env[proto::kReplyUuid] = uuid;
    return writeJson(env);
}

void CourseService::serve(const httplib::Request &req, httplib::Response &res)
{
    ServiceRequest request = decode(req);

    bool haveQueued = false;
    ServiceReply queued;
    Gate gate;
    Handler handler;
    ServiceReply fallback;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Every request is recorded before it is answered, including those that failed to decode.
        seen_.push_back(request);
        auto it = queued_.find(request.path);
        // A queued reply is used up here even when a decode failure or the gate answers instead,
        // so in those cases it is never sent.
        if (it != queued_.end() && !it->second.empty()) {
            queued = it->second.front();
            it->second.pop_front();
            haveQueued = true;
        }
        gate = gate_;
        const auto h = handlers_.find(request.path);
        if (h != handlers_.end())
            handler = h->second;
        fallback = fallback_;
    }

    ServiceReply reply;
    // A queued transport fault beats everything, even an undecodable request or the gate.
    if (haveQueued && queued.isFault()) {
        reply = queued;
    } else if (!request.decoded()) {
        reply = ServiceReply::error(kCodeBadRequest, "bad request: " + request.error);
        // The queued reply's delay still applies to the decode error.
        reply.delayMs = haveQueued ? queued.delayMs : 0;
    } else {
        std::optional<ServiceReply> gated;
        if (gate)
            gated = gate(request);
        if (gated)
            reply = *gated;
        else if (haveQueued)
            reply = queued;
        else if (handler)
            reply = handler(request);
        else
            reply = fallback;
        // A delay set by the gate or handler wins; the queued delay fills in only when that delay
        // is zero.
        if (haveQueued && reply.delayMs == 0)
            reply.delayMs = queued.delayMs;
    }

    // pause returns false when the server is stopping, and the connection is then dropped rather
    // than answered.
    if (reply.delayMs > 0 && !server_->pause(reply.delayMs)) {
        dropConnection(req); // stopping: do not keep the client waiting for nothing
        return;
    }

    switch (reply.fault) {
    case ServiceReply::Fault::Drop:
        dropConnection(req);
        return;
    case ServiceReply::Fault::NotJson:
        res.status = 200;
        res.set_content(reply.rawBody, "text/html");
        return;
    case ServiceReply::Fault::HttpStatus:
        res.status = reply.httpStatus;
        res.set_content(reply.rawBody, "text/plain");
        return;
    case ServiceReply::Fault::None:
        break;
    }
    res.status = 200;
    // The envelope is enciphered with the key of the request's path unless the reply carries its
    // own key.
    res.set_content(envelope(reply, cipherKey(request.path)), "application/json; charset=utf-8");
}

} // namespace kxtest
