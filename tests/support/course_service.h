#pragma once
// Stand-in for the online course service, on 127.0.0.1 over HTTPS with the test CA.
//
// Each POST is decoded the way the service decodes it: the body is the two-member wrapper
// (cipher text, wrapper integer), the cipher text is deciphered with the cipher key of the
// path (AES-256-GCM, see test_cipher.h) and parsed as the JSON body; the token header is read.
// The decoded request is recorded per path for the test to inspect, then answered:
//
//   1. A reply queued for the path with queueReply is taken (each answers one request).
//   2. When that reply is a transport fault (not JSON, HTTP error, dropped connection), the
//      fault is the answer, whatever the request held.
//   3. A request that could not be decoded gets the service error kCodeBadRequest.
//   4. The gate, when set, may answer any decoded request itself (token or signature checks).
//   5. Otherwise the queued reply, else the path's handler, else the fallback (HTTP 404).
//
// A reply's delay is waited before the answer in every case. Replies come in the three
// envelope shapes the client reads: enciphered data, plain data with "result", and no data
// (members at the top level).

#include "loopback_server.h"
#include "wire/protocolnames.h"

#include <json/json.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace kxtest {

struct ServiceRequest {
    std::string path;
    httplib::Headers headers;
    std::string rawBody;    // the posted text, as received
    int scheme = 0;         // the wrapper integer
    std::string cipherText; // the wrapper's cipher text
    std::string plainBody;  // the deciphered body text
    Json::Value body;       // the body as JSON (null when it did not parse)
    bool hasTokenHeader = false;
    std::string token; // the token header's value after the prefix
    std::string error; // why decoding stopped; "" when the request decoded fully

    bool decoded() const { return error.empty(); }
};

struct ServiceReply {
    enum class Shape { Enciphered, Plain, NoData };
    enum class Fault { None, NotJson, HttpStatus, Drop };

    Shape shape = Shape::NoData;
    // Enciphered: the data before encipherment (a JSON string value is enciphered as its raw
    // text, so a test can send deciphered text that is not JSON). Plain: the "result" member.
    // NoData: members copied into the envelope's top level.
    Json::Value payload = Json::Value(Json::objectValue);
    int code = 0;          // the service's error-code member
    std::string message;   // the message member; written when set or code != 0
    std::string uuid;      // "uuid"; a fresh one is made when empty
    std::string cipherKey; // Enciphered: key to use instead of the request's key

    Fault fault = Fault::None;
    int httpStatus = 200; // Fault::HttpStatus
    std::string rawBody;  // Fault::NotJson and Fault::HttpStatus body
    int delayMs = 0;

    static ServiceReply enciphered(Json::Value data);
    static ServiceReply plain(Json::Value result);
    static ServiceReply noData(Json::Value members = Json::Value(Json::objectValue));
    static ServiceReply error(int code, const std::string &message);
    static ServiceReply notJson(const std::string &body = "<html><body>502 Bad Gateway</body></html>");
    static ServiceReply httpError(int status, const std::string &body = std::string());
    static ServiceReply drop();
    ServiceReply &delayed(int ms)
    {
        delayMs = ms;
        return *this;
    }
    bool isFault() const { return fault != Fault::None; }
};

class CourseService {
public:
    // Answer to a request the service cannot decode (broken wrapper, wrong key, not JSON).
    static constexpr int kCodeBadRequest = -1;
    static constexpr const char *kDefaultCipherKey = "kx-test-cipher-key";

    struct Options {
        bool tls = true;              // HTTPS with the shared test PKI
        const TestPki *pki = nullptr; // another PKI instead of the shared one
        std::string cipherKey = kDefaultCipherKey;
    };

    CourseService();
    explicit CourseService(const Options &options);
    ~CourseService();

    bool start(std::string *error = nullptr);
    void stop();
    int port() const { return server_->port(); }
    std::string baseUrl() const { return server_->baseUrl(); }
    std::string caFile() const { return pki_ ? pki_->caCert : std::string(); }

    void setCipherKey(const std::string &key);
    void setCipherKey(const std::string &path, const std::string &key);
    std::string cipherKey(const std::string &path) const;

    using Handler = std::function<ServiceReply(const ServiceRequest &)>;
    using Gate = std::function<std::optional<ServiceReply>(const ServiceRequest &)>;
    void setHandler(const std::string &path, Handler handler);
    void setGate(Gate gate);
    void queueReply(const std::string &path, ServiceReply reply);
    // Forgets the replies still queued (for every path), so that one case of a table cannot
    // leave a fault behind for the next.
    void clearQueuedReplies();
    void setFallback(ServiceReply reply);

    // Wakes handlers that are waiting out a delay (also done by stop()).
    void releaseDelays() { server_->releasePauses(); }

    std::vector<ServiceRequest> requests() const;
    std::vector<ServiceRequest> requests(const std::string &path) const;
    size_t requestCount(const std::string &path) const;
    void clearRequests();

    // The envelope text a reply produces for a request (also used by the server itself).
    std::string envelope(const ServiceReply &reply, const std::string &requestKey);

private:
    void serve(const httplib::Request &req, httplib::Response &res);
    ServiceRequest decode(const httplib::Request &req) const;

    const TestPki *pki_ = nullptr;
    std::string initError_;
    std::unique_ptr<LoopbackServer> server_;

    mutable std::mutex mutex_;
    std::string defaultKey_;
    std::map<std::string, std::string> pathKeys_;
    std::map<std::string, Handler> handlers_;
    std::map<std::string, std::deque<ServiceReply>> queued_;
    Gate gate_;
    ServiceReply fallback_;
    std::vector<ServiceRequest> seen_;
    unsigned long uuidCounter_ = 0;
};

} // namespace kxtest
