// The encrypted container: enciphered payload, header text, 256-byte trailer. A reader starts
// from the trailer at the end of the file; nothing marks the start.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <json/value.h>

namespace container {
constexpr int kTrailerSize = 256;
// Offsets of the three little-endian 32-bit fields inside the trailer; the rest is zero.
constexpr int kBusiTagOffset = 100;
constexpr int kVersionOffset = 150; // not 4-byte aligned: always read byte by byte
constexpr int kHeaderLengthOffset = 200;
// Readers refuse header lengths above this (40 MiB); no real header comes near it.
constexpr int64_t kMaxHeaderLength = 0x2800000;
// parseTrailer also bounds the business tag, which the service hands out in a small range.
constexpr int64_t kMaxBusiTag = 0x100000;
// Deepest nesting of arrays and objects a JSON text may have. Job documents and headers are
// flat; a header from a damaged or crafted file may nest a thousand levels, where jsoncpp's
// reader throws instead of failing and its recursive writer grows the stack.
constexpr int kMaxJsonDepth = 100;

// The library's one JSON parse: comments allowed. Never throws: false for a text that does not
// parse, that nests deeper than kMaxJsonDepth, or that makes the reader throw (out of memory
// included); `out` is then left as it was.
bool parseJson(const char *begin, const char *end, Json::Value &out);
} // namespace container

// Writes the trailer at the stream's position. Returns the bytes actually written: 256 unless
// the write failed, so that writers can tell a full disk from success.
int writeTrailer(FILE *out, int busiTag, int version, int headerLength);
// The same 256 bytes into memory.
void trailerBytes(uint8_t out[container::kTrailerSize], int busiTag, int version, int headerLength);

// Reads the trailer of a container file. Accepts a business tag above 0 and a header length
// from 0 to 40 MiB. busiTag and headerLength are 0 when the trailer is refused early.
bool readTrailerFile(const std::string &path, int &busiTag, int &version, int &headerLength);

// The same fields from a trailer held in memory whose last byte lies just before buf[end].
bool parseTrailer(const uint8_t *buf, int64_t end, int &busiTag, int &version, uint32_t &headerLength);

// The KX6 job document, which the container also stores (base64 text plus one NUL) as header.
class HeaderDocument {
public:
    // Parses a JSON object text (comments allowed) with container::parseJson; false for
    // anything else, the document then unchanged.
    bool parse(const std::string &text);
    bool parse(const char *begin, const char *end);

    bool hasMember(const std::string &name) const;
    // -1 when missing or not an integer.
    int64_t getInt64(const std::string &name) const;
    // Empty when missing or not a text.
    std::string getString(const std::string &name) const;
    void setInt64(const std::string &name, int64_t value);
    void setString(const std::string &name, const std::string &value);

    const Json::Value &value() const { return doc_; }
    // The document as the container stores it before base64: jsoncpp's styled form.
    std::string styledText() const;

    // Writes base64(styled text) and its NUL; returns the bytes written (the header length H
    // when all went out, fewer when the stream refused bytes).
    int64_t writeBase64(FILE *out) const;
    // The same header bytes in memory: base64(styled text) and its NUL.
    std::string base64Text() const;

    // Reads headerLength bytes that start `distance` bytes before the end of the file (for a
    // container: H + 256), base64-decodes them and parses the JSON into the document. A length
    // above container::kMaxHeaderLength or beyond the file is refused before any allocation.
    bool readFromFileTail(const std::string &path, int headerLength, int64_t distance);
    // The same on a memory image of the whole file.
    bool readFromBuffer(const uint8_t *image, int64_t length, int headerLength, int64_t distance);

private:
    bool decodeAndParse(const char *text, size_t length);

    Json::Value doc_{Json::objectValue};
};
