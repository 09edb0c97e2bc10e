// The one reply parser of the client must answer false, never throw, for any text a service
// or a man in the middle could send.
#include <string>

#include <gtest/gtest.h>

#include "wire/jsonhelpers.h"
#include "netfixturefile.h"

namespace {

using kxtest::netFixture;

TEST(ReplyParse, DeeplyNestedReplyIsRefusedWithoutThrowing)
{
    const std::string text = netFixture("deep_nesting_reply.json");
    ASSERT_GT(text.size(), 2000u);
    Json::Value root(7);
    bool ok = true;
    EXPECT_NO_THROW(ok = kx2::jsonfields::parseJson(text, &root));
    EXPECT_FALSE(ok);
    EXPECT_TRUE(root.isNull());
}

struct ParseCase {
    const char *text;
    bool ok;
};

class ReplyParseCases : public testing::TestWithParam<ParseCase> {};

TEST_P(ReplyParseCases, AnswersWithoutThrowing)
{
    Json::Value root;
    bool ok = !GetParam().ok;
    EXPECT_NO_THROW(ok = kx2::jsonfields::parseJson(GetParam().text, &root));
    EXPECT_EQ(ok, GetParam().ok) << GetParam().text;
}

// Brackets in strings and comments are not nesting; a reply as deep as the limit still reads.
const std::string kAtLimit =
    std::string(kx2::jsonfields::kMaxJsonDepth, '[') + std::string(kx2::jsonfields::kMaxJsonDepth, ']');
const std::string kPastLimit =
    std::string(kx2::jsonfields::kMaxJsonDepth + 1, '[') + std::string(kx2::jsonfields::kMaxJsonDepth + 1, ']');
const std::string kBracketsInString = "{\"a\":\"" + std::string(3000, '[') + "\\\"[[\"}";
const std::string kBracketsInComment = "// " + std::string(3000, '{') + "\n{\"a\":1 /* [[[[ */}";

INSTANTIATE_TEST_SUITE_P(Texts, ReplyParseCases,
                         testing::Values(ParseCase{"{\"code\":0,\"data\":{\"k\":[1,2]}}", true}, ParseCase{"", false},
                                         ParseCase{"]", false}, ParseCase{"{\"a\":", false},
                                         ParseCase{"\"unterminated", false}, ParseCase{"/* open comment", false},
                                         ParseCase{kAtLimit.c_str(), true}, ParseCase{kPastLimit.c_str(), false},
                                         ParseCase{kBracketsInString.c_str(), true},
                                         ParseCase{kBracketsInComment.c_str(), true}));

} // namespace
