#pragma once
// Stand-in flow server. Takes the multipart field "file1": a file whose form name reads
// "<prefix>.<count>-<number>_part" is part <number> (1-based) of <count> and is joined with
// its siblings once all have arrived; any other name is a whole file. When "file1_md5" is
// sent it must be the part's digest. Also takes covers (text field "path"). Replies
// {"errid": 0, "errmsg": "ok"}, or a non-zero "errid" when a check fails. Serves what it
// stored (with keepFiles) for download at downloadUrl(name), the address the client
// registers for a file it sent here ("<flow server>/upload/<name>").

#include "upload_standin.h"

#include <optional>

namespace kxtest {

class FlowServer : public UploadStandIn {
public:
    explicit FlowServer(const TestPki *pki = nullptr) : UploadStandIn(pki, "errid") {}
    ~FlowServer() override { stop(); }

    // "http://127.0.0.1:<port>/upload"
    std::string uploadUrl() const { return baseUrl() + "/upload"; }
    // "http://127.0.0.1:<port>/upload/<name>": where a stored file is downloaded.
    std::string downloadUrl(const std::string &name) const { return uploadUrl() + "/" + name; }
    // A whole file, or a file joined from all its parts, by name (or prefix).
    std::optional<std::string> file(const std::string &name) const;
    // Distinct part numbers received for a prefix.
    size_t partsReceived(const std::string &prefix) const;
    // The size and digest of a whole file or of a file joined from all its parts, also with
    // keepFiles(false); the digest of a joined file is that of its parts one after another.
    // With keepFiles(false) the parts of a file must come in order (a part before its turn
    // is refused), as the client sends them one after another.
    struct Digest {
        size_t size = 0;
        std::string md5;
    };
    std::optional<Digest> fileDigest(const std::string &name) const;

    static constexpr size_t kPartSize = 2097152; // every part but the last

protected:
    int handle(const httplib::Request &req, UploadRequest &rec, std::string *message) override;
    std::unique_ptr<Md5Stream> continuedDigest(const UploadRequest &rec) override;
    bool serve(const std::string &path, std::string *body) const override;

private:
    struct Split {
        long count = 0;
        std::map<long, std::string> parts;
        // With keepFiles(false) parts are taken in order only, digested as they arrive.
        std::shared_ptr<Md5Stream> md5;
        long digested = 0;
        size_t size = 0;
    };
    std::map<std::string, std::string> files_;
    std::map<std::string, Digest> digests_;
    std::map<std::string, Split> splits_;
};

} // namespace kxtest
