/*
 * Parses a multipart/form-data body incrementally. feed() appends each incoming piece to held_ and
 * runs a state machine from the preamble, through each boundary, the part's headers and its data,
 * to the epilogue. It calls onPart_ when a part's headers are parsed and onData_ with data bytes
 * as soon as they cannot be the start of a delimiter. at_ marks how much of held_ has been
 * consumed, and drop() advances it while trimming the buffer. Every error goes through fail(),
 * which moves to Failed and keeps the first reason. finish() must be called at the end of the body
 * to confirm that the closing boundary was seen.
 */
#include "form_reader.h"

#include <strings.h>

#include <cstring>

namespace kxtest {

namespace {

// Limit on one part's header block. The Headers state also gives up once this many bytes are held
// without the blank line that ends the headers.
constexpr size_t kMaxHeaderBytes = 16 * 1024;

std::string trimmed(const std::string &text)
{
    // Only spaces and tabs are trimmed, and an all-blank string becomes empty.
    size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos)
        return std::string();
    size_t e = text.find_last_not_of(" \t");
    return text.substr(b, e - b + 1);
}

// The parameters of a header value after its first ";" (name=value or name="value", with
// backslash escapes in quoted values), handed to `take` with the name in lower case.
template <typename Take>
bool readParameters(const std::string &value, size_t at, Take take)
{
    // Each pass reads one parameter: it skips separators, takes the name up to '=', then reads
    // either a quoted value up to its closing quote or a bare value up to the next ';'. A
    // parameter without '=' or an unclosed quote returns false. Quoting lets ';' appear in a
    // value, as in boundary="a b;c".
    while (at < value.size()) {
        while (at < value.size() && (value[at] == ';' || value[at] == ' ' || value[at] == '\t'))
            ++at;
        if (at >= value.size())
            break;
        size_t eq = value.find('=', at);
        if (eq == std::string::npos)
            return false;
        std::string name = trimmed(value.substr(at, eq - at));
        for (char &c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        at = eq + 1;
        while (at < value.size() && (value[at] == ' ' || value[at] == '\t'))
            ++at;
        std::string text;
        if (at < value.size() && value[at] == '"') {
            ++at;
            bool closed = false;
            while (at < value.size()) {
                char c = value[at++];
                // A backslash takes the next character literally, so \" puts a quote into the
                // value without closing it.
                if (c == '\\' && at < value.size()) {
                    text += value[at++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    text += c;
                }
            }
            if (!closed)
                return false;
        } else {
            // A bare value ends at the next ';' or at the end of the string, trimmed of blanks.
            size_t end = value.find(';', at);
            text = trimmed(value.substr(at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? value.size() : end;
        }
        take(name, text);
    }
    return true;
}

} // namespace

std::string FormReader::boundaryOf(const std::string &contentType)
{
    size_t semi = contentType.find(';');
    if (semi == std::string::npos)
        return std::string();
    std::string boundary;
    // The result of readParameters is ignored, so a boundary read before a malformed parameter is
    // still returned. When the parameter is repeated, the last one wins.
    readParameters(contentType, semi, [&](const std::string &name, const std::string &value) {
        if (name == "boundary")
            boundary = value;
    });
    return boundary;
}

FormReader::FormReader(const std::string &boundary, PartStart onPart, PartData onData)
    : delimiter_("\r\n--" + boundary), onPart_(std::move(onPart)), onData_(std::move(onData))
{
    // The first boundary may open the body without a line break before it.
    held_ = "\r\n";
    // An empty boundary, or one longer than 70 characters, fails at once. Every later feed() then
    // returns false, and finish() keeps this reason.
    if (boundary.empty() || boundary.size() > 70)
        fail("the form has no usable boundary");
}

bool FormReader::fail(const std::string &why)
{
    // Only the first reason is kept, so error() names the original failure rather than that of a
    // later call.
    if (state_ != State::Failed)
        error_ = why;
    state_ = State::Failed;
    held_.clear();
    at_ = 0;
    return false;
}

void FormReader::drop(size_t n)
{
    at_ += n;
    // Data leaves only a boundary's length behind, so moving the rest down stays cheap.
    if (at_ == held_.size()) {
        held_.clear();
        at_ = 0;
    } else if (at_ > 64 * 1024) {
        held_.erase(0, at_);
        at_ = 0;
    }
}

// Header lines other than Content-Disposition are skipped. A later Content-Disposition overrides
// the name and file name taken from an earlier one.
bool FormReader::parseHeaders(const std::string &block)
{
    std::string name, fileName;
    bool disposition = false;
    size_t at = 0;
    while (at < block.size()) {
        size_t end = block.find("\r\n", at);
        if (end == std::string::npos)
            end = block.size();
        const std::string line = block.substr(at, end - at);
        // at moves past the CRLF. The last line has none, so at then passes the block's end and
        // the loop stops.
        at = end + 2;
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            return fail("a form part has a header line without a colon");
        if (strcasecmp(trimmed(line.substr(0, colon)).c_str(), "content-disposition") != 0)
            continue;
        const std::string value = trimmed(line.substr(colon + 1));
        size_t semi = value.find(';');
        if (strcasecmp(trimmed(value.substr(0, semi)).c_str(), "form-data") != 0)
            return fail("a form part is not form-data");
        disposition = true;
        if (semi != std::string::npos
            && !readParameters(value, semi, [&](const std::string &key, const std::string &text) {
                   if (key == "name")
                       name = text;
                   else if (key == "filename")
                       fileName = text;
               }))
            return fail("a form part's Content-Disposition cannot be read");
    }
    // A part with no Content-Disposition, or with an empty name, is refused.
    if (!disposition || name.empty())
        return fail("a form part has no Content-Disposition name");
    onPart_(name, fileName);
    return true;
}

bool FormReader::feed(const char *data, size_t size)
{
    if (state_ == State::Failed)
        return false;
    if (state_ == State::Epilogue)
        return true;
    held_.append(data, size);
    // The loop moves between states while enough bytes are held, and returns true whenever it
    // needs more.
    for (;;) {
        const char *base = held_.data() + at_;
        const size_t avail = held_.size() - at_;
        switch (state_) {
        case State::Preamble:
        case State::Data: {
            // In Preamble the bytes before the delimiter are discarded; in Data they go to
            // onData_.
            const void *hit = memmem(base, avail, delimiter_.data(), delimiter_.size());
            if (!hit) {
                // All but what may be the start of a delimiter is part data (or preamble).
                const size_t safe = avail >= delimiter_.size() ? avail - delimiter_.size() + 1 : 0;
                if (state_ == State::Data && safe > 0)
                    onData_(base, safe);
                drop(safe);
                return true;
            }
            const size_t n = static_cast<size_t>(static_cast<const char *>(hit) - base);
            if (state_ == State::Data && n > 0)
                onData_(base, n);
            // Consuming the delimiter also consumes the CRLF that ends the preceding data, so part
            // data never carries that trailing CRLF.
            drop(n + delimiter_.size());
            state_ = State::AfterBoundary;
            break;
        }
        case State::AfterBoundary: {
            // "--" closes the form; otherwise optional blanks and a line break open a part.
            if (avail < 2)
                return true;
            // Anything after "--" is epilogue and is ignored, including any later feeds.
            if (base[0] == '-' && base[1] == '-') {
                state_ = State::Epilogue;
                held_.clear();
                at_ = 0;
                return true;
            }
            size_t i = 0;
            while (i < avail && (base[i] == ' ' || base[i] == '\t'))
                ++i;
            // Not enough bytes have arrived yet to see the line break. The run of blanks is capped
            // at 256 so that blanks alone cannot grow held_ without end.
            if (i + 2 > avail) {
                if (i > 256)
                    return fail("a form boundary is followed by a long run of blanks");
                return true;
            }
            if (base[i] != '\r' || base[i + 1] != '\n')
                return fail("a form boundary is followed by something other than a line break");
            drop(i + 2);
            state_ = State::Headers;
            break;
        }
        case State::Headers: {
            // A CRLF right after the boundary line means the part has no header lines.
            // parseHeaders then gets an empty block and refuses it for lacking a name.
            const void *hit = avail >= 2 && base[0] == '\r' && base[1] == '\n' ? base : nullptr;
            size_t headerBytes = 0, skip = 2;
            if (!hit) {
                hit = memmem(base, avail, "\r\n\r\n", 4);
                if (hit) {
                    headerBytes = static_cast<size_t>(static_cast<const char *>(hit) - base);
                    skip = 4;
                }
            }
            if (!hit) {
                if (avail > kMaxHeaderBytes)
                    return fail("a form part's headers are too long");
                return true;
            }
            // Checked again once the end is found, so a header block over 16 KiB fails even when
            // it arrived in one piece.
            if (headerBytes > kMaxHeaderBytes)
                return fail("a form part's headers are too long");
            const std::string block(base, headerBytes);
            drop(headerBytes + skip);
            if (!parseHeaders(block))
                return false;
            // The part's data begins here: a delimiter right away means an empty part.
            state_ = State::Data;
            break;
        }
        case State::Epilogue:
            return true;
        case State::Failed:
            return false;
        }
    }
}

bool FormReader::finish()
{
    // Repeated calls give the same answer: a failed reader stays Failed with its first reason.
    if (state_ == State::Epilogue)
        return true;
    if (state_ == State::Failed)
        return false;
    return fail("the form ends before its closing boundary");
}

} // namespace kxtest
