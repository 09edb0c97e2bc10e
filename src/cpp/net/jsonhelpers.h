// JSON member getters with fixed defaults, used by every reply parser: a member counts only
// when the object has it and it has the expected type, otherwise the getter's default comes
// back. They never throw, whatever the value they are given. Also the two conversions between
// QString and UTF-8 std::string.
#pragma once

#include <cstdint>
#include <string>

#include <QString>
#include <json/json.h>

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
