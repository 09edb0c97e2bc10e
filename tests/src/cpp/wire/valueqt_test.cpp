/*
 * Tests bg::ValueQt, which carries Qt text and geometry values beside the plain bridge value
 * kinds. It reads and writes them as text: a bracketed tag naming the kind, followed by the
 * content. The tables check each written form, the reading of good, truncated and malformed texts,
 * and that a written form reads back to the same value. A failed read leaves type 0 and empty
 * text. Bridge forms such as "[int]" still go to the plain bridge reader. A ValueQt stored in
 * bg::Config comes back with its kind and text.
 */
#include <cfloat>

#include <gtest/gtest.h>

#include "bridge/bridge.h"
#include "netfixturefile.h"
#include "wire/valueqt.h"

namespace {

const std::string kZhong = "\xe4\xb8\xad"; // one Chinese character, 3 UTF-8 bytes

struct WriteCase {
    const char *name;
    bg::ValueQt value;
    int type;
    std::string text;
};

TEST(ValueQt, WritesTheTextForms)
{
    // Type numbers: 13 text, 14 rectf, 15 rect, 16 pointf, 17 point, 18 sizef, 19 size. The qstr
    // count is in UTF-8 bytes, 3 for one Chinese character. A ']' inside the text needs no escape
    // because the count marks its end. A NUL ends the text, so "ab\0cd" counts 2. Reals print with
    // six decimals.
    const WriteCase cases[] = {
        {"one Chinese character", bg::ValueQt(QString::fromUtf8(kZhong.c_str())), 13, "[qstr:3]" + kZhong},
        {"empty QString", bg::ValueQt(QString()), 13, "[qstr:0]"},
        {"text with ]", bg::ValueQt(QStringLiteral("a]b")), 13, "[qstr:3]a]b"},
        {"stops at NUL", bg::ValueQt(QString::fromUtf8("ab\0cd", 5)), 13, "[qstr:2]ab"},
        {"rectf", bg::ValueQt(QRectF(1.5, 2, 3, 4)), 14, "[rectf]x:1.500000;y:2.000000;w:3.000000;h:4.000000"},
        {"rect", bg::ValueQt(QRect(1, 2, 3, 4)), 15, "[rect]x:1;y:2;w:3;h:4"},
        {"pointf", bg::ValueQt(QPointF(-1.25, 0)), 16, "[pointf]x:-1.250000;y:0.000000"},
        {"point", bg::ValueQt(QPoint(7, -8)), 17, "[point]x:7;y:-8"},
        {"sizef", bg::ValueQt(QSizeF(640.5, 480)), 18, "[sizef]w:640.500000;h:480.000000"},
        {"size", bg::ValueQt(QSize(1920, 1080)), 19, "[size]w:1920;h:1080"},
        {"bridge int", bg::ValueQt(bg::Value(5)), bg::Value::Int, "[int]5"},
        {"bridge text", bg::ValueQt(bg::Value("x")), bg::Value::Text, "[str:1]x"},
        {"null", bg::ValueQt(), bg::Value::Null, "<null>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.type(), c.type);
        EXPECT_EQ(c.value.write(), c.text);
    }
}

TEST(ValueQt, GeometryFormsStayWithin127Characters)
{
    // Each DBL_MAX printed with six decimals runs past 300 characters, yet the whole form is cut
    // to 127 and still starts with its tag.
    std::string text = bg::ValueQt(QRectF(DBL_MAX, DBL_MAX, DBL_MAX, DBL_MAX)).write();
    EXPECT_EQ(text.size(), 127u);
    EXPECT_EQ(text.rfind("[rectf]x:", 0), 0u);
}

struct ReadCase {
    const char *text;
    bool result;
    int type;
    std::string valueText;
    // Up to four coordinates in x, y, w, h order; unused slots stay 0.
    double numbers[4];
};

TEST(ValueQt, ReadsTheTextForms)
{
    const std::string zhongForm = "[qstr:3]" + kZhong;
    // A count beyond the text reads what is there, and a smaller count takes only that many bytes.
    // Field labels are ignored and values are taken by position. Fewer than four rect values, or
    // an empty value, fails. "<variant>" gives type 0 with the text. "<null>", short texts and
    // unknown tags read false.
    const ReadCase cases[] = {
        {zhongForm.c_str(), true, 13, kZhong, {0, 0, 0, 0}},
        {"[qstr:10]abc", true, 13, "abc", {0, 0, 0, 0}},
        {"[qstr:2]abcdef", true, 13, "ab", {0, 0, 0, 0}},
        {"[qstr:0]", true, 13, "", {0, 0, 0, 0}},
        {"[rect]x:1;y:2;w:3;h:4", true, 15, "", {1, 2, 3, 4}},
        {"[rect]a:1;b:2;c:3;d:4", true, 15, "", {1, 2, 3, 4}},
        {"[rect]left:-5;top:6;width:70;height:80", true, 15, "", {-5, 6, 70, 80}},
        {"[rect]x:1;y:2", false, 0, "", {0, 0, 0, 0}},
        {"[rect]x:1;y:2;w:3;h:", false, 0, "", {0, 0, 0, 0}},
        {"[rectf]x:1.5;y:2;w:3.25;h:4", true, 14, "", {1.5, 2, 3.25, 4}},
        {"[pointf]x:0.5;y:-1", true, 16, "", {0.5, -1, 0, 0}},
        {"[point]x:3;y:4", true, 17, "", {3, 4, 0, 0}},
        {"[sizef]w:1;h:2.5", true, 18, "", {1, 2.5, 0, 0}},
        {"[size]w:5;h:6", true, 19, "", {5, 6, 0, 0}},
        {"[size]w:5", false, 0, "", {0, 0, 0, 0}},
        {"<variant>hello", true, 0, "hello", {0, 0, 0, 0}},
        {"<null>", false, 0, "", {0, 0, 0, 0}},
        {"<null>]", false, 0, "", {0, 0, 0, 0}},
        {"ab", false, 0, "", {0, 0, 0, 0}},
        {"abc", false, 0, "", {0, 0, 0, 0}},
        {"", false, 0, "", {0, 0, 0, 0}},
        {"no bracket at all", false, 0, "", {0, 0, 0, 0}},
        {"[unknown]x", false, 0, "", {0, 0, 0, 0}},
        // Not a form of this class: what the bridge value reads.
        {"[int]42", true, bg::Value::Int, "42", {0, 0, 0, 0}},
        {"[str:5]hello", true, bg::Value::Text, "hello", {0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from "previous" shows that a failed read clears the value.
        bg::ValueQt v(QStringLiteral("previous"));
        EXPECT_EQ(v.read(c.text), c.result);
        EXPECT_EQ(v.type(), c.type);
        EXPECT_EQ(v.text(), c.valueText);
        // Integer kinds are compared through integer(i) and real kinds through number(i). The text
        // kind has no numbers to check.
        bool integer = c.type == 15 || c.type == 17 || c.type == 19;
        for (int i = 0; i < 4; ++i) {
            if (integer) {
                EXPECT_EQ(v.integer(i), static_cast<int64_t>(c.numbers[i])) << i;
            } else if (c.type >= 14) {
                EXPECT_DOUBLE_EQ(v.number(i), c.numbers[i]) << i;
            }
        }
    }
    bg::ValueQt v;
    // A null pointer reads false.
    EXPECT_FALSE(v.read(nullptr));
}

// Texts whose first character is not the opening bracket: the kind still stands between the
// first character and the ']' after it, and nothing reads outside the text.
TEST(ValueQt, MalformedStartsReadWithoutFault)
{
    const std::string stored = kxtest::netFixture("valueqt_bracket_first.txt");
    // The fixture's first byte is ']' rather than '['.
    ASSERT_EQ(stored.front(), ']');
    const ReadCase cases[] = {
        {stored.c_str(), true, 13, "hello", {0, 0, 0, 0}},
        {"]abc", false, 0, "", {0, 0, 0, 0}},
        {"]]]]", false, 0, "", {0, 0, 0, 0}},
        {"]]qstr:3]abc", false, 0, "", {0, 0, 0, 0}},
        {"]rect]x:1;y:2;w:3;h:4", true, 15, "", {1, 2, 3, 4}},
        {"][int]5", false, 0, "", {0, 0, 0, 0}},
        {"]<null>", false, 0, "", {0, 0, 0, 0}},
        {"[]abcd", false, 0, "", {0, 0, 0, 0}},
        {"x]]]y", false, 0, "", {0, 0, 0, 0}},
        {"xqstr:2]abc", true, 13, "ab", {0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        bg::ValueQt v(QStringLiteral("previous"));
        EXPECT_EQ(v.read(c.text), c.result);
        EXPECT_EQ(v.type(), c.type);
        EXPECT_EQ(v.text(), c.valueText);
        // Only the rect case carries numbers to compare.
        for (int i = 0; c.type == 15 && i < 4; ++i)
            EXPECT_EQ(v.integer(i), static_cast<int64_t>(c.numbers[i])) << i;
    }
}

TEST(ValueQt, MissingLengthIsReportedAndFallsBack)
{
    bg::ValueQt v;
    testing::internal::CaptureStderr();
    // A "qstr:" tag with no count fails, leaves type 0 and prints one diagnostic line to stderr,
    // compared here in full.
    bool result = v.read("[qstr:]abc");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(result);
    EXPECT_EQ(v.type(), 0);
    EXPECT_EQ(err, "> bg::Value:read() err: type='qstr:', missing 'len'.\n");
}

TEST(ValueQt, WrittenFormsReadBack)
{
    const bg::ValueQt values[] = {
        bg::ValueQt(QString::fromUtf8("\xe8\xaf\xbe\xe7\xa8\x8b [x]")),
        bg::ValueQt(QRectF(-1.5, 2.25, 300, 0.125)),
        bg::ValueQt(QRect(-1, 2, 300, 4)),
        bg::ValueQt(QPointF(3.5, -4.75)),
        bg::ValueQt(QPoint(-9, 9)),
        bg::ValueQt(QSizeF(0.5, 1e6)),
        bg::ValueQt(QSize(0, 65535)),
    };
    for (const auto &value : values) {
        // Each form is written, then read into a fresh value, and must give the same type, text
        // and all four numeric slots.
        std::string text = value.write();
        SCOPED_TRACE(text);
        bg::ValueQt back;
        ASSERT_TRUE(back.read(text.c_str()));
        EXPECT_EQ(back.type(), value.type());
        EXPECT_EQ(back.text(), value.text());
        for (int i = 0; i < 4; ++i) {
            EXPECT_DOUBLE_EQ(back.number(i), value.number(i));
            EXPECT_EQ(back.integer(i), value.integer(i));
        }
    }
    // Converting back to the Qt types gives the stored values.
    EXPECT_EQ(bg::ValueQt(QRect(1, 2, 3, 4)).toRect(), QRect(1, 2, 3, 4));
    EXPECT_EQ(bg::ValueQt(QSizeF(1.5, 2)).toSizeF(), QSizeF(1.5, 2));
    EXPECT_EQ(bg::ValueQt(QPoint(5, 6)).toPoint(), QPoint(5, 6));
}

// The key-to-value store keeps plain bridge values; a Qt value put there loses nothing.
TEST(ValueQt, SurvivesTheBridgeStore)
{
    bg::Config config;
    config.setValue("Nmd5_key", bg::ValueQt(QStringLiteral("k\u00e9y")));
    bg::Value stored = config.getValue("Nmd5_key", bg::Value(""));
    // Read back as a plain bg::Value, the kind stays 13.
    EXPECT_EQ(stored.type(), 13);
    EXPECT_STREQ(stored.toString(), "k\xc3\xa9y");
    EXPECT_EQ(bg::ValueQt(stored).toQString(), QStringLiteral("k\u00e9y"));
    // toString gives UTF-8. The accented letter takes two bytes, so the count is 4.
    EXPECT_EQ(bg::ValueQt(stored).write(), "[qstr:4]k\xc3\xa9y");
}

} // namespace
