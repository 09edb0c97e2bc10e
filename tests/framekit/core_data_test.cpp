// Counted objects and the property bag, through the core-data exports.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/framekit-data.h"
#include "core/graphics-count-object.h"

namespace {

// Gives each test its own bag from fk_create_core_data and drops that reference in TearDown, so
// entries never carry from one test into the next.
class FrameKitDataTest : public ::testing::Test {
protected:
    void SetUp() override { data_ = fk_create_core_data(); }
    void TearDown() override { fk_core_data_release_ref(&data_); }
    FrameKitData* data_ = nullptr;
};

TEST_F(FrameKitDataTest, GettersFollowTheTypingRules) {
    fk_core_data_set_int(data_, "width", 1920);
    fk_core_data_set_bool(data_, "visible", true);
    fk_core_data_set_bool(data_, "hidden", false);
    fk_core_data_set_uint(data_, "big", ~uint64_t{0});
    fk_core_data_set_int(data_, "negative", -2);
    fk_core_data_set_string(data_, "title", "\xE6\xA1\x8C\xE9\x9D\xA2");

    struct Case {
        const char* name;
        int64_t as_int;
        uint64_t as_uint;
        bool as_bool;
        const char* as_string;
    };
    // Each row gives what the four getters return for one name. Integers read through the unsigned
    // getter as the same bits, so ~0 reads back as -1 and -2 as 2^64-2. Bools read as 1 or 0
    // through the number getters, numbers read as false through the bool getter, and every
    // non-string or missing entry gives a null string.
    const Case cases[] = {
        {"width", 1920, 1920, false, nullptr},
        {"visible", 1, 1, true, nullptr},
        {"hidden", 0, 0, false, nullptr},
        {"big", -1, ~uint64_t{0}, false, nullptr},
        {"negative", -2, static_cast<uint64_t>(-2), false, nullptr},
        {"title", 0, 0, false, "\xE6\xA1\x8C\xE9\x9D\xA2"},
        {"absent", 0, 0, false, nullptr},
        {"WIDTH", 0, 0, false, nullptr},  // names are case-sensitive
    };
    // The name is streamed into every expectation so that a failure says which row broke.
    for (const Case& c : cases) {
        EXPECT_EQ(fk_core_data_get_int(data_, c.name), c.as_int) << c.name;
        EXPECT_EQ(fk_core_data_get_uint(data_, c.name), c.as_uint) << c.name;
        EXPECT_EQ(fk_core_data_get_bool(data_, c.name), c.as_bool) << c.name;
        if (c.as_string)
            EXPECT_STREQ(fk_core_data_get_string(data_, c.name), c.as_string) << c.name;
        else
            EXPECT_EQ(fk_core_data_get_string(data_, c.name), nullptr) << c.name;
    }
}

TEST_F(FrameKitDataTest, SetReplacesWhateverTypeWasThere) {
    fk_core_data_set_string(data_, "value", "text");
    // Setting an int over a string replaces the entry rather than adding a second typed value, so
    // the string getter must now give null.
    fk_core_data_set_int(data_, "value", 7);
    EXPECT_EQ(fk_core_data_get_string(data_, "value"), nullptr);
    EXPECT_EQ(fk_core_data_get_int(data_, "value"), 7);

    fk_core_data_set_string(data_, "value", "again");
    EXPECT_STREQ(fk_core_data_get_string(data_, "value"), "again");
    fk_core_data_set_string(data_, "value", "and again");
    EXPECT_STREQ(fk_core_data_get_string(data_, "value"), "and again");

    // The bag keeps its own copy of the text.
    char buffer[] = "mutable";
    fk_core_data_set_string(data_, "copy", buffer);
    // Changing the first byte here would show through if the bag held on to the caller's pointer.
    buffer[0] = 'X';
    EXPECT_STREQ(fk_core_data_get_string(data_, "copy"), "mutable");

    // Upper and lower case are two entries.
    fk_core_data_set_int(data_, "Name", 1);
    fk_core_data_set_int(data_, "name", 2);
    EXPECT_EQ(fk_core_data_get_int(data_, "Name"), 1);
    EXPECT_EQ(fk_core_data_get_int(data_, "name"), 2);
}

TEST_F(FrameKitDataTest, NullTextIsAStringWithoutText) {
    // A null text still makes the entry a string, yet the string getter gives null and the bool
    // getter false. The later bool set then replaces it like any other type.
    fk_core_data_set_string(data_, "empty", nullptr);
    EXPECT_EQ(fk_core_data_get_string(data_, "empty"), nullptr);
    EXPECT_FALSE(fk_core_data_get_bool(data_, "empty"));
    fk_core_data_set_bool(data_, "empty", true);
    EXPECT_TRUE(fk_core_data_get_bool(data_, "empty"));
}

TEST(CoreDataReferences, ReleaseFollowsTheConvention) {
    FrameKitData* first = fk_create_core_data();
    fk_core_data_set_int(first, "kept", 5);
    // add_ref hands back the same pointer with the count raised, so first and second are two
    // holders of one bag.
    FrameKitData* second = fk_core_data_add_ref(first);
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->RefCount(), 2);

    // Releasing clears the caller's variable and drops one count. The entry stays readable through
    // second because one holder remains.
    fk_core_data_release_ref(&first);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(fk_core_data_get_int(second, "kept"), 5);  // still alive for the other holder
    EXPECT_EQ(second->RefCount(), 1);

    // The test expects third to carry a count of 2, one more than second alone, and each holder is
    // then released separately.
    FrameKitData* third = fk_create_core_data_ref(second);
    EXPECT_EQ(third->RefCount(), 2);
    fk_core_data_release_ref(&third);
    fk_core_data_release_ref(&second);
    EXPECT_EQ(second, nullptr);

    // Both a null pointer-to-pointer and a pointer that is already null are accepted and change
    // nothing.
    fk_core_data_release_ref(nullptr);
    FrameKitData* already_null = nullptr;
    fk_core_data_release_ref(&already_null);
    EXPECT_EQ(already_null, nullptr);
}

// A counted object that reports its destruction.
class Probe : public GraphicsCountObject {
public:
    // Keeps the counter the destructor bumps, so the test can count how many times the object was
    // destroyed.
    explicit Probe(int* destroyed) : destroyed_(destroyed) {}
    ~Probe() override { ++*destroyed_; }

private:
    int* destroyed_;
};

TEST(CountedObjects, LastReleaseDestroysOnceAcrossThreads) {
    int destroyed = 0;
    auto* probe = new Probe(&destroyed);
    // The main thread holds this extra reference, which keeps the count at 1 or more while the
    // threads run. No thread's Release may therefore reach zero, and any early destruction would
    // show as destroyed above 0.
    probe->AddRef();
    constexpr int kThreads = 8;
    constexpr int kRounds = 10000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([probe] {
            for (int i = 0; i < kRounds; ++i) {
                probe->AddRef();
                // Release nulls the variable it is given, so each round releases through a local
                // copy and leaves the shared probe pointer intact.
                Probe* mine = probe;
                GraphicsCountObject::Release(&mine);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(destroyed, 0);
    // The 8 × 10000 add/release pairs cancel out, leaving only the reference taken above. The
    // final Release below must then destroy the probe exactly once and null probe.
    EXPECT_EQ(probe->RefCount(), 1);
    GraphicsCountObject::Release(&probe);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(probe, nullptr);
}

}  // namespace
