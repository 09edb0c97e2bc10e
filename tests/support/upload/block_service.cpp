/*
 * Checks and records uploads that arrive as a sequence of blocks keyed by uuid. handle() checks
 * each request's fields and the digest of its block. A "start" block opens an entry in open_, "up"
 * blocks append data and size to it, and a "finished" block either closes that entry or, when none
 * is open, is taken as a whole file on its own. Finished uploads move to done_, and states_ logs
 * the accepted states of each uuid; upload() and states() read both back under mutex_.
 */
#include "block_service.h"

namespace kxtest {

std::optional<BlockService::Upload> BlockService::upload(const std::string &uuid) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = done_.find(uuid);
    if (it == done_.end())
        return std::nullopt;
    // Returns a copy of the stored Upload, so the caller's value does not change when later
    // requests arrive.
    return it->second;
}

std::vector<std::string> BlockService::states(const std::string &uuid) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = states_.find(uuid);
    // An unknown uuid gives an empty list rather than an error.
    return it == states_.end() ? std::vector<std::string>() : it->second;
}

std::unique_ptr<Md5Stream> BlockService::continuedDigest(const UploadRequest &rec)
{
    // A block that opens an upload, or one without an open upload, starts a digest of its own.
    auto open = open_.find(rec.param("uuid"));
    // A "start" block gets a fresh digest even when an earlier upload of the same uuid is still
    // open. Any other state with an open upload gets a copy of that upload's digest, not the
    // stored stream itself.
    if (rec.param("state") == "start" || open == open_.end())
        return std::make_unique<Md5Stream>();
    return open->second.md5->copy();
}

int BlockService::handle(const httplib::Request &, UploadRequest &rec, std::string *message)
{
    const std::string uuid = rec.param("uuid");
    const std::string state = rec.param("state");
    const std::string type = rec.param("type");
    // Reports the refusal through problem(), tagged with the request number, uuid and state, puts
    // the text in the reply message and returns the error code.
    auto fail = [&](int code, const std::string &text) {
        problem("request " + std::to_string(rec.number) + " (" + uuid + ", " + state + "): " + text);
        *message = text;
        return code;
    };
    if (rec.fileField != "file")
        return fail(2001, "no file field");
    if (uuid.empty())
        return fail(2002, "no uuid");
    if (type != "kx6" && type != "kx8" && type != "image")
        return fail(2003, "unknown type");
    // part_md5 is checked against the digest of this one block only, not the joined file.
    if (rec.param("part_md5") != rec.fileMd5)
        return fail(2004, "part_md5 does not match the block");
    if (type == "image" && state != "finished")
        return fail(2005, "an image is sent in one finished request");
    // An empty file has no block: nothing of it is sent at all.
    if (type != "image" && rec.fileSize == 0)
        return fail(2009, "empty block");

    auto open = open_.find(uuid);
    // A start replaces any open upload of the same uuid and restarts its state log, so the earlier
    // blocks are discarded.
    if (state == "start") {
        Open started;
        started.md5 = rec.continued;
        started.size = rec.fileSize;
        started.data = std::move(rec.fileData);
        open_[uuid] = std::move(started);
        states_[uuid] = {state};
        *message = "ok";
        return 0;
    }
    if (state == "up") {
        if (open == open_.end())
            return fail(2006, "up without start");
        // handle() treats rec.continued as the digest through this block and keeps it as the
        // running one; the finished branch reads its hex() as the joined file's md5.
        open->second.md5 = rec.continued;
        open->second.size += rec.fileSize;
        open->second.data += rec.fileData;
        states_[uuid].push_back(state);
        *message = "ok";
        return 0;
    }
    if (state != "finished")
        return fail(2007, "unknown state");
    Upload whole;
    // With no open upload the finished block is the whole file, so its own digest is the file's.
    // For example, a 10-byte kx8 file sent as one finished request stores size 10 and an md5 equal
    // to its part_md5.
    if (open == open_.end()) {
        whole.md5 = rec.fileMd5;
        whole.size = rec.fileSize;
        whole.data = std::move(rec.fileData);
        states_[uuid] = {state};
    } else {
        whole.md5 = rec.continued->hex();
        whole.size = open->second.size + rec.fileSize;
        whole.data = std::move(open->second.data);
        whole.data += rec.fileData;
        states_[uuid].push_back(state);
    }
    // The open entry is dropped before the file_md5 check. After a mismatch, a later "finished"
    // for the same uuid is therefore taken as a whole file on its own.
    if (open != open_.end())
        open_.erase(open);
    if (rec.param("file_md5") != whole.md5)
        return fail(2008, "file_md5 does not match the joined file");
    whole.uploadKey = rec.param("upload_key");
    whole.type = type;
    done_[uuid] = std::move(whole);
    *message = "ok";
    return 0;
}

} // namespace kxtest
