// The stand-ins' streaming form reader: the same parts come out whatever the sizes of the
// pieces the body arrives in, and broken forms are refused with a reason.
#include "form_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One part as the reader reports it. Equality compares the data too, so any misplaced byte fails
// the test.
struct Part {
    std::string name, fileName, data;
    bool operator==(const Part &o) const { return name == o.name && fileName == o.fileName && data == o.data; }
};

// Prints only the size of the data, keeping failure output short for the 3000-byte parts.
std::ostream &operator<<(std::ostream &out, const Part &p)
{
    return out << "{" << p.name << ", " << p.fileName << ", " << p.data.size() << " bytes}";
}

// Feeds body in pieces of `step` bytes; returns false with *error set when the reader refuses.
bool readForm(const std::string &boundary, const std::string &body, size_t step, std::vector<Part> *parts,
              std::string *error)
{
    parts->clear();
    // onPart appends a new Part and onData writes to the last one, relying on the reader to
    // announce each part before its bytes.
    kxtest::FormReader reader(
        boundary,
        [&](const std::string &name, const std::string &file) {
            parts->push_back({name, file, ""});
        },
        [&](const char *data, size_t n) { parts->back().data.append(data, n); });
    bool ok = true;
    // Feeding stops at the first refusal. finish() runs only when every piece was accepted, and
    // error() is read either way.
    for (size_t at = 0; at < body.size() && ok; at += step)
        ok = reader.feed(body.data() + at, std::min(step, body.size() - at));
    ok = ok && reader.finish();
    *error = reader.error();
    return ok;
}

// Piece sizes range from single bytes up to more than any body, so delimiters and header ends are
// split at every offset the small sizes reach.
const size_t kSteps[] = {1, 2, 3, 5, 17, 4096, 1 << 30};

TEST(FormReader, PartsComeOutWhateverThePieceSizes)
{
    const std::string b = "----kxBoundary7MA4YWxk";
    // Data that holds near-misses of the delimiter and line breaks of its own.
    std::string file = "\r\n--" + b.substr(0, b.size() - 1) + "X\r\n\r\n";
    for (int i = 0; i < 3000; ++i)
        file += static_cast<char>((i * 131) & 0xff);
    file += "\r\n-";
    struct Case {
        const char *what;
        std::string body;
        std::vector<Part> parts;
    } cases[] = {
        {"file and field",
         "--" + b
             + "\r\nContent-Disposition: form-data; name=\"file1\"; filename=\"a.1-2_part\"\r\n"
               "Content-Type: application/octet-stream\r\n\r\n"
             + file + "\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"file1_md5\"\r\n\r\nabc\r\n--" + b
             + "--\r\n",
         {{"file1", "a.1-2_part", file}, {"file1_md5", "", "abc"}}},
        {"preamble, blanks after the boundary, header names in any case, epilogue",
         "ignored preamble\r\n--" + b + " \t\r\ncontent-disposition: FORM-DATA; filename=x.bin; name=file\r\n\r\n"
             + file + "\r\n--" + b + "--\r\nignored epilogue",
         {{"file", "x.bin", file}}},
        {"empty parts and quoted escapes",
         "--" + b + "\r\nContent-Disposition: form-data; name=\"e\"\r\n\r\n\r\n--" + b
             + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"q\\\"uote\"\r\n\r\n\r\n--" + b + "--",
         {{"e", "", ""}, {"f", "q\"uote", ""}}},
    };
    // Each case is read at every step size and must give the same parts.
    for (const auto &c : cases) {
        for (size_t step : kSteps) {
            std::vector<Part> parts;
            std::string error;
            EXPECT_TRUE(readForm(b, c.body, step, &parts, &error)) << c.what << ", step " << step << ": " << error;
            EXPECT_EQ(parts, c.parts) << c.what << ", step " << step;
        }
    }
}

TEST(FormReader, BrokenFormsAreRefused)
{
    const std::string b = "bnd";
    // Opens one valid part named "f", reused by cases that go wrong only later in the body.
    const std::string head = "--" + b + "\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n";
    struct Case {
        const char *what;
        std::string body;
        const char *error;
    } cases[] = {
        {"no closing boundary", head + "data\r\n--" + b + "\r\n", "ends before"},
        {"cut inside the data", head + "data", "ends before"},
        {"no boundary at all", "just text", "ends before"},
        {"part without a name", "--" + b + "\r\nContent-Type: text/plain\r\n\r\nx\r\n--" + b + "--",
         "no Content-Disposition"},
        {"not form-data", "--" + b + "\r\nContent-Disposition: attachment; name=\"f\"\r\n\r\nx\r\n--" + b + "--",
         "not form-data"},
        {"junk after a boundary", "--" + b + "junk\r\n" + head + "x\r\n--" + b + "--", "other than a line break"},
        {"endless headers", "--" + b + "\r\nX: " + std::string(20000, 'a'), "too long"},
    };
    // Each case must fail at every step size with a reason containing the given text. A body with
    // no boundary stays in the preamble, so it fails only at finish().
    for (const auto &c : cases) {
        for (size_t step : kSteps) {
            std::vector<Part> parts;
            std::string error;
            EXPECT_FALSE(readForm(b, c.body, step, &parts, &error)) << c.what << ", step " << step;
            EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ", step " << step << ": " << error;
        }
    }
}

TEST(FormReader, BoundaryOfTheContentType)
{
    // Covers a bare value, a quoted value with blanks and ';' after another parameter, a parameter
    // name in another case, and a missing boundary.
    EXPECT_EQ(kxtest::FormReader::boundaryOf("multipart/form-data; boundary=abc"), "abc");
    EXPECT_EQ(kxtest::FormReader::boundaryOf("multipart/form-data; charset=utf-8; Boundary=\"a b;c\""), "a b;c");
    EXPECT_EQ(kxtest::FormReader::boundaryOf("multipart/form-data"), "");
}

} // namespace
