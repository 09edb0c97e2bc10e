#pragma once
// Member readers of the record parsers, whose defaults are 0 and "" (the shared getters of
// jsonhelpers.h answer -1 for a missing number, which would read as a real value here). Like
// those getters they never throw: only objects are asked for members.

#include <QString>
#include <json/json.h>

#include <cstdint>
#include <cstring>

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

// Parses with comments collected, as every reply parse of the client does. False for a text
// that is not JSON; jsoncpp's reader does not throw on bad input.
inline bool parseJson(const std::string &text, Json::Value *root)
{
    Json::Reader reader;
    return reader.parse(text, *root, true);
}

} // namespace kx2::jsonfields
