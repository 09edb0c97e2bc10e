/*
 * Value holds one typed value (null, bool, int, int64, double or text) as a type tag plus a text
 * form. The typed constructors also fill the first numeric slot, n_[0] or f_[0]. Conversions read
 * that slot for numeric types and otherwise parse the text, falling back to the caller's default
 * when parsing fails. write and read turn a value into a tagged text such as "[int]42" or
 * "[str:3]abc" and back, with "<null>" and "<variant>" as bare markers. read rebuilds typed values
 * through the constructors, so text and number agree again.
 */
#include "bridge/bgvalue.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace bg {

namespace {

// Whole-text decimal parse; leading and trailing blanks allowed, nothing else.
bool parseInt64(const char *s, int64_t *out)
{
    if (!s)
        return false;
    // errno is reset so that ERANGE from this strtoll call can be seen. strtoll itself skips
    // leading blanks.
    errno = 0;
    char *end = nullptr;
    // "  42 \n" parses to 42, while "42x" fails at the check on *end.
    long long v = strtoll(s, &end, 10);
    if (end == s || errno == ERANGE)
        return false;
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n')
        ++end;
    if (*end)
        return false;
    *out = v;
    return true;
}

bool parseDouble(const char *s, double *out)
{
    if (!s)
        return false;
    char *end = nullptr;
    // Unlike parseInt64, range is not checked here, so "1e999" is accepted with whatever strtod
    // returns.
    double v = strtod(s, &end);
    if (end == s)
        return false;
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n')
        ++end;
    if (*end)
        return false;
    *out = v;
    return true;
}

bool startsWith(const char *s, const char *prefix)
{
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

std::string formatDouble(double v)
{
    char buf[64];
    // %.17g gives enough digits for a double to read back exactly: 0.1 becomes
    // "0.10000000000000001".
    snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

} // namespace

Value::Value() = default;

Value::Value(int v) : type_(Int), text_(std::to_string(v))
{
    n_[0] = v;
}

Value::Value(bool v) : type_(Bool), text_(v ? "true" : "false")
{
    n_[0] = v ? 1 : 0;
}

// A null pointer leaves the value as default construction makes it.
Value::Value(const char *text)
{
    if (text) {
        type_ = Text;
        text_ = text;
    }
}

Value::Value(const std::string &text) : type_(Text), text_(text)
{
}

Value::Value(int64_t v) : type_(Int64), text_(std::to_string(v))
{
    n_[0] = v;
}

Value::Value(double v) : type_(Double), text_(formatDouble(v))
{
    f_[0] = v;
}

Value::Value(const Value &other)
{
    copyValue(other);
}

Value &Value::operator=(const Value &other)
{
    if (this != &other)
        copyValue(other);
    return *this;
}

Value::~Value() = default;

void Value::clear()
{
    type_ = Null;
    text_.clear();
    for (int i = 0; i < 4; ++i) {
        f_[i] = 0;
        n_[i] = 0;
    }
}

void Value::copyValue(const Value &other)
{
    type_ = other.type_;
    text_ = other.text_;
    for (int i = 0; i < 4; ++i) {
        f_[i] = other.f_[i];
        n_[i] = other.n_[i];
    }
}

void Value::fast_set(size_t capacity, const char *format, ...)
{
    if (capacity == 0 || !format) {
        text_.clear();
        return;
    }
    // The text is formatted into capacity bytes and truncated: capacity 4 with "%d" and 12345
    // gives "123". Only text_ changes, so type_ and the numeric slots keep their old values.
    std::vector<char> buf(capacity);
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf.data(), capacity, format, ap);
    va_end(ap);
    if (n < 0) {
        text_.clear();
        return;
    }
    // vsnprintf ends the text with a NUL inside the buffer, so the length is at most capacity - 1.
    text_.assign(buf.data(), strnlen(buf.data(), capacity));
}

const char *Value::toString(const char *def) const
{
    // Only a Null value with empty text gets def; a Text value holding "" returns "".
    if (type_ == Null && text_.empty())
        return def;
    return text_.c_str();
}

int64_t Value::toInt64(int64_t def) const
{
    switch (type_) {
    case Bool:
    case Int:
    case Int64:
        return n_[0];
    case Double:
        // The cast truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<int64_t>(f_[0]);
    default: {
        int64_t v;
        return parseInt64(text_.c_str(), &v) ? v : def;
    }
    }
}

int Value::toInt(int def) const
{
    switch (type_) {
    case Bool:
    case Int:
    case Int64:
        return static_cast<int>(n_[0]);
    case Double:
        return static_cast<int>(f_[0]);
    default: {
        int64_t v;
        // Text and Null values parse their text; a number that fits int64 is then narrowed to int.
        return parseInt64(text_.c_str(), &v) ? static_cast<int>(v) : def;
    }
    }
}

double Value::toDouble(double def) const
{
    switch (type_) {
    case Bool:
    case Int:
    case Int64:
        return static_cast<double>(n_[0]);
    case Double:
        return f_[0];
    default: {
        double v;
        return parseDouble(text_.c_str(), &v) ? v : def;
    }
    }
}

bool Value::toBool(bool def) const
{
    switch (type_) {
    case Bool:
    case Int:
    case Int64:
        return n_[0] != 0;
    case Double:
        return f_[0] != 0;
    default:
        // Text rules: "true" or "1" gives true; "false", "0" or "" gives false; anything else,
        // such as "yes", gives def.
        if (type_ == Null && text_.empty())
            return def;
        if (text_ == "true" || text_ == "1")
            return true;
        if (text_ == "false" || text_ == "0" || text_.empty())
            return false;
        return def;
    }
}

std::string Value::write() const
{
    switch (type_) {
    case Null:
        return "<null>";
    case Bool:
        return n_[0] ? "[bool]true" : "[bool]false";
    case Int:
        return "[int]" + std::to_string(static_cast<int>(n_[0]));
    case Int64:
        return "[int64]" + std::to_string(n_[0]);
    case Double:
        return "[double]" + formatDouble(f_[0]);
    case Text:
        // The byte count in the tag lets the text itself contain ']', because read splits at the
        // first ']', which closes this tag.
        return "[str:" + std::to_string(text_.size()) + "]" + text_;
    default:
        return "<variant>" + text_;
    }
}

bool Value::read(const char *text)
{
    // Clearing first means every failed read leaves a Null value.
    clear();
    if (!text)
        return false;
    if (strcmp(text, "<null>") == 0)
        return true;
    if (startsWith(text, "<variant>")) {
        type_ = Text;
        // 9 is the length of "<variant>", so the rest of the input becomes the text.
        text_ = text + 9;
        return true;
    }
    if (text[0] != '[')
        return false;
    const char *close = strchr(text, ']');
    if (!close)
        return false;
    // The kind lies between '[' and the first ']': "[int64]-7" gives the kind "int64" and the rest
    // "-7".
    std::string kind(text + 1, close);
    const char *rest = close + 1;

    if (kind == "bool") {
        // "1" and "0" are accepted as well as the "true" and "false" that write produces.
        if (strcmp(rest, "true") == 0 || strcmp(rest, "1") == 0)
            *this = Value(true);
        else if (strcmp(rest, "false") == 0 || strcmp(rest, "0") == 0)
            *this = Value(false);
        else
            return false;
        return true;
    }
    if (kind == "int" || kind == "int64") {
        int64_t v;
        if (!parseInt64(rest, &v))
            return false;
        if (kind == "int") {
            // An "[int]" entry must fit 32 bits, or the read fails.
            if (v < INT32_MIN || v > INT32_MAX)
                return false;
            *this = Value(static_cast<int>(v));
        } else {
            *this = Value(v);
        }
        return true;
    }
    if (kind == "double") {
        double v;
        if (!parseDouble(rest, &v))
            return false;
        *this = Value(v);
        return true;
    }
    if (startsWith(kind.c_str(), "str:")) {
        int64_t n;
        if (!parseInt64(kind.c_str() + 4, &n) || n < 0)
            return false;
        type_ = Text;
        // The text is cut at n bytes or at the first NUL, whichever comes first: "[str:3]abcdef"
        // gives "abc" and "[str:10]ab" gives "ab".
        text_.assign(rest, strnlen(rest, static_cast<size_t>(n)));
        return true;
    }
    return false;
}

} // namespace bg
