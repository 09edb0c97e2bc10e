#include "upload_standin.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace kxtest {

std::string md5Hex(const std::string &data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
    std::string hex;
    char buf[3];
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", digest[i]);
        hex += buf;
    }
    return hex;
}

UploadStandIn::UploadStandIn(const TestPki *pki, std::string codeMember)
    : server_(pki)
    , codeMember_(std::move(codeMember))
{
    server_.http().Post(R"(/.*)", [this](const httplib::Request &req, httplib::Response &res) { onPost(req, res); });
}

UploadStandIn::~UploadStandIn()
{
    server_.stop();
}

bool UploadStandIn::start(std::string *error)
{
    if (!server_.start(error))
        return false;
    for (int i = 0; i < 5000 && !server_.http().is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!server_.http().is_running()) {
        if (error)
            *error = "server did not start listening";
        return false;
    }
    return true;
}

void UploadStandIn::failRequest(int number, UploadFault fault)
{
    std::lock_guard<std::mutex> lock(mutex_);
    numbered_[number] = Rule{fault, 200, std::string()};
}

void UploadStandIn::failNext(UploadFault fault, int times)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < times; ++i)
        queued_.push_back(Rule{fault, 200, std::string()});
}

void UploadStandIn::answerRequest(int number, int status, const std::string &body)
{
    std::lock_guard<std::mutex> lock(mutex_);
    numbered_[number] = Rule{UploadFault::Scripted, status, body};
}

void UploadStandIn::answerNext(int status, const std::string &body, int times)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < times; ++i)
        queued_.push_back(Rule{UploadFault::Scripted, status, body});
}

std::vector<UploadRequest> UploadStandIn::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

size_t UploadStandIn::requestCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

bool UploadStandIn::waitForRequests(size_t n) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return requests_.size() >= n; });
}

std::vector<std::string> UploadStandIn::problems() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return problems_;
}

void UploadStandIn::onPost(const httplib::Request &req, httplib::Response &res)
{
    UploadRequest rec;
    rec.path = req.path;
    for (const auto &p : req.params)
        rec.query.emplace(p.first, p.second);
    for (const auto &f : req.files) {
        if (!f.second.filename.empty() && rec.fileField.empty()) {
            rec.fileField = f.first;
            rec.fileName = f.second.filename;
            rec.fileData = f.second.content;
        } else if (f.second.filename.empty()) {
            rec.fields[f.first] = f.second.content;
        }
    }

    Rule rule;
    size_t slot = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rec.number = static_cast<int>(requests_.size()) + 1;
        auto it = numbered_.find(rec.number);
        if (it != numbered_.end()) {
            rule = it->second;
        } else if (!queued_.empty()) {
            rule = queued_.front();
            queued_.erase(queued_.begin());
        }
        rec.fault = rule.fault;
        rec.code = -1;
        slot = requests_.size();
        requests_.push_back(rec);
    }
    arrived_.notify_all();

    const UploadFault fault = rule.fault;
    switch (fault) {
    case UploadFault::Status500:
        res.status = 500;
        res.set_content("internal error", "text/plain");
        return;
    case UploadFault::Status500Json:
        res.status = 500;
        res.set_content("{\"" + codeMember_ + "\":0,\"errmsg\":\"\"}", "application/json");
        return;
    case UploadFault::ServiceError:
        res.set_content("{\"" + codeMember_ + "\":9999,\"errmsg\":\"injected failure\"}", "application/json");
        return;
    case UploadFault::NotJson:
        res.set_content("<html>busy</html>", "text/html");
        return;
    case UploadFault::Drop:
        dropConnection(req);
        return;
    case UploadFault::Stall:
        server_.pause(-1);
        res.status = 503;
        res.set_content("stalled", "text/plain");
        return;
    case UploadFault::None:
    case UploadFault::DropAfterStore:
    case UploadFault::Scripted:
        break;
    }

    std::string message;
    int code = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        code = handle(req, requests_[slot], &message);
        requests_[slot].code = code;
    }
    if (fault == UploadFault::DropAfterStore) {
        dropConnection(req);
        return;
    }
    if (fault == UploadFault::Scripted) {
        res.status = rule.status;
        res.set_content(rule.body, "application/json");
        return;
    }
    std::string escaped;
    for (char c : message) {
        if (c == '"' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    res.set_content("{\"" + codeMember_ + "\":" + std::to_string(code) + ",\"errmsg\":\"" + escaped + "\"}",
                    "application/json");
}

} // namespace kxtest
