/*
 * Reads and writes the parts of the container around the enciphered payload: the 256-byte trailer
 * with its three little-endian fields, and the header, a JSON object held in HeaderDocument and
 * stored as base64 of its styled text. Writers take base64Text or writeBase64 and then the
 * trailer, whose length field gives the header's size. Readers go the other way: they take the
 * trailer from the last 256 bytes (readTrailerFile or parseTrailer), then read the header that
 * ends just before it, decode it and parse it. Every parse goes through container::parseJson, so
 * depth and exceptions are bounded in one place.
 */
#include "encrypt/container.h"

#include "kxjson/boundedjson.h"
#include "encrypt/kxutil.h"

#include <cstring>
#include <vector>

#include <json/writer.h>

namespace {

// Stores the two's-complement bits lowest byte first, whatever the host's byte order: 0x01020304
// becomes 04 03 02 01 and -1 becomes FF FF FF FF.
void putLe32(uint8_t *p, int32_t v)
{
    const uint32_t u = uint32_t(v);
    p[0] = uint8_t(u);
    p[1] = uint8_t(u >> 8);
    p[2] = uint8_t(u >> 16);
    p[3] = uint8_t(u >> 24);
}

// Inverse of putLe32, built byte by byte so the unaligned offset 150 needs no aligned load; FF FF
// FF FF reads back as -1.
int32_t getLe32(const uint8_t *p)
{
    return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}

// Leaves the stream at its end, so callers must seek again before reading; -1 when the seek fails.
int64_t fileSize(FILE *f)
{
    if (fseeko(f, 0, SEEK_END) != 0)
        return -1;
    return ftello(f);
}

} // namespace

namespace container {

bool parseJson(const char *begin, const char *end, Json::Value &out)
{
    // A header read from a file must not end the process; the bounded parse never throws.
    return kxjson::parseBounded(begin, end, kMaxJsonDepth, out);
}

} // namespace container

void trailerBytes(uint8_t t[container::kTrailerSize], int busiTag, int version, int headerLength)
{
    // Without this, the 244 bytes outside the three fields would carry whatever the caller's
    // buffer held.
    std::memset(t, 0, container::kTrailerSize);
    putLe32(t + container::kBusiTagOffset, busiTag);
    putLe32(t + container::kVersionOffset, version);
    putLe32(t + container::kHeaderLengthOffset, headerLength);
}

int writeTrailer(FILE *out, int busiTag, int version, int headerLength)
{
    uint8_t t[container::kTrailerSize];
    trailerBytes(t, busiTag, version, headerLength);
    // fwrite's count is passed on unchanged: 256 on success, less when the stream refused bytes.
    return int(std::fwrite(t, 1, sizeof t, out));
}

bool readTrailerFile(const std::string &path, int &busiTag, int &version, int &headerLength)
{
    // Cleared first so the early refusals (cannot open, too short, unreadable) report 0 for both;
    // version keeps the caller's value in those cases.
    busiTag = 0;
    headerLength = 0;
    FILE *f = openUtf8File(path, "rb");
    if (!f) {
        std::fprintf(stderr, "error: open file failed: %s\n", path.c_str());
        return false;
    }
    uint8_t t[container::kTrailerSize];
    const int64_t size = fileSize(f);
    // The chain stops at the first failure: a file shorter than 256 bytes, or a failed fileSize of
    // -1, is never seeked, and fread runs only after the seek to size - 256 succeeded.
    const bool read = size >= container::kTrailerSize && fseeko(f, size - container::kTrailerSize, SEEK_SET) == 0
                      && std::fread(t, 1, sizeof t, f) == sizeof t;
    // Closed before the fields are checked, so no return path leaves the stream open.
    std::fclose(f);
    if (!read)
        return false;
    busiTag = getLe32(t + container::kBusiTagOffset);
    version = getLe32(t + container::kVersionOffset);
    headerLength = getLe32(t + container::kHeaderLengthOffset);
    // The fields are filled in even when false comes back, so a refused trailer's values stay
    // visible; a length field of 0x02800001 is one above the bound and refused.
    return busiTag > 0 && headerLength >= 0 && headerLength <= container::kMaxHeaderLength;
}

bool parseTrailer(const uint8_t *buf, int64_t end, int &busiTag, int &version, uint32_t &headerLength)
{
    if (!buf || end < container::kTrailerSize)
        return false;
    // The trailer spans buf[end - 256] to buf[end - 1]; end is the count of valid bytes, not the
    // buffer's capacity.
    const uint8_t *t = buf + end - container::kTrailerSize;
    busiTag = getLe32(t + container::kBusiTagOffset);
    version = getLe32(t + container::kVersionOffset);
    // A negative stored length becomes a value above 2^31 here (-1 gives 4294967295), so the
    // single upper-bound test refuses it too.
    headerLength = uint32_t(getLe32(t + container::kHeaderLengthOffset));
    // Unlike readTrailerFile, the tag is bounded above as well: 2018 passes, 0x100001 does not.
    return busiTag >= 1 && busiTag <= container::kMaxBusiTag && headerLength <= container::kMaxHeaderLength;
}

bool HeaderDocument::parse(const std::string &text)
{
    return parse(text.data(), text.data() + text.size());
}

bool HeaderDocument::parse(const char *begin, const char *end)
{
    Json::Value v;
    // Member access needs an object; an array or a bare value is as unusable as bad JSON.
    if (!container::parseJson(begin, end, v) || !v.isObject())
        return false;
    // Parsing into a local and moving only on success keeps the old document when the text is
    // refused.
    doc_ = std::move(v);
    return true;
}

bool HeaderDocument::hasMember(const std::string &name) const
{
    return doc_.isObject() && doc_.isMember(name);
}

int64_t HeaderDocument::getInt64(const std::string &name) const
{
    // -1 also means missing, so a stored -1 cannot be told from an absent member by this call
    // alone.
    if (!hasMember(name))
        return -1;
    const Json::Value &v = doc_[name];
    // isInt64 also holds for a real with an integral value; a text or an object is not a number
    // and must not reach asInt64, which throws on them.
    return (v.isInt64() || v.isUInt64()) ? v.asInt64() : -1;
}

std::string HeaderDocument::getString(const std::string &name) const
{
    if (!hasMember(name))
        return std::string();
    const Json::Value &v = doc_[name];
    // A member holding a number or null gives an empty text, just like a missing one.
    return v.isString() ? v.asString() : std::string();
}

void HeaderDocument::setInt64(const std::string &name, int64_t value)
{
    // Replaces any earlier value of the member, whatever its type.
    doc_[name] = Json::Value(Json::Int64(value));
}

void HeaderDocument::setString(const std::string &name, const std::string &value)
{
    doc_[name] = Json::Value(value);
}

std::string HeaderDocument::styledText() const
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // Readers of the container expect exactly this writer's layout (three-space indent,
    // members in name order, final newline).
    Json::StyledWriter writer;
    return writer.write(doc_);
#pragma GCC diagnostic pop
}

std::string HeaderDocument::base64Text() const
{
    const std::string text = styledText();
    std::string encoded(base64EncodedSize(text.size()), '\0'); // the NUL belongs to the header
    base64Encode(&encoded[0], encoded.size(), reinterpret_cast<const uint8_t *>(text.data()), text.size());
    return encoded;
}

int64_t HeaderDocument::writeBase64(FILE *out) const
{
    const std::string encoded = base64Text();
    const size_t total = encoded.size();
    size_t written = 0;
    // fwrite may take fewer bytes than asked; the loop retries the rest and stops at the first
    // call that takes none, so a full disk returns less than base64Text().size().
    while (written < total) {
        const size_t n = std::fwrite(encoded.data() + written, 1, total - written, out);
        if (n == 0)
            break;
        written += n;
    }
    return int64_t(written);
}

bool HeaderDocument::decodeAndParse(const char *text, size_t length)
{
    // Four base64 characters decode to at most three bytes, so this bounds the output: 13 header
    // bytes get a 9-byte buffer.
    std::vector<uint8_t> decoded(3 * length / 4);
    const int64_t n = base64Decode(decoded.data(), decoded.size(), text, length);
    if (n < 0)
        return false;
    const char *begin = reinterpret_cast<const char *>(decoded.data());
    // Only the n bytes the decoder produced reach the JSON reader; a negative n was refused above.
    return parse(begin, begin + n);
}

bool HeaderDocument::readFromFileTail(const std::string &path, int headerLength, int64_t distance)
{
    // A distance below headerLength would put the header's end past the end of the file.
    if (headerLength < 0 || headerLength > container::kMaxHeaderLength || distance < headerLength)
        return false;
    FILE *f = openUtf8File(path, "rb");
    if (!f)
        return false;
    // The length comes from the file itself: only once the file is known to hold that many
    // bytes is the buffer made, so a damaged trailer cannot ask for gigabytes.
    const int64_t size = fileSize(f);
    // Example: a 1000-byte header at distance 1256 in a 5000-byte file seeks to 3744 and reads
    // bytes 3744 to 4743, just before the trailer.
    bool read = size >= distance && fseeko(f, size - distance, SEEK_SET) == 0;
    std::vector<char> text;
    if (read) {
        // One zeroed byte more than is read, so the text ends in a NUL even when the stored header
        // lacks one.
        text.assign(size_t(headerLength) + 1, '\0');
        read = std::fread(text.data(), 1, size_t(headerLength), f) == size_t(headerLength);
    }
    std::fclose(f);
    return read && decodeAndParse(text.data(), size_t(headerLength));
}

bool HeaderDocument::readFromBuffer(const uint8_t *image, int64_t length, int headerLength, int64_t distance)
{
    if (!image || headerLength < 0 || headerLength > container::kMaxHeaderLength || distance < headerLength
        || length < distance)
        return false;
    // Same position as in readFromFileTail; length >= distance >= headerLength keeps every header
    // byte inside the image.
    const char *text = reinterpret_cast<const char *>(image + (length - distance));
    return decodeAndParse(text, size_t(headerLength));
}
