// The one helper header for JSON and text of the client library. Every reply parse goes
// through parseJson, which never throws; the member getters never throw either, whatever the
// value they are given: a member counts only when the object has it and it has the expected
// type, otherwise the getter's default comes back. Also the conversions between QString and
// UTF-8 std::string.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include <QString>
#include <json/json.h>

#include "kxjson/boundedjson.h"

// The member's text when it is a string, else "".
std::string jsonGetString(const Json::Value &object, const char *name);
// The same text decoded as UTF-8, else an empty QString.
QString jsonQString(const Json::Value &object, const char *name);
// The member's value when it is an int (jsoncpp's isInt: whole numbers in int range), else -1.
int jsonGetInt(const Json::Value &object, const char *name);
// The member's value when it is a 64-bit integer (jsoncpp's isInt64), else -1.
int64_t jsonGetInt64(const Json::Value &object, const char *name);
// A copy of the member when it is an array, else a null value. jsonArray is the same.
Json::Value jsonGetArray(const Json::Value &object, const char *name);
Json::Value jsonArray(const Json::Value &object, const char *name);
// A copy of the member when it is there and not null, whatever its type, else a null value.
// jsonObject is the same.
Json::Value jsonGetObject(const Json::Value &object, const char *name);
Json::Value jsonObject(const Json::Value &object, const char *name);

// UTF-8 bytes of a QString, ending before its first NUL character.
std::string utf8FromQString(const QString &text);
// A QString decoded from UTF-8 bytes up to the first NUL byte.
QString qstringFromUtf8(const std::string &text);

namespace kx2::jsonfields {

// The member, or null when there is none. Only objects are asked: isMember would throw on an
// array or a scalar.
inline const Json::Value *find(const Json::Value &object, const char *name)
{
    return name && object.isObject() ? object.find(name, name + std::strlen(name)) : nullptr;
}

inline bool has(const Json::Value &object, const char *name)
{
    return find(object, name) != nullptr;
}

// Numbers with the caller's default. The record parsers read a missing number as 0, where
// the fixed getters above answer -1; they name their default at each read.
inline int intOr(const Json::Value &object, const char *name, int fallback)
{
    const Json::Value *m = find(object, name);
    return m && m->isInt() ? m->asInt() : fallback;
}

inline int64_t int64Or(const Json::Value &object, const char *name, int64_t fallback)
{
    const Json::Value *m = find(object, name);
    return m && m->isInt64() ? static_cast<int64_t>(m->asInt64()) : fallback;
}

// Deepest nesting of arrays and objects a reply may have. Real replies stay under ten levels;
// jsoncpp's reader recurses once per level and throws past its own limit, so a deep text is
// refused before it gets that far.
constexpr int kMaxJsonDepth = 128;

// Parses with comments allowed, as every reply parse of the client does. False, with *root
// null, for a text that is not JSON or nests deeper than kMaxJsonDepth; it never throws, since
// a reply is outside input and an exception out of a reply handler would end the client.
// Every reply parse goes through here.
inline bool parseJson(const std::string &text, Json::Value *root) noexcept
{
    if (!root)
        return false;
    if (kxjson::parseBounded(text, kMaxJsonDepth, *root))
        return true;
    try {
        *root = Json::Value();
    } catch (...) {
    }
    return false;
}

} // namespace kx2::jsonfields
