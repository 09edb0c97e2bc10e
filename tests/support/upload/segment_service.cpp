/*
 * Accepts uploads made of binary bodies sent per uuid as "start", "up" and "finished" requests.
 * Each body is a 4-byte magic, a big-endian group number and a run of records with 16-byte
 * headers. handle() checks the request, parses the body with parseBody(), then replays its records
 * into the parts of the body's group, tracking how many records and bytes each part has received.
 * Records are applied to a copy of the group, so a refused body changes nothing. The md5 of each
 * accepted body is remembered, so a resent body is answered ok without being applied again.
 * part(), partCount(), finished() and bodies() read the results under mutex_.
 */
#include "segment_service.h"

namespace kxtest {

namespace {

// Reads four bytes at `at` as a big-endian value; callers check beforehand that four bytes remain.
uint32_t be32(const std::string &data, size_t at)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data.data() + at);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

} // namespace

bool SegmentService::parseBody(const std::string &data, Body *body, std::vector<std::string> *payloads,
                               std::string *why)
{
    if (data.size() < 8) {
        *why = "body shorter than its header";
        return false;
    }
    body->magic = data.substr(0, 4);
    if (body->magic != "KXSP" && body->magic != "IMAG") {
        *why = "unknown magic";
        return false;
    }
    body->group = be32(data, 4);
    // bytes is the whole body size, header included.
    body->bytes = data.size();
    size_t at = 8;
    while (at < data.size()) {
        // Each record header is four big-endian words: tag, the part's full size, the length of
        // this record's payload, and a per-part counter.
        if (data.size() - at < 16) {
            *why = "truncated record header";
            return false;
        }
        Record r;
        r.tag = be32(data, at);
        r.size = be32(data, at + 4);
        r.length = be32(data, at + 8);
        r.counter = be32(data, at + 12);
        at += 16;
        // The payload length is checked against what remains, so a record never reads past the
        // body; an empty payload is allowed.
        if (data.size() - at < r.length) {
            *why = "record longer than the body";
            return false;
        }
        body->records.push_back(r);
        payloads->push_back(data.substr(at, r.length));
        at += r.length;
    }
    return true;
}

std::optional<std::string> SegmentService::part(const std::string &uuid, int group, int index) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto u = uploads_.find(uuid);
    if (u == uploads_.end())
        return std::nullopt;
    auto g = u->second.groups.find(group);
    if (g == u->second.groups.end())
        return std::nullopt;
    auto p = g->second.find(index);
    if (p == g->second.end())
        return std::nullopt;
    return p->second.data;
}

size_t SegmentService::partCount(const std::string &uuid, int group) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto u = uploads_.find(uuid);
    if (u == uploads_.end())
        return 0;
    auto g = u->second.groups.find(group);
    // Counts every part the group has, including parts that are still incomplete.
    return g == u->second.groups.end() ? 0 : g->second.size();
}

bool SegmentService::finished(const std::string &uuid) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto u = uploads_.find(uuid);
    return u != uploads_.end() && u->second.finished;
}

std::vector<SegmentService::Body> SegmentService::bodies(const std::string &uuid) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto u = uploads_.find(uuid);
    return u == uploads_.end() ? std::vector<Body>() : u->second.bodies;
}

int SegmentService::handle(const httplib::Request &, UploadRequest &rec, std::string *message)
{
    const std::string uuid = rec.param("uuid");
    const std::string state = rec.param("state");
    auto fail = [&](int code, const std::string &text) {
        problem("request " + std::to_string(rec.number) + " (" + uuid + ", " + state + "): " + text);
        *message = text;
        return code;
    };
    if (rec.fileField != "file")
        return fail(3001, "no file field");
    if (uuid.empty())
        return fail(3002, "no uuid");
    // version must equal the one value this service accepts.
    if (rec.param("version") != "20240802")
        return fail(3003, "unknown version");
    if (rec.param("md5") != rec.fileMd5)
        return fail(3004, "md5 does not match the body");
    if (state != "start" && state != "up" && state != "finished")
        return fail(3005, "unknown state");

    Body body;
    body.state = state;
    std::vector<std::string> payloads;
    std::string why;
    if (!parseBody(rec.fileData, &body, &payloads, &why))
        return fail(3006, why);

    Upload &upload = uploads_[uuid];
    // A body the service already took, sent again because its answer was lost.
    if (upload.accepted.count(rec.param("md5"))) {
        *message = "ok";
        return 0;
    }
    if (upload.finished)
        return fail(3007, "body after finished");
    // start is accepted only as the first body of a uuid.
    if (state == "start" && !upload.bodies.empty())
        return fail(3008, "start after the first body");

    // Applied to a copy, so that a refused body leaves nothing behind.
    auto parts = upload.groups[static_cast<int>(body.group)];
    // imageCursor holds, per group, the index of the image part being filled, or -1 before the
    // first one.
    int cursor = upload.imageCursor.count(body.group) ? upload.imageCursor[body.group] : -1;
    const bool image = body.magic == "IMAG";
    for (size_t i = 0; i < body.records.size(); ++i) {
        const Record &r = body.records[i];
        int index = 0;
        if (image) {
            if (r.tag != 0)
                return fail(3009, "image record with a tag");
            const bool current = cursor >= 0 && parts.count(cursor);
            // A record with counter 0 opens a new image part unless the current part has no
            // records yet; any other counter continues the current part. Example: starting from
            // -1, counters 0, 1, 0 give indexes 0, 0, 1.
            if (r.counter == 0 && (!current || parts[cursor].records > 0))
                index = ++cursor;
            else
                index = cursor;
        } else {
            // Tag 10000 maps to index 0 and any other tag t maps to t + 1, so tag 0 becomes index
            // 1.
            index = r.tag == 10000 ? 0 : static_cast<int>(r.tag) + 1;
        }
        Part &p = parts[index];
        // A record whose counter is below the count so far was taken before and is skipped. The
        // next counter must equal that count: a part with 2 records takes counter 2, and counter 3
        // is refused.
        if (r.counter < p.records)
            continue; // sent before
        if (r.counter > p.records)
            return fail(3010, "record counter skips ahead");
        if (p.records > 0 && p.size != r.size)
            return fail(3011, "part size changed");
        // The payload must fit within the declared size, which the first record of the part fixes.
        if (p.data.size() + r.length > r.size)
            return fail(3012, "part longer than its size");
        p.size = r.size;
        p.records += 1;
        p.data += payloads[i];
    }
    // Only now does the updated copy replace the stored group.
    upload.groups[static_cast<int>(body.group)] = parts;
    upload.imageCursor[body.group] = cursor;
    upload.bodies.push_back(body);
    upload.accepted.insert(rec.param("md5"));
    // finished requires every part of every group to hold exactly its declared size.
    if (state == "finished") {
        for (const auto &g : upload.groups)
            for (const auto &p : g.second)
                if (p.second.data.size() != p.second.size)
                    return fail(3013, "finished with an incomplete part");
        upload.finished = true;
    }
    *message = "ok";
    return 0;
}

} // namespace kxtest
