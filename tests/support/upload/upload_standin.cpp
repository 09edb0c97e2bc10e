#include "upload_standin.h"

#include "form_reader.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <cstdio>
#include <thread>

namespace kxtest {

namespace {

const char kFormTypeHeader[] = "X-Standin-Form-Content-Type";

std::string hexOf(const unsigned char *digest, unsigned int len)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

} // namespace

Md5Stream::Md5Stream() : ctx_(EVP_MD_CTX_new())
{
    EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr);
}

Md5Stream::~Md5Stream()
{
    EVP_MD_CTX_free(ctx_);
}

void Md5Stream::add(const char *data, size_t n)
{
    EVP_DigestUpdate(ctx_, data, n);
}

std::unique_ptr<Md5Stream> Md5Stream::copy() const
{
    auto other = std::make_unique<Md5Stream>();
    EVP_MD_CTX_copy_ex(other->ctx_, ctx_);
    return other;
}

std::string Md5Stream::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, digest, &len);
    return hexOf(digest, len);
}

std::string md5Hex(const std::string &data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
    return hexOf(digest, len);
}

UploadStandIn::UploadStandIn(const TestPki *pki, std::string codeMember)
    : server_(pki), codeMember_(std::move(codeMember))
{
    server_.http().Post(R"(/.*)", [this](const httplib::Request &req, httplib::Response &res,
                                         const httplib::ContentReader &reader) { onPost(req, res, reader); });
    server_.http().Put(R"(/.*)", [this](const httplib::Request &req, httplib::Response &res,
                                        const httplib::ContentReader &reader) { onPut(req, res, reader); });
    // What a server hands out for download, as the real upload servers serve what they stored.
    server_.http().Get(R"(/.*)", [this](const httplib::Request &req, httplib::Response &res) {
        std::string body;
        bool found = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            found = serve(req.path, &body);
        }
        if (!found) {
            res.status = 404;
            return;
        }
        res.set_content(std::move(body), "application/octet-stream");
    });
    // The library parses a form body itself whenever the Content-Type names a form, moving
    // its buffer along as it goes; with that and the files kept in memory, the stand-in held
    // clients to some 30 MB/s. The form's Content-Type is set aside under a name of ours, so
    // the body reaches onPost raw and is parsed there as it arrives (see FormReader). The
    // request is the server's own object, handed over read-only.
    server_.http().set_pre_routing_handler([](const httplib::Request &req, httplib::Response &) {
        if (req.get_header_value("Content-Type").rfind("multipart/form-data", 0) == 0) {
            auto &headers = const_cast<httplib::Request &>(req).headers;
            const auto it = headers.find("Content-Type");
            headers.emplace(kFormTypeHeader, it->second);
            headers.erase(it);
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Benchmarks send whole files of several hundred MiB; the stand-in keeps no cap of its own.
    server_.http().set_payload_max_length(std::numeric_limits<size_t>::max());
    // Replies are small writes after a body: without this a delayed ACK can hold each one back.
    server_.http().set_tcp_nodelay(true);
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

std::vector<RawUpload> UploadStandIn::rawUploads() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return raw_;
}

std::vector<std::string> UploadStandIn::problems() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return problems_;
}

void UploadStandIn::onPut(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader)
{
    RawUpload raw;
    raw.path = req.path;
    Md5Stream md5;
    reader([&](const char *data, size_t n) {
        md5.add(data, n);
        raw.size += n;
        return true;
    });
    raw.md5 = md5.hex();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        raw_.push_back(raw);
    }
    res.set_content("{\"" + codeMember_ + "\":0,\"errmsg\":\"ok\"}", "application/json");
}

void UploadStandIn::onPost(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader)
{
    UploadRequest rec;
    rec.path = req.path;
    for (const auto &p : req.params)
        rec.query.emplace(p.first, p.second);
    const std::string formType = req.get_header_value(kFormTypeHeader);
    if (!formType.empty()) {
        // As the library's own form reading does: the first field with a file name is the
        // file, fields without one are text fields (a later one of a name wins), further
        // files are ignored. The body is parsed here as it arrives rather than by the
        // library (see the constructor).
        enum class Into { File, Field, Nothing } into = Into::Nothing;
        std::string field;
        std::unique_ptr<Md5Stream> md5;
        FormReader form(
            FormReader::boundaryOf(formType),
            [&](const std::string &name, const std::string &fileName) {
                if (!fileName.empty() && rec.fileField.empty()) {
                    into = Into::File;
                    rec.fileField = name;
                    rec.fileName = fileName;
                    md5 = std::make_unique<Md5Stream>();
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        rec.continued = continuedDigest(rec);
                    }
                    // The file is nearly the whole body: one allocation instead of a string
                    // that grows and copies itself a dozen times.
                    if (keepFiles_)
                        rec.fileData.reserve(static_cast<size_t>(std::min<uint64_t>(
                            std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10), uint64_t(1)
                                                                                                            << 32)));
                } else if (fileName.empty()) {
                    into = Into::Field;
                    field = name;
                    rec.fields[field].clear();
                } else {
                    into = Into::Nothing;
                }
            },
            [&](const char *data, size_t n) {
                if (into == Into::File) {
                    if (keepFiles_)
                        rec.fileData.append(data, n);
                    rec.fileSize += n;
                    md5->add(data, n);
                    if (rec.continued)
                        rec.continued->add(data, n);
                } else if (into == Into::Field) {
                    rec.fields[field].append(data, n);
                }
            });
        const bool read = reader([&](const char *data, size_t n) {
            form.feed(data, n);
            return true; // read to the end all the same, so the reply reaches the client
        });
        if (!read || !form.finish()) {
            // Nothing of a broken form is stored or counted as a request.
            {
                std::lock_guard<std::mutex> lock(mutex_);
                problems_.push_back("a form that cannot be read: "
                                    + (form.error().empty() ? std::string("the body ended early") : form.error()));
            }
            res.status = 400;
            res.set_content("bad form: " + form.error(), "text/plain");
            return;
        }
        rec.fileMd5 = md5 ? md5->hex() : md5Hex(std::string());
    } else {
        // Not a form: nothing of it is a file; read it to its end all the same.
        reader([](const char *, size_t) { return true; });
        rec.fileMd5 = md5Hex(std::string());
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
        // The log keeps what tests look at; the file itself only reaches handle().
        std::string data = std::move(rec.fileData);
        requests_.push_back(rec);
        requests_.back().continued.reset();
        rec.fileData = std::move(data);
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
        rec.code = requests_[slot].code;
        code = handle(req, rec, &message);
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
