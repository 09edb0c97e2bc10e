#pragma once
// Member readers of the record parsers, whose defaults are 0 and "" (the shared getters of
// jsonhelpers.h answer -1 for a missing number, which would read as a real value here). Like
// those getters they never throw: only objects are asked for members.

#include <QString>
#include <json/json.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace kx2::jsonfields {

inline const Json::Value *find(const Json::Value &object, const char *name)
{
    return object.isObject() ? object.find(name, name + std::strlen(name)) : nullptr;
}

inline bool has(const Json::Value &object, const char *name)
{
    return find(object, name) != nullptr;
}

inline int intOr0(const Json::Value &object, const char *name)
{
    const Json::Value *m = find(object, name);
    return m && m->isInt() ? m->asInt() : 0;
}

inline int64_t int64Or0(const Json::Value &object, const char *name)
{
    const Json::Value *m = find(object, name);
    return m && m->isInt64() ? static_cast<int64_t>(m->asInt64()) : 0;
}

// Absolute value; the service reports some used amounts as negative counts.
inline int64_t absInt64Or0(const Json::Value &object, const char *name)
{
    const int64_t v = int64Or0(object, name);
    // INT64_MIN has no positive counterpart; treat it as the largest amount instead of wrapping.
    return v < 0 ? (v == INT64_MIN ? INT64_MAX : -v) : v;
}

inline QString textOr(const Json::Value &object, const char *name)
{
    const Json::Value *m = find(object, name);
    if (!m || !m->isString())
        return QString();
    const char *begin = nullptr;
    const char *end = nullptr;
    m->getString(&begin, &end);
    return QString::fromUtf8(begin, int(end - begin));
}

// The member when it is an object-like value (not null), else null: later reads of a null
// value give their defaults.
inline Json::Value objectOrNull(const Json::Value &object, const char *name)
{
    const Json::Value *m = find(object, name);
    return m && !m->isNull() ? *m : Json::Value();
}

// Deepest nesting of arrays and objects a reply may have. Real replies stay under ten levels;
// jsoncpp's reader recurses once per level and throws past its own limit, so a deep text is
// refused here before it gets that far.
constexpr int kMaxJsonDepth = 128;

// True when no array or object in the text nests deeper than kMaxJsonDepth. Brackets inside
// strings and comments do not count; the text need not be valid JSON otherwise.
inline bool jsonDepthWithin(const std::string &text, int limit = kMaxJsonDepth)
{
    int depth = 0;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < n && text[i] != '"'; ++i) {
                if (text[i] == '\\')
                    ++i;
            }
        } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            while (i < n && text[i] != '\n')
                ++i;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            const size_t close = text.find("*/", i + 2);
            if (close == std::string::npos)
                return true; // an open comment: the reader refuses the text itself
            i = close + 1;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if (c == ']' || c == '}') {
            if (depth > 0)
                --depth;
        }
    }
    return true;
}

// Parses with comments collected, as every reply parse of the client does. False for a text
// that is not JSON or nests too deeply; it never throws, since a reply is outside input and
// an exception out of a reply handler would end the client. Every reply parse goes through
// here.
inline bool parseJson(const std::string &text, Json::Value *root) noexcept
{
    if (!root)
        return false;
    try {
        if (!jsonDepthWithin(text)) {
            *root = Json::Value();
            return false;
        }
        Json::Reader reader;
        return reader.parse(text, *root, true);
    } catch (...) {
        // jsoncpp throws Json::Exception for limits it enforces itself, and std::bad_alloc
        // may come from a huge text; either way the reply is unreadable.
        try {
            *root = Json::Value();
        } catch (...) {
        }
        return false;
    }
}

} // namespace kx2::jsonfields
