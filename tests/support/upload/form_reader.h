#pragma once
// A multipart/form-data body read as it arrives, in pieces of any size: each part's
// Content-Disposition name and file name are handed over when its headers are complete, then
// its bytes as they come, never the whole body at once. The stand-in servers take bodies of
// several hundred MiB through it; only a part's headers and the last few bytes that might
// begin a boundary are held back.
//
// What it checks: a boundary in the Content-Type, every part opened by "--boundary" and
// headed by at most 16 KiB of header lines ending in an empty line, a Content-Disposition of
// "form-data" with a name, and a closing "--boundary--". Anything else makes feed() or
// finish() false with error() saying why.

#include <functional>
#include <string>

namespace kxtest {

class FormReader {
public:
    using PartStart = std::function<void(const std::string &name, const std::string &fileName)>;
    using PartData = std::function<void(const char *data, size_t size)>;

    // The boundary of a Content-Type value ("multipart/form-data; boundary=..." with the
    // boundary bare or quoted); "" when there is none.
    static std::string boundaryOf(const std::string &contentType);

    FormReader(const std::string &boundary, PartStart onPart, PartData onData);

    bool feed(const char *data, size_t size);
    // The body has ended: true only when the closing boundary was read.
    bool finish();
    const std::string &error() const { return error_; }

private:
    enum class State { Preamble, AfterBoundary, Headers, Data, Epilogue, Failed };

    bool fail(const std::string &why);
    bool parseHeaders(const std::string &block);
    void drop(size_t n);

    std::string delimiter_; // "\r\n--" + boundary: what ends a part's data
    PartStart onPart_;
    PartData onData_;
    State state_ = State::Preamble;
    std::string held_; // bytes not yet taken
    size_t at_ = 0;    // the first of them in held_
    std::string error_;
};

} // namespace kxtest
