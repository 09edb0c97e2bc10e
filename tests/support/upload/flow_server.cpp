/*
 * Receives files posted in the field "file1", either whole or as numbered parts whose form name
 * matches partName(). It keeps the files in files_ and their sizes and digests in digests_, keyed
 * by the file name or the part prefix, while splits_ tracks the progress of each prefix. When
 * keepsFiles() is true, each part's bytes are held in Split::parts, and the parts are joined and
 * hashed once all count parts are present, in any arrival order. Otherwise the bytes are not
 * stored and only a running digest is carried, which forces parts to come in order. serve()
 * answers download paths under /upload/ from files_.
 */
#include "flow_server.h"

#include <regex>

namespace kxtest {

std::optional<std::string> FlowServer::file(const std::string &name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = files_.find(name);
    if (it == files_.end())
        return std::nullopt;
    return it->second;
}

std::optional<FlowServer::Digest> FlowServer::fileDigest(const std::string &name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = digests_.find(name);
    if (it == digests_.end())
        return std::nullopt;
    return it->second;
}

size_t FlowServer::partsReceived(const std::string &prefix) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = splits_.find(prefix);
    // Counts the distinct part numbers held in Split::parts. That map is only filled when
    // keepsFiles() is on, so otherwise this is 0 for every prefix.
    return it == splits_.end() ? 0 : it->second.parts.size();
}

bool FlowServer::serve(const std::string &path, std::string *body) const
{
    static const std::string prefix = "/upload/";
    if (path.compare(0, prefix.size(), prefix) != 0)
        return false;
    // The rest of the path is looked up as the stored name or prefix, so "/upload/a.bin" serves
    // files_["a.bin"].
    const auto it = files_.find(path.substr(prefix.size()));
    if (it == files_.end())
        return false;
    *body = it->second;
    return true;
}

namespace {

const std::regex &partName()
{
    // Captures the prefix, the part count and the part number: "movie.3-2_part" gives "movie", 3
    // and 2. The regex is built once as a function-local static and shared by both callers.
    static const std::regex name(R"(^(.+)\.(\d+)-(\d+)_part$)");
    return name;
}

} // namespace

std::unique_ptr<Md5Stream> FlowServer::continuedDigest(const UploadRequest &rec)
{
    std::smatch m;
    // No running digest is offered when whole parts are kept, for a whole file, or for any part
    // but the next one expected. In digest mode, handle() then refuses such a part as out of
    // order, unless it is a resend that was already taken.
    if (keepsFiles() || !std::regex_match(rec.fileName, m, partName()))
        return nullptr;
    auto it = splits_.find(m[1]);
    const long digested = it == splits_.end() ? 0 : it->second.digested;
    // Example: after parts 1 and 2, digested is 2, so only part 3 gets a digest.
    if (std::stol(m[3]) != digested + 1)
        return nullptr;
    // The first part starts a fresh digest; later parts continue from a copy of the stored one.
    if (it == splits_.end() || !it->second.md5)
        return std::make_unique<Md5Stream>();
    return it->second.md5->copy();
}

int FlowServer::handle(const httplib::Request &, UploadRequest &rec, std::string *message)
{
    if (rec.fileField != "file1") {
        problem("request " + std::to_string(rec.number) + " has no file1");
        *message = "no file1";
        return 1001;
    }
    auto md5 = rec.fields.find("file1_md5");
    // file1_md5 is optional; when it is sent, it must match the digest of this request's bytes
    // only.
    if (md5 != rec.fields.end() && md5->second != rec.fileMd5) {
        problem("request " + std::to_string(rec.number) + ": file1_md5 does not match");
        *message = "md5 mismatch";
        return 1002;
    }
    std::smatch m;
    if (!std::regex_match(rec.fileName, m, partName())) {
        digests_[rec.fileName] = Digest{rec.fileSize, rec.fileMd5};
        files_[rec.fileName] = std::move(rec.fileData);
        *message = "ok";
        return 0;
    }
    const std::string prefix = m[1];
    const long count = std::stol(m[2]);
    const long number = std::stol(m[3]);
    // operator[] creates the Split on the first part of a prefix, with count 0 meaning that no
    // count has been seen yet.
    Split &split = splits_[prefix];
    if (split.count != 0 && split.count != count) {
        problem(prefix + ": part count changed");
        *message = "part count changed";
        return 1003;
    }
    if (number < 1 || number > count) {
        problem(prefix + ": part number out of range");
        *message = "bad part number";
        return 1004;
    }
    // Every part but the last must be exactly kPartSize, and the last may be any size. For
    // example, a 5 MiB file goes as parts 1, 2 and 3 of 3, of 2, 2 and 1 MiB.
    if (number < count && rec.fileSize != kPartSize) {
        problem(prefix + ": part " + std::to_string(number) + " is not 2 MiB");
        *message = "bad part size";
        return 1005;
    }
    split.count = count;
    if (!keepsFiles()) {
        // A resend of a part that was already digested is answered ok without being fed again, so
        // a duplicate does not enter the digest twice.
        if (number <= split.digested) {
            // Sent again after a lost reply: already taken.
            *message = "ok";
            return 0;
        }
        if (!rec.continued) {
            problem(prefix + ": part " + std::to_string(number) + " came before its turn");
            *message = "part out of order";
            return 1006;
        }
        split.md5 = rec.continued;
        split.size += rec.fileSize;
        split.digested = number;
        // Once the last part lands, the joined file's size and digest become available. hex() is
        // taken on a copy, leaving split.md5 as stored.
        if (split.digested == count)
            digests_[prefix] = Digest{split.size, split.md5->copy()->hex()};
        *message = "ok";
        return 0;
    }
    // A repeated part number overwrites the earlier bytes. parts.size() therefore counts distinct
    // numbers, all within 1..count, and the join waits until every one of them is present.
    split.parts[number] = std::move(rec.fileData);
    if (static_cast<long>(split.parts.size()) == count) {
        size_t size = 0;
        for (const auto &p : split.parts)
            size += p.second.size();
        std::string whole;
        whole.reserve(size);
        // std::map iterates in part-number order, so the join is in order however the parts
        // arrived.
        for (const auto &p : split.parts)
            whole += p.second;
        digests_[prefix] = Digest{whole.size(), md5Hex(whole)};
        files_[prefix] = std::move(whole);
    }
    *message = "ok";
    return 0;
}

} // namespace kxtest
