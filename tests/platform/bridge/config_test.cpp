/*
 * Exercises the bridge's key-to-value store: defaults for missing keys, replacing a value with one
 * of another type, and removal. It then checks consistency when eight threads write and read at
 * once. Each thread writes keys of its own plus one key that all threads share. After the join,
 * every private key must hold the last value its thread wrote.
 */
#include <atomic>
#include <thread>
#include <vector>

#include "bridgefixture.h"

namespace {

using ConfigTest = BridgeTest;

TEST_F(ConfigTest, StoresAndReplaces)
{
    bg::Config *config = CD->config();
    // A missing key yields the given default; with no default it yields a null value whose text
    // form is the empty string.
    EXPECT_EQ(config->getValue("missing", bg::Value("def")).text(), "def");
    EXPECT_TRUE(config->getValue("missing").isNull());
    EXPECT_STREQ(config->getValue("missing").toString(), "");

    config->setValue("mp3_encrypt", bg::Value(true));
    config->setValue("app_title", bg::Value("KX\xe5\x8a\xa0\xe5\xaf\x86"
                                            "2"));
    config->setValue("wrapper", bg::Value(3));
    EXPECT_TRUE(config->getValue("mp3_encrypt", bg::Value(false)).toBool());
    EXPECT_EQ(config->getValue("app_title").text(), "KX\xe5\x8a\xa0\xe5\xaf\x86"
                                                    "2");
    EXPECT_EQ(config->getValue("wrapper", bg::Value(0)).toInt(), 3);

    config->setValue("app_title", bg::Value(std::string("KX-test")));
    EXPECT_STREQ(config->getValue("app_title").toString(), "KX-test");
    EXPECT_TRUE(config->contains("wrapper"));
    config->remove("wrapper");
    EXPECT_FALSE(config->contains("wrapper"));
    // filePath() returns the empty text for this store.
    EXPECT_STREQ(config->filePath(), "");
}

TEST_F(ConfigTest, SafeUnderConcurrentWritersAndReaders)
{
    const int kThreads = 8;
    const int kRounds = 3000;
    std::atomic<int> badReads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &badReads] {
            for (int i = 0; i < kRounds; ++i) {
                // Keys cycle over 100 names per thread, so over 3000 rounds each name is rewritten
                // 30 times; thread 2 in round 157 writes "t2_57".
                std::string mine = "t" + std::to_string(t) + "_" + std::to_string(i % 100);
                CD->config()->setValue(mine, bg::Value(i));
                // All threads fight over one key; what a reader sees must be one whole write.
                std::string text = "writer " + std::to_string(t) + " round " + std::to_string(i);
                CD->config()->setValue("shared", bg::Value(text));
                bg::Value seen = CD->config()->getValue("shared", bg::Value("none"));
                // Anything that is not text, or text that does not start with "writer ", counts as
                // a bad read; rfind with position 0 is a prefix test.
                if (seen.type() != bg::Value::Text || seen.text().rfind("writer ", 0) != 0)
                    ++badReads;
                // toInt(-1) gives -1 for a missing value, and every round index written is at
                // least 0, so a negative read means the thread's own write was lost.
                if (CD->config()->getValue(mine).toInt(-1) < 0)
                    ++badReads;
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(badReads.load(), 0);
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < 100; ++k) {
            // The last write of key k in a thread was round kRounds - 100 + k.
            std::string key = "t" + std::to_string(t) + "_" + std::to_string(k);
            // Round i writes key i % 100, so the last round for key k is 2900 + k; for k = 5 that
            // is round 2905, which equals kRounds - 100 + k.
            EXPECT_EQ(CD->config()->getValue(key).toInt(-1), kRounds - 100 + k) << key;
        }
}

} // namespace
