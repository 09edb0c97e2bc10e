// The one way the program reads JSON that comes from outside: service replies, upload servers'
// replies, container headers read from files. jsoncpp's reader recurses once per level of
// nesting and throws past its own limit, so a crafted text a thousand levels deep would either
// end the process or run the stack dry; here such a text is measured first, without recursion,
// and refused before any reader sees it. Each reader passes the deepest nesting it accepts,
// since its documents differ (flat headers, nested replies).
//
// Header only, so that every library that reads JSON compiles the scan and the parse with its
// own flags (the sanitized copies of the readers check them too).
#pragma once

#include <climits>
#include <memory>
#include <string>

#include <json/reader.h>
#include <json/value.h>

namespace kxjson {

// True when no array or object in [begin, end) nests deeper than maxDepth. Brackets inside
// strings and comments do not count, and a stray closing bracket does not take the count below
// zero; the text need not be valid JSON otherwise (an unterminated string or comment simply
// ends the scan, and the reader then refuses the text itself).
inline bool depthWithin(const char *begin, const char *end, int maxDepth) noexcept
{
    if (!begin || end < begin)
        return true;
    int depth = 0;
    const char *p = begin;
    while (p < end) {
        const char c = *p++;
        if (c == '"') {
            while (p < end && *p != '"')
                p += (*p == '\\' && end - p > 1) ? 2 : 1;
            if (p < end)
                ++p; // the closing quote
        } else if (c == '/' && p < end && *p == '/') {
            while (p < end && *p != '\n')
                ++p;
        } else if (c == '/' && p < end && *p == '*') {
            ++p;
            while (p < end && !(*p == '*' && end - p > 1 && p[1] == '/'))
                ++p;
            p = (end - p < 2) ? end : p + 2;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth)
                return false;
        } else if (c == ']' || c == '}') {
            if (depth > 0)
                --depth;
        }
    }
    return true;
}

inline bool depthWithin(const std::string &text, int maxDepth) noexcept
{
    return depthWithin(text.data(), text.data() + text.size(), maxDepth);
}

// Parses [begin, end) as one JSON value; comments are allowed. False for a text that does not
// parse, that nests deeper than maxDepth, or that makes the reader throw (out of memory
// included); `out` is then left as it was. Never throws.
inline bool parseBounded(const char *begin, const char *end, int maxDepth, Json::Value &out) noexcept
{
    if (!begin || end < begin || !depthWithin(begin, end, maxDepth))
        return false;
    try {
        Json::CharReaderBuilder builder;
        // Second guard, should the scan above and the reader ever count nesting differently;
        // the reader throws when it is reached, which the catch below turns into a failure.
        builder["stackLimit"] = maxDepth < INT_MAX - 16 ? maxDepth + 16 : INT_MAX;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        Json::Value value;
        if (!reader->parse(begin, end, &value, &errors))
            return false;
        out.swap(value);
        return true;
    } catch (...) {
        return false;
    }
}

inline bool parseBounded(const std::string &text, int maxDepth, Json::Value &out) noexcept
{
    return parseBounded(text.data(), text.data() + text.size(), maxDepth, out);
}

} // namespace kxjson
