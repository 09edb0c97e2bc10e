// The plug-in loader and the kind registry, driven as a host drives them: fixture plug-ins are
// opened by their paths in the build tree through the exported functions.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framekit.h"

namespace {

// True while the library at the path is mapped into the process.
bool IsLoaded(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

// Who made an instance of the kind: the fixture kinds sign the settings they are created with.
std::string MadeBy(const char* id) {
    FrameKitData* settings = fk_create_core_data();
    FKVideoSource* source = fk_create_video_source(id, settings, 4, 4);
    std::string maker = source ? fk_core_data_get_string(settings, "made_by") : "(no source)";
    fk_video_source_release_ref(&source);
    fk_core_data_release_ref(&settings);
    return maker;
}

TEST(PluginLoader, LibraryWithNeitherEntryOpensAndCloses) {
    fk_plugin* plugin = nullptr;
    ASSERT_TRUE(fk_open_plugin(&plugin, FIXTURE_EMPTY));
    ASSERT_NE(plugin, nullptr);
    EXPECT_TRUE(IsLoaded(FIXTURE_EMPTY));
    fk_close_plugin(&plugin);
    EXPECT_EQ(plugin, nullptr);
    EXPECT_FALSE(IsLoaded(FIXTURE_EMPTY));
}

TEST(PluginLoader, RefusingLoadEntryGivesFalseAndUnloadsTheLibrary) {
    fk_plugin* plugin = reinterpret_cast<fk_plugin*>(&plugin);  // not null before the call
    EXPECT_FALSE(fk_open_plugin(&plugin, FIXTURE_REFUSING));
    EXPECT_EQ(plugin, nullptr);
    EXPECT_FALSE(IsLoaded(FIXTURE_REFUSING));
    EXPECT_EQ(fk_create_video_source("fixture_refused", nullptr, 4, 4), nullptr);
}

TEST(PluginLoader, MissingOrNonLibraryPathsGiveFalse) {
    // A bare file name is not looked for in the library folders: libm is loaded by every test
    // program, yet no plug-in of that name sits in the working folder.
    const char* const paths[] = {"/nonexistent/fk-plugin.so", "", FIXTURE_SOURCE_FILE, "libm.so.6", nullptr};
    for (const char* path : paths) {
        fk_plugin* plugin = nullptr;
        EXPECT_FALSE(fk_open_plugin(&plugin, path)) << (path ? path : "(null)");
        EXPECT_EQ(plugin, nullptr);
    }
}

TEST(PluginLoader, RelativePathIsTakenFromTheWorkingFolder) {
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    const std::string path = FIXTURE_EMPTY;
    const size_t slash = path.rfind('/');
    ASSERT_EQ(chdir(path.substr(0, slash).c_str()), 0);
    fk_plugin* plugin = nullptr;
    EXPECT_TRUE(fk_open_plugin(&plugin, path.substr(slash + 1).c_str()));
    fk_close_plugin(&plugin);
    ASSERT_EQ(chdir(previous), 0);
}

TEST(PluginLoader, CloseToleratesNullAndSetsThePointerToNull) {
    fk_close_plugin(nullptr);
    fk_plugin* plugin = nullptr;
    fk_close_plugin(&plugin);
    EXPECT_EQ(plugin, nullptr);
}

// Both fixtures register "image_source": the first registration stays in force until its
// plug-in unregisters it, whatever the second one's load did.
TEST(PluginLoader, FirstRegistrationWinsAndUnloadEntriesUnregister) {
    fk_plugin* first = nullptr;
    fk_plugin* second = nullptr;
    ASSERT_TRUE(fk_open_plugin(&first, FIXTURE_FIRST));
    ASSERT_TRUE(fk_open_plugin(&second, FIXTURE_SECOND));

    EXPECT_EQ(MadeBy("image_source"), "first");
    EXPECT_EQ(fk_video_source_enum_capability("image_source"), 7);
    EXPECT_EQ(MadeBy("second_plain"), "second");

    // The second plug-in has no unload entry: closing it only frees the library and the record.
    fk_close_plugin(&second);
    EXPECT_EQ(second, nullptr);
    EXPECT_FALSE(IsLoaded(FIXTURE_SECOND));
    fk_unregister_video_source("second_plain");  // its code is gone; the host forgets the kind
    EXPECT_EQ(MadeBy("image_source"), "first");

    fk_close_plugin(&first);
    EXPECT_FALSE(IsLoaded(FIXTURE_FIRST));
    EXPECT_EQ(fk_create_video_source("image_source", nullptr, 4, 4), nullptr);
    EXPECT_EQ(fk_video_source_enum_capability("image_source"), 0);
}

TEST(PluginLoader, CapabilityOfKindsWithoutTheCallbackOrUnknownIsZero) {
    fk_plugin* first = nullptr;
    ASSERT_TRUE(fk_open_plugin(&first, FIXTURE_FIRST));
    const struct {
        const char* id;
        int expected;
    } cases[] = {{"image_source", 7}, {"first_plain", 0}, {"no_such_kind", 0}, {"", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(fk_video_source_enum_capability(c.id), c.expected) << c.id;
    fk_close_plugin(&first);
}

// What the engine logs while a test runs, as (level, text).
struct LogCapture {
    std::vector<std::pair<int, std::string>> lines;

    LogCapture() { fk_set_log_handle(&LogCapture::Handle, this); }
    ~LogCapture() { fk_set_log_handle(&LogCapture::Discard, nullptr); }

    static void Handle(int level, const char* format, va_list args, void* param) {
        char text[1024];
        vsnprintf(text, sizeof(text), format, args);
        static_cast<LogCapture*>(param)->lines.emplace_back(level, text);
    }
    static void Discard(int, const char*, va_list, void*) {}
};

TEST(PluginContract, PluginOfAnotherContractVersionIsRefusedWithItsReasonLogged) {
    for (const char* path : {FIXTURE_NEWER, FIXTURE_OLDER}) {
        SCOPED_TRACE(path);
        LogCapture log;
        fk_plugin* plugin = reinterpret_cast<fk_plugin*>(&log);
        EXPECT_FALSE(fk_open_plugin(&plugin, path));
        EXPECT_EQ(plugin, nullptr);
        EXPECT_FALSE(IsLoaded(path));
        // Its load entry never ran: its kind is not registered.
        EXPECT_EQ(fk_video_source_enum_capability("fixture_versioned"), 0);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].first, FK_LOG_ERROR);
        const std::string& text = log.lines[0].second;
        EXPECT_NE(text.find(path), std::string::npos) << text;
        EXPECT_NE(text.find("contract version"), std::string::npos) << text;
        EXPECT_NE(text.find("engine keeps " + std::to_string(FK_PLUGIN_CONTRACT_VERSION)), std::string::npos) << text;
    }
}

TEST(PluginContract, PluginOfTheEnginesVersionOpensAndPluginsWithoutTheEntryCountAsTheFirst) {
    LogCapture log;
    fk_plugin* current = nullptr;
    ASSERT_TRUE(fk_open_plugin(&current, FIXTURE_CURRENT));
    EXPECT_EQ(fk_video_source_enum_capability("fixture_versioned"), 5);
    fk_close_plugin(&current);
    EXPECT_EQ(fk_video_source_enum_capability("fixture_versioned"), 0);
    // The fixtures without a version entry were built before it existed: version 1.
    fk_plugin* first = nullptr;
    ASSERT_TRUE(fk_open_plugin(&first, FIXTURE_FIRST));
    fk_close_plugin(&first);
    EXPECT_TRUE(log.lines.empty());
}

// A kind registered by the host itself from a record that dies with the call.
int g_created = 0;

TEST(Registry, KeepsItsOwnCopyOfTheDescriptor) {
    {
        fk_video_source_info info{};
        info.id = "host_kind";
        info.create = [](FKVideoSource*, FrameKitData*) -> void* {
            ++g_created;
            return &g_created;
        };
        info.destroy = [](void*) {};
        info.video_tick = [](void*) {};
        EXPECT_TRUE(fk_register_video_source(&info));
        EXPECT_TRUE(fk_register_video_source(&info));  // a second registration is still true
        memset(&info, 0xff, sizeof(info));             // the host's record is gone
    }
    FKVideoSource* source = fk_create_video_source("host_kind", nullptr, 2, 2);
    EXPECT_NE(source, nullptr);
    EXPECT_EQ(g_created, 1);
    fk_video_source_release_ref(&source);
    EXPECT_EQ(source, nullptr);
    fk_unregister_video_source("host_kind");
    fk_unregister_video_source("host_kind");  // unknown now: nothing happens
    EXPECT_EQ(fk_create_video_source("host_kind", nullptr, 2, 2), nullptr);
    EXPECT_EQ(g_created, 1);
}

}  // namespace
