// The client's bridge cipher and the stand-in course service's cipher are two codes for one
// format; each must read what the other writes.
#include <gtest/gtest.h>

#include "bridge/bridge.h"
#include "test_cipher.h"

namespace {

TEST(BridgeCipherInterop, ServiceAndClientReadEachOther)
{
    bg::Crypto crypto;
    const std::string texts[] = {"", "{\"a\":1}", "\xe4\xb8\xad\xe6\x96\x87", std::string(5000, 'z')};
    for (const std::string &text : texts) {
        std::string plain;
        ASSERT_TRUE(kxtest::decryptText(crypto.encryptText(text, "shared key"), "shared key", &plain));
        EXPECT_EQ(plain, text);

        bool ok = false;
        EXPECT_EQ(crypto.decryptText(kxtest::encryptText(text, "shared key"), "shared key", &ok), text);
        EXPECT_TRUE(ok);

        ok = true;
        crypto.decryptText(kxtest::encryptText(text, "shared key"), "other key", &ok);
        EXPECT_FALSE(ok);
    }
}

// The key derived from the empty text is anyone's: the client neither seals with it nor
// trusts what another party sealed with it.
TEST(BridgeCipherInterop, EmptyKeyTextIsRefusedBothWays)
{
    bg::Crypto crypto;
    for (const std::string &text : {std::string(), std::string("{\"token\":\"t\"}")}) {
        bool ok = true;
        EXPECT_EQ(crypto.encryptText(text, "", &ok), "");
        EXPECT_FALSE(ok);

        const std::string sealed = kxtest::encryptText(text, "");
        ASSERT_FALSE(sealed.empty());
        ok = true;
        EXPECT_EQ(crypto.decryptText(sealed, "", &ok), "");
        EXPECT_FALSE(ok);
    }
}

} // namespace
