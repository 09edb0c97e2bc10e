/*
 * Checks the jsonhelpers getters and the UTF-8 conversions. Each getter is called by name through
 * call(), which turns its result into a string, so one table covers all eight helpers on a single
 * parsed reply. The text, integer and array getters return a member only when its JSON kind fits;
 * otherwise they return empty text, -1 or null. jsonGetObject and jsonObject return the member
 * whatever its kind. A value that is not an object, or a null member name, must also give the
 * defaults.
 */
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "wire/jsonhelpers.h"

namespace {

Json::Value parse(const char *text)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    // A parse error fails the calling test, and the null root returned then makes the later checks
    // fail too.
    EXPECT_TRUE(reader->parse(text, text + strlen(text), &root, &errors)) << errors;
    return root;
}

// One member of each JSON kind, plus edge numbers: big lies beyond int32, umax is 4294967295, r7
// is a real with no fraction, and si holds digits as text.
const char *kReply = R"({
  "s": "text", "cn": "\u4e2d\u6587", "empty": "",
  "i": 7, "neg": -3, "zero": 0, "big": 5000000000, "umax": 4294967295,
  "r": 7.5, "r7": 7.0, "si": "7", "n": null, "t": true,
  "a": [1, 2], "ea": [], "o": {"k": 1}, "e": {}, "five": 5
})";

struct GetterCase {
    const char *helper;
    const char *member;
    std::string expected; // the result written out as compact JSON, or the plain value
};

std::string compact(const Json::Value &v)
{
    Json::StreamWriterBuilder b;
    // Empty indentation selects jsoncpp's single-line output, so arrays read "[1,2]" and text
    // members come out quoted.
    b["indentation"] = "";
    return Json::writeString(b, v);
}

std::string call(const std::string &helper, const Json::Value &obj, const char *name)
{
    if (helper == "jsonGetString")
        return jsonGetString(obj, name);
    if (helper == "jsonQString")
        return jsonQString(obj, name).toStdString();
    if (helper == "jsonGetInt")
        return std::to_string(jsonGetInt(obj, name));
    if (helper == "jsonGetInt64")
        return std::to_string(jsonGetInt64(obj, name));
    if (helper == "jsonGetArray")
        return compact(jsonGetArray(obj, name));
    if (helper == "jsonArray")
        return compact(jsonArray(obj, name));
    if (helper == "jsonGetObject")
        return compact(jsonGetObject(obj, name));
    if (helper == "jsonObject")
        return compact(jsonObject(obj, name));
    // An unknown helper name fails the test rather than quietly matching an expected "".
    ADD_FAILURE() << "no helper " << helper;
    return std::string();
}

TEST(JsonHelpers, MembersCountOnlyWithTheExpectedType)
{
    // jsonGetInt takes only values that fit an int, so big, umax, a fractional real, numeric text,
    // a bool and null all give -1. jsonGetInt64 reads both large numbers. jsonGetArray gives null
    // for an empty object. jsonGetObject hands back numbers, arrays and text as they are.
    const GetterCase cases[] = {
        {"jsonGetString", "s", "text"},
        {"jsonGetString", "cn", "\xe4\xb8\xad\xe6\x96\x87"},
        {"jsonGetString", "empty", ""},
        {"jsonGetString", "i", ""},
        {"jsonGetString", "n", ""},
        {"jsonGetString", "missing", ""},
        {"jsonQString", "cn", "\xe4\xb8\xad\xe6\x96\x87"},
        {"jsonQString", "i", ""},
        {"jsonQString", "missing", ""},
        {"jsonGetInt", "i", "7"},
        {"jsonGetInt", "neg", "-3"},
        {"jsonGetInt", "zero", "0"},
        {"jsonGetInt", "r", "-1"},
        {"jsonGetInt", "si", "-1"},
        {"jsonGetInt", "missing", "-1"},
        {"jsonGetInt", "big", "-1"},
        {"jsonGetInt", "umax", "-1"},
        {"jsonGetInt", "t", "-1"},
        {"jsonGetInt", "n", "-1"},
        {"jsonGetInt", "r7", "7"}, // jsoncpp counts a whole-valued number as an int
        {"jsonGetInt64", "big", "5000000000"},
        {"jsonGetInt64", "umax", "4294967295"},
        {"jsonGetInt64", "i", "7"},
        {"jsonGetInt64", "r", "-1"},
        {"jsonGetInt64", "si", "-1"},
        {"jsonGetInt64", "missing", "-1"},
        {"jsonGetArray", "a", "[1,2]"},
        {"jsonGetArray", "ea", "[]"},
        {"jsonGetArray", "e", "null"},
        {"jsonGetArray", "o", "null"},
        {"jsonGetArray", "s", "null"},
        {"jsonGetArray", "missing", "null"},
        {"jsonArray", "a", "[1,2]"},
        {"jsonArray", "e", "null"},
        {"jsonGetObject", "o", "{\"k\":1}"},
        {"jsonGetObject", "e", "{}"},
        {"jsonGetObject", "five", "5"},
        {"jsonGetObject", "a", "[1,2]"},
        {"jsonGetObject", "s", "\"text\""},
        {"jsonGetObject", "n", "null"},
        {"jsonGetObject", "missing", "null"},
        {"jsonObject", "five", "5"},
        {"jsonObject", "n", "null"},
    };
    Json::Value reply = parse(kReply);
    for (const auto &c : cases)
        EXPECT_EQ(call(c.helper, reply, c.member), c.expected) << c.helper << "(" << c.member << ")";
}

TEST(JsonHelpers, NeverFailOnWhatIsNoObject)
{
    const Json::Value notObjects[] = {Json::Value(), parse("[1,2]"), Json::Value(5), Json::Value("s")};
    const char *helpers[] = {"jsonGetString", "jsonQString", "jsonGetInt",    "jsonGetInt64",
                             "jsonGetArray",  "jsonArray",   "jsonGetObject", "jsonObject"};
    // The defaults in the same order as helpers: the value each helper gives for a non-object and
    // for a null name.
    const char *defaults[] = {"", "", "-1", "-1", "null", "null", "null", "null"};
    for (const auto &v : notObjects)
        for (size_t h = 0; h < 8; ++h) {
            EXPECT_EQ(call(helpers[h], v, "a"), defaults[h]) << helpers[h];
            EXPECT_EQ(call(helpers[h], parse(kReply), nullptr), defaults[h]) << helpers[h];
        }
}

TEST(JsonHelpers, CopiesAreIndependent)
{
    Json::Value reply = parse(kReply);
    Json::Value o = jsonGetObject(reply, "o");
    // Changing the returned value leaves the reply's member at 1, so the helper returns a copy.
    o["k"] = 2;
    EXPECT_EQ(reply["o"]["k"].asInt(), 1);
}

struct ConvCase {
    const char *name;
    QString qt;
    std::string utf8;
};

TEST(JsonHelpers, Utf8Conversions)
{
    // utf8FromQString stops at the first NUL, so "ab\0cd" gives "ab". A character outside the BMP
    // keeps all four of its bytes.
    const ConvCase toUtf8[] = {
        {"ascii", QStringLiteral("abc"), "abc"},
        {"empty", QString(), ""},
        {"chinese", QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87"), "\xe4\xb8\xad\xe6\x96\x87"},
        {"outside the BMP", QString::fromUtf8("\xf0\x9f\x98\x80"), "\xf0\x9f\x98\x80"},
        {"ends before NUL", QString::fromUtf8("ab\0cd", 5), "ab"},
    };
    for (const auto &c : toUtf8)
        EXPECT_EQ(utf8FromQString(c.qt), c.utf8) << c.name;

    // qstringFromUtf8 also stops at the first NUL, and it turns an invalid byte into U+FFFD.
    const ConvCase fromUtf8[] = {
        {"ascii", QStringLiteral("abc"), "abc"},
        {"empty", QString(), ""},
        {"chinese", QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87"), "\xe4\xb8\xad\xe6\x96\x87"},
        {"ends at NUL", QStringLiteral("ab"), std::string("ab\0cd", 5)},
        {"bad byte", QString(QChar(0xfffd)) + QStringLiteral("x"), "\xffx"},
    };
    for (const auto &c : fromUtf8)
        EXPECT_EQ(qstringFromUtf8(c.utf8), c.qt) << c.name;
}

} // namespace
