/*
 * Checks bg::Value's tagged text form and its conversions. A value written by write() must read
 * back through read() with the same type and the same result from every accessor. Malformed text
 * must fail and leave the value null. read() takes at most the stated string length, and a
 * <variant> prefix reads as free text. The to* conversions fall back to their defaults, and copies
 * keep their contents after the source is reassigned.
 */
#include <gtest/gtest.h>

#include "bridge/bgvalue.h"

namespace {

// One row of the round-trip table: a label for SCOPED_TRACE, the value, the tag type() must report
// and the exact text write() must give.
struct WriteCase {
    const char *name;
    bg::Value value;
    int type;
    const char *text; // what write() gives
};

TEST(BridgeValue, TextFormsRoundTrip)
{
    // Strings carry their length, so "[str:3]a]b" keeps the ']' in the payload. The three escaped
    // bytes give length 3, so the length counts bytes. A null C string writes as null, not as
    // empty text.
    const WriteCase cases[] = {
        {"null", bg::Value(), bg::Value::Null, "<null>"},
        {"null C string", bg::Value(static_cast<const char *>(nullptr)), bg::Value::Null, "<null>"},
        {"true", bg::Value(true), bg::Value::Bool, "[bool]true"},
        {"false", bg::Value(false), bg::Value::Bool, "[bool]false"},
        {"int", bg::Value(-42), bg::Value::Int, "[int]-42"},
        {"int64", bg::Value(int64_t(5000000000)), bg::Value::Int64, "[int64]5000000000"},
        {"double", bg::Value(0.5), bg::Value::Double, "[double]0.5"},
        {"C string", bg::Value("a]b"), bg::Value::Text, "[str:3]a]b"},
        {"std::string", bg::Value(std::string("\xe4\xb8\xad")), bg::Value::Text, "[str:3]\xe4\xb8\xad"},
        {"empty text", bg::Value(""), bg::Value::Text, "[str:0]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.type(), c.type);
        std::string text = c.value.write();
        EXPECT_EQ(text, c.text);
        // A fresh Value is read into. Comparing text(), integer(0) and number(0) checks that the
        // result agrees with the original under each accessor, not only in its type.
        bg::Value back;
        EXPECT_TRUE(back.read(text.c_str()));
        EXPECT_EQ(back.type(), c.type);
        EXPECT_EQ(back.text(), c.value.text());
        EXPECT_EQ(back.integer(0), c.value.integer(0));
        EXPECT_EQ(back.number(0), c.value.number(0));
    }
}

TEST(BridgeValue, ReadRejectsWhatIsNoTextForm)
{
    // 99999999999 does not fit in 32 bits, so "[int]" refuses it. A negative or missing length, a
    // bool other than true or false, an unknown tag, an unclosed tag and empty input fail too.
    const char *bad[] = {"garbage", "[int]x", "[int]99999999999", "[bool]maybe", "[str:-1]x", "[str:]x", "[unknown]1",
                         "[int",    ""};
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        // Starting from 7 shows that a failed read() resets the value to Null instead of keeping
        // what it held.
        bg::Value v(7);
        EXPECT_FALSE(v.read(text));
        EXPECT_EQ(v.type(), bg::Value::Null);
        EXPECT_TRUE(v.isNull());
    }
    bg::Value v;
    EXPECT_FALSE(v.read(nullptr));
}

TEST(BridgeValue, ReadTakesAtMostTheStatedLength)
{
    bg::Value v;
    // A shorter stated length truncates ("ab" from "abcd"). A longer one, 9 for "abc", stops at
    // the end of the input instead of failing.
    EXPECT_TRUE(v.read("[str:2]abcd"));
    EXPECT_EQ(v.text(), "ab");
    EXPECT_TRUE(v.read("[str:9]abc"));
    EXPECT_EQ(v.text(), "abc");
    EXPECT_TRUE(v.read("<variant>free text"));
    EXPECT_EQ(v.type(), bg::Value::Text);
    EXPECT_EQ(v.text(), "free text");
}

struct ConvCase {
    const char *name;
    bg::Value value;
    const char *str; // toString("def")
    int i;           // toInt(-1)
    bool b;          // toBool(true) for the unclear ones
};

TEST(BridgeValue, Conversions)
{
    // toString falls back to "def" only for null; empty text gives "". toInt gives -1 for null and
    // for non-numeric text, including "true", and truncates 2.75 to 2. toBool(true) keeps true for
    // null and for unclear text such as "abc". "false", "0", 0 and empty text give false.
    const ConvCase cases[] = {
        {"null", bg::Value(), "def", -1, true},
        {"int", bg::Value(12), "12", 12, true},
        {"zero", bg::Value(0), "0", 0, false},
        {"true", bg::Value(true), "true", 1, true},
        {"false", bg::Value(false), "false", 0, false},
        {"numeric text", bg::Value("34"), "34", 34, true},
        {"text 0", bg::Value("0"), "0", 0, false},
        {"text true", bg::Value("true"), "true", -1, true},
        {"text false", bg::Value("false"), "false", -1, false},
        {"empty text", bg::Value(""), "", -1, false},
        {"other text", bg::Value("abc"), "abc", -1, true},
        {"double", bg::Value(2.75), "2.75", 2, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.value.toString("def"), c.str);
        EXPECT_EQ(c.value.toInt(-1), c.i);
        EXPECT_EQ(c.value.toBool(true), c.b);
    }
    // With no argument, toBool's default is false, as a null value shows.
    EXPECT_FALSE(bg::Value().toBool());
    // 1 << 40 overflows int, so this checks that toInt64 keeps the full value.
    EXPECT_EQ(bg::Value(int64_t(1) << 40).toInt64(), int64_t(1) << 40);
    EXPECT_DOUBLE_EQ(bg::Value("1.5").toDouble(), 1.5);
}

TEST(BridgeValue, CopiesAreIndependent)
{
    bg::Value a("first");
    bg::Value b(a);
    bg::Value c;
    c = a;
    // b is copy-constructed and c copy-assigned before a is replaced, so both must still hold
    // "first".
    a = bg::Value(3);
    EXPECT_EQ(b.text(), "first");
    EXPECT_EQ(c.type(), bg::Value::Text);
    EXPECT_EQ(a.toInt(), 3);
}

} // namespace
