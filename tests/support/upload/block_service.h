#pragma once
// Stand-in object-storage upload service. One block per request in the field "file", with the
// query members uuid, part_md5, file_md5, upload_key, type ("kx6", "kx8", "image") and state.
// Blocks of one uuid arrive in order: "start" opens the upload, "up" continues it, "finished"
// ends it (alone it is a whole file in one block). Each block must match part_md5 and the
// joined file file_md5; no kx6 or kx8 block is empty (an empty file sends none). Replies
// {"errcode": 0, "errmsg": "ok"}, or a non-zero "errcode".

#include "upload_standin.h"

#include <optional>

namespace kxtest {

class BlockService : public UploadStandIn {
public:
    explicit BlockService(const TestPki *pki = nullptr) : UploadStandIn(pki, "errcode") {}
    ~BlockService() override { stop(); }

    std::string uploadUrl() const { return baseUrl() + "/oss/upload"; }

    struct Upload {
        std::string data; // empty with keepFiles(false)
        size_t size = 0;
        std::string md5; // of the joined file
        std::string uploadKey;
        std::string type;
    };
    // A finished upload by uuid.
    std::optional<Upload> upload(const std::string &uuid) const;
    // The states of the accepted blocks of a uuid, in order.
    std::vector<std::string> states(const std::string &uuid) const;

protected:
    int handle(const httplib::Request &req, UploadRequest &rec, std::string *message) override;
    std::unique_ptr<Md5Stream> continuedDigest(const UploadRequest &rec) override;

private:
    struct Open {
        std::string data;
        size_t size = 0;
        // Digest of the blocks so far, carried on over each block as it arrives, so that a
        // finished upload is not hashed again as a whole in one request.
        std::shared_ptr<Md5Stream> md5;
    };
    std::map<std::string, Open> open_;
    std::map<std::string, Upload> done_;
    std::map<std::string, std::vector<std::string>> states_;
};

} // namespace kxtest
