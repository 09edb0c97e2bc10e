/*
 * Implements the member getters declared in jsonhelpers.h on top of find, each returning a fixed
 * default (empty text, -1 or a null value) when the member is absent or of another type, plus the
 * QString and UTF-8 conversions.
 */
#include "wire/jsonhelpers.h"

using kx2::jsonfields::find;

std::string jsonGetString(const Json::Value &object, const char *name)
{
    const Json::Value *m = find(object, name);
    return m && m->isString() ? m->asString() : std::string();
}

QString jsonQString(const Json::Value &object, const char *name)
{
    std::string s = jsonGetString(object, name);
    // The length is passed, so NUL characters inside the member's text are kept, unlike in
    // qstringFromUtf8.
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

int jsonGetInt(const Json::Value &object, const char *name)
{
    const Json::Value *m = find(object, name);
    // A member that really holds -1 reads the same as a missing one.
    return m && m->isInt() ? m->asInt() : -1;
}

int64_t jsonGetInt64(const Json::Value &object, const char *name)
{
    const Json::Value *m = find(object, name);
    return m && m->isInt64() ? static_cast<int64_t>(m->asInt64()) : -1;
}

Json::Value jsonGetArray(const Json::Value &object, const char *name)
{
    const Json::Value *m = find(object, name);
    return m && m->isArray() ? *m : Json::Value();
}

Json::Value jsonArray(const Json::Value &object, const char *name)
{
    return jsonGetArray(object, name);
}

Json::Value jsonGetObject(const Json::Value &object, const char *name)
{
    const Json::Value *m = find(object, name);
    // Unlike jsonGetArray, there is no type check: a string or number member comes back too.
    return m && !m->isNull() ? *m : Json::Value();
}

Json::Value jsonObject(const Json::Value &object, const char *name)
{
    return jsonGetObject(object, name);
}

std::string utf8FromQString(const QString &text)
{
    QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData());
}

QString qstringFromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.c_str());
}
