#pragma once
// Stand-in segment upload service. One packed body per request in the field "file", with the
// query members uuid, md5 (of the body), target, fid, state and version "20240802". The body
// is parsed (magic "KXSP" or "IMAG", group, records of tag, size, n, counter and n bytes, all
// big-endian 32-bit) and the part files are rebuilt per uuid, group and part index. A record
// whose counter was seen before is a re-sent one and skipped, so a body sent twice does no
// harm (a body identical to an accepted one is answered "ok" and ignored); a skipped counter
// is an error. "start" may only open an upload, nothing may follow
// "finished", and at "finished" every part must be complete.

#include "upload_standin.h"

#include <cstdint>
#include <optional>
#include <set>

namespace kxtest {

class SegmentService : public UploadStandIn {
public:
    explicit SegmentService(const TestPki *pki = nullptr) : UploadStandIn(pki, "errcode") {}
    ~SegmentService() override { stop(); }

    std::string uploadUrl() const { return baseUrl() + "/segment/upload"; }

    struct Record {
        uint32_t tag = 0;
        uint32_t size = 0;
        uint32_t length = 0;
        uint32_t counter = 0;
    };
    struct Body {
        std::string magic;
        uint32_t group = 0;
        std::string state;
        size_t bytes = 0;
        std::vector<Record> records;
    };
    // Parses a packed body; false (with the reason) when it is malformed.
    static bool parseBody(const std::string &data, Body *body, std::vector<std::string> *payloads, std::string *why);

    // A rebuilt part; nullopt when nothing of it arrived.
    std::optional<std::string> part(const std::string &uuid, int group, int index) const;
    size_t partCount(const std::string &uuid, int group) const;
    bool finished(const std::string &uuid) const;
    // Accepted bodies of a uuid, in order.
    std::vector<Body> bodies(const std::string &uuid) const;

protected:
    int handle(const httplib::Request &req, UploadRequest &rec, std::string *message) override;

private:
    struct Part {
        uint32_t size = 0;
        uint32_t records = 0;
        std::string data;
    };
    struct Upload {
        std::map<int, std::map<int, Part>> groups;
        std::map<int, int> imageCursor; // image mode: index of the part being filled
        std::vector<Body> bodies;
        std::set<std::string> accepted; // md5 of every accepted body
        bool finished = false;
    };
    std::map<std::string, Upload> uploads_;
};

} // namespace kxtest
