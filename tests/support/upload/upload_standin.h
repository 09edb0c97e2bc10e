#pragma once
// Common ground of the stand-in upload servers: a loopback server (plain or HTTPS) that
// records every POST, can fail a chosen request (by number, or the next ones) in several ways,
// and answers the rest with the service's JSON reply {<code member>: n, "errmsg": text}.
// Subclasses check and store what arrives; any check that fails is kept in problems().
// Form bodies are read as a stream and each file's MD5 is taken while it arrives, outside the
// server's lock, so that the stand-in is not what limits a client measured against it; the
// request log keeps the size and digest of each file, not the file itself. A raw PUT of any
// path is also taken (the benchmarks' whole-file anchor) and kept by size and digest. A GET
// is answered with what the server chooses to serve (see serve()), else 404.
// With keepFiles(false) the servers keep no file bytes at all, only sizes and digests, and
// still make every check: benchmarks send several GiB through them, and storing it is what
// would be measured otherwise.

#include "loopback_server.h"

#include <openssl/types.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kxtest {

enum class UploadFault {
    None,
    Status500,      // status 500, body not JSON; nothing stored
    Status500Json,  // status 500 with the code member 0; nothing stored
    ServiceError,   // status 200, code member 9999; nothing stored
    NotJson,        // status 200, body not JSON; nothing stored
    Drop,           // connection cut before anything is stored
    DropAfterStore, // stored as usual, then the connection is cut
    Stall,          // no answer until releaseStalled() or stop(); nothing stored
    Scripted,       // stored as usual, then answered with a status and body of the test's
};

std::string md5Hex(const std::string &data);

// MD5 taken piece by piece; hex() ends it (lower-case hex).
class Md5Stream {
public:
    Md5Stream();
    ~Md5Stream();
    Md5Stream(const Md5Stream &) = delete;
    Md5Stream &operator=(const Md5Stream &) = delete;
    void add(const char *data, size_t n);
    void add(const std::string &data) { add(data.data(), data.size()); }
    // A stream that goes on from where this one is; this one is left as it is.
    std::unique_ptr<Md5Stream> copy() const;
    std::string hex();

private:
    EVP_MD_CTX *ctx_;
};

struct UploadRequest {
    int number = 0; // 1-based arrival number
    std::string path;
    std::multimap<std::string, std::string> query;
    std::map<std::string, std::string> fields; // text fields of the form
    std::string fileField;                     // name of the (first) file field
    std::string fileName;                      // its form file name
    std::string fileData;                      // handed to handle(); requests() keeps it empty
                                               // (always empty with keepFiles(false))
    size_t fileSize = 0;
    std::string fileMd5; // lower-case hex, taken while the file arrived
    UploadFault fault = UploadFault::None;
    int code = 0; // the code member answered (-1 for faults)
    // The digest that the server chose to carry on over the file (see continuedDigest), fed
    // with the file's bytes; handed to handle(), not kept in the log.
    std::shared_ptr<Md5Stream> continued;

    std::string param(const std::string &name) const
    {
        auto it = query.find(name);
        return it == query.end() ? std::string() : it->second;
    }
};

// A raw body PUT to the stand-in: its path, size and MD5 (lower-case hex).
struct RawUpload {
    std::string path;
    size_t size = 0;
    std::string md5;
};

class UploadStandIn {
public:
    UploadStandIn(const TestPki *pki, std::string codeMember);
    virtual ~UploadStandIn();
    UploadStandIn(const UploadStandIn &) = delete;
    UploadStandIn &operator=(const UploadStandIn &) = delete;

    // Returns once the server accepts, so that a stop() right after start() cannot come
    // before the listening loop has begun (it would then never end).
    bool start(std::string *error = nullptr);
    void stop() { server_.stop(); }
    int port() const { return server_.port(); }
    std::string baseUrl() const { return server_.baseUrl(); }

    // number is the 1-based arrival number of a request to this server.
    void failRequest(int number, UploadFault fault);
    // The next `times` requests (after those with a number rule) fail this way.
    void failNext(UploadFault fault, int times = 1);
    // Request `number`, or the next `times` requests, are handled as usual but answered with
    // this status and body instead of the service's reply (UploadFault::Scripted).
    void answerRequest(int number, int status, const std::string &body);
    void answerNext(int status, const std::string &body, int times = 1);
    void releaseStalled() { server_.releasePauses(); }
    // false: files are kept by size and digest only (set before the first request). Not for
    // the segment service, which unpacks each body it takes.
    void keepFiles(bool keep) { keepFiles_ = keep; }
    bool keepsFiles() const { return keepFiles_; }

    std::vector<UploadRequest> requests() const;
    std::vector<RawUpload> rawUploads() const;
    size_t requestCount() const;
    // Waits until at least n requests arrived; false after 30 s (a hung test must end).
    bool waitForRequests(size_t n) const;
    // Checks of the server that failed, in order; empty when all went well.
    std::vector<std::string> problems() const;

protected:
    // Runs with mutex_ held for a request without a fault; rec holds the file (fileData) and may
    // give it up (move it away). Returns the code member of the
    // reply (0 accepted) and sets *message.
    virtual int handle(const httplib::Request &req, UploadRequest &rec, std::string *message) = 0;
    void problem(const std::string &text) { problems_.push_back(text); }
    // Runs with mutex_ held when a form's file begins (rec holds the path, query, file field
    // and file name):
    // a digest to carry on over the file's bytes as they arrive, given to handle() as
    // rec.continued; null for none.
    virtual std::unique_ptr<Md5Stream> continuedDigest(const UploadRequest &) { return nullptr; }
    // Runs with mutex_ held for a GET: the bytes served at this (decoded) path; false answers
    // 404. Serves nothing unless a server says otherwise.
    virtual bool serve(const std::string &, std::string *) const { return false; }

    mutable std::mutex mutex_;

private:
    void onPost(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader);
    void onPut(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader);

    LoopbackServer server_;
    std::string codeMember_;
    bool keepFiles_ = true;
    mutable std::condition_variable arrived_;
    struct Rule {
        UploadFault fault = UploadFault::None;
        int status = 200; // Scripted only
        std::string body; // Scripted only
    };
    std::map<int, Rule> numbered_;
    std::vector<Rule> queued_;
    std::vector<UploadRequest> requests_;
    std::vector<RawUpload> raw_;
    std::vector<std::string> problems_;
};

} // namespace kxtest
