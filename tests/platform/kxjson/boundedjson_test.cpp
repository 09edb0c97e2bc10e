// The bounded JSON parse that the container readers, the upload engine and the client share:
// each passes its own bound, so the cases run at several bounds.
#include "kxjson/boundedjson.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds a text nested exactly depth arrays deep: arrays(2) gives "[[]]", and arrays(0) gives the
// empty string.
std::string arrays(int depth)
{
    return std::string(size_t(depth), '[') + std::string(size_t(depth), ']');
}

// Nests depth objects, each holding the next under the key "a", around the number 1: objects(2)
// gives {"a":{"a":1}}, which is two deep.
std::string objects(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "{\"a\":";
    return text + "1" + std::string(size_t(depth), '}');
}

TEST(BoundedJson, NestingIsMeasuredAgainstTheCallersBound)
{
    // Bound 1 is the smallest useful case, where a single array or object already fills the bound.
    for (const int bound : {1, 64, 100, 128}) {
        SCOPED_TRACE(bound);
        // In the escaped-backslash case the text closes after "\\", so arrays(bound) sits inside
        // the outer array at depth bound + 1 and must be refused.
        const struct {
            const char *what;
            std::string text;
            // depthWithin only counts brackets outside texts and comments, so a truncated text can
            // be within the bound and still fail to parse.
            bool within; // the scan's answer
            bool parses;
        } cases[] = {
            {"arrays at the bound", arrays(bound), true, true},
            {"arrays one past the bound", arrays(bound + 1), false, false},
            {"objects at the bound", objects(bound), true, true},
            {"objects one past the bound", objects(bound + 1), false, false},
            {"far past the reader's own limit", arrays(5000), false, false},
            // A closer before any opener is not JSON, and must not buy extra depth either.
            {"stray closers first", std::string(10, ']') + arrays(bound + 1), false, false},
            {"brackets inside a text", "{\"t\":\"" + std::string(3000, '[') + "\"}", true, true},
            {"escaped quote keeps the text open", "{\"t\":\"\\\"" + std::string(3000, '{') + "\"}", true, true},
            {"escaped backslash closes the text", "[\"\\\\\"," + arrays(bound) + "]", false, false},
            {"brackets inside comments", "// " + std::string(3000, '{') + "\n[1 /* " + std::string(3000, '[') + " */]",
             true, true},
            {"truncated inside a text", "[\"" + std::string(3000, '['), true, false},
            {"truncated inside a comment", "[1 /* " + std::string(3000, '['), true, false},
            {"truncated object", "{\"a\":", true, false},
            {"truncated past the bound", std::string(size_t(bound + 1), '['), false, false},
            {"empty", "", true, false},
        };
        // Every case is checked twice: once with the bracket scan alone, and once with the full
        // parse at the same bound.
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(kxjson::depthWithin(c.text, bound), c.within);
            // out starts as 7 so that a refused parse can be seen to leave it untouched.
            Json::Value out(7);
            // parsed starts opposite to the expected answer, so a throw that skips the assignment
            // still fails the check below.
            bool parsed = !c.parses;
            EXPECT_NO_THROW(parsed = kxjson::parseBounded(c.text, bound, out));
            EXPECT_EQ(parsed, c.parses);
            if (!c.parses) {
                EXPECT_EQ(out, Json::Value(7)) << "a refused text leaves the value as it was";
            }
        }
    }
}

TEST(BoundedJson, ReadsTheValueItAccepts)
{
    // The "list" value nests an array inside an array inside the object, which is depth 3; the
    // brackets and escaped quote inside "t" must not count toward it.
    const std::string text = "/* reply */ {\"code\": 0, \"t\": \"[{\\\"\", \"list\": [1, [2]]}";
    Json::Value out;
    ASSERT_TRUE(kxjson::parseBounded(text, 3, out));
    // The refused parse at bound 2 must leave out as the bound-3 parse filled it, and the checks
    // below read that value.
    EXPECT_FALSE(kxjson::parseBounded(text, 2, out)) << "the list in the object nests three deep";
    EXPECT_EQ(out["code"].asInt(), 0);
    EXPECT_EQ(out["t"].asString(), "[{\"");
    EXPECT_EQ(out["list"][1][0].asInt(), 2);

    // Only [begin, end) is read: the rest of the buffer may hold anything.
    const std::string buffer = "[1]" + arrays(50);
    Json::Value first;
    // Only the three bytes "[1]" are parsed; the 50-deep arrays after them would break bound 1 if
    // they were read.
    EXPECT_TRUE(kxjson::parseBounded(buffer.data(), buffer.data() + 3, 1, first));
    Json::Value one(Json::arrayValue);
    one.append(1);
    EXPECT_EQ(first, one);
    // An empty range given as two null pointers is refused, like the empty string.
    EXPECT_FALSE(kxjson::parseBounded(nullptr, nullptr, 1, first));
}

} // namespace
