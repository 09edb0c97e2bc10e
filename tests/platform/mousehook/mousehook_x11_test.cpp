// The hook's X11 source on real X servers: button presses made with XTEST arrive through XInput 2
// raw events, and a server that goes away leaves the host process and the injection path alive.
// Runs under xvfb-run; the loss case starts a server of its own, which picks a free display
// number itself (-displayfd).
#include "mousehook/mousehook.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr auto kPatience = std::chrono::seconds(60);  // a safety net, never a pace

struct Seen {
    unsigned int message;
    uint32_t mouse_data;
};

std::mutex seen_mutex;
std::condition_variable seen_changed;
std::vector<Seen> seen;

long record_proc(int code, unsigned int message, long lparam) {
    if (code < 0)
        return 0;
    const auto* event = reinterpret_cast<const mousehook_event*>(lparam);
    std::lock_guard<std::mutex> lock(seen_mutex);
    seen.push_back({message, event->mouse_data});
    seen_changed.notify_all();
    return 0;
}

// Waits until `count` messages have been recorded and returns them.
std::vector<Seen> wait_for(size_t count) {
    std::unique_lock<std::mutex> lock(seen_mutex);
    seen_changed.wait_for(lock, kPatience, [&] { return seen.size() >= count; });
    return seen;
}

void clear_seen() {
    std::lock_guard<std::mutex> lock(seen_mutex);
    seen.clear();
}

void click(Display* display, unsigned int button) {
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XFlush(display);
}

TEST(MouseHookX11, XTestButtonPressesReachTheHookThroughRawEvents) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    int event_base, error_base, major, minor;
    ASSERT_TRUE(XTestQueryExtension(display, &event_base, &error_base, &major, &minor));

    clear_seen();
    // The hook listens once add returns: the first press is not lost.
    ASSERT_TRUE(add_mouse_hook_proc(record_proc));

    struct Case {
        unsigned int button;
        std::vector<Seen> expected;
    };
    const Case cases[] = {
        {1, {{0x201u, 0}, {0x202u, 0}}},
        {3, {{0x204u, 0}, {0x205u, 0}}},
        {2, {{0x207u, 0}, {0x208u, 0}}},
        {4, {{0x20Au, 120u}}},  // a wheel step is its press; the release makes no message
        {5, {{0x20Au, static_cast<uint32_t>(-120)}}},
    };
    for (const Case& c : cases) {
        clear_seen();
        click(display, c.button);
        std::vector<Seen> got = wait_for(c.expected.size());
        ASSERT_EQ(got.size(), c.expected.size()) << "button " << c.button;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].message, c.expected[i].message) << "button " << c.button;
            EXPECT_EQ(got[i].mouse_data, c.expected[i].mouse_data) << "button " << c.button;
        }
    }

    // After removal, presses no longer arrive: a second callback, still registered, sees the
    // press, and the removed one does not.
    static std::mutex other_mutex;
    static std::condition_variable other_changed;
    static std::vector<unsigned int> other_seen;
    mousehook_proc other = [](int, unsigned int message, long) -> long {
        std::lock_guard<std::mutex> lock(other_mutex);
        other_seen.push_back(message);
        other_changed.notify_all();
        return 0;
    };
    ASSERT_TRUE(add_mouse_hook_proc(other));
    ASSERT_TRUE(remove_mouse_hook_proc(record_proc));
    clear_seen();
    click(display, 1);
    {
        std::unique_lock<std::mutex> lock(other_mutex);
        ASSERT_TRUE(other_changed.wait_for(lock, kPatience, [] { return other_seen.size() >= 2; }));
        EXPECT_EQ(other_seen[0], 0x201u);
    }
    EXPECT_TRUE(remove_mouse_hook_proc(other));
    {
        std::lock_guard<std::mutex> lock(seen_mutex);
        EXPECT_TRUE(seen.empty());
    }
    XCloseDisplay(display);
}

// Starts Xvfb on a display number it chooses itself; returns the pid and the display name.
pid_t start_server(std::string& name) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    std::string fd_text = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb",       "-displayfd", fd_text.c_str(), "-screen", "0",
                          "320x240x24", "-nolisten",  "tcp",           nullptr};
    pid_t pid = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    char ch;
    while (pid > 0 && read(fds[0], &ch, 1) == 1 && ch != '\n')
        number += ch;
    close(fds[0]);
    name = ":" + number;
    return number.empty() ? -1 : pid;
}

TEST(MouseHookX11, AServerThatGoesAwayEndsNeitherTheProcessNorTheHook) {
    const std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    // The hook may notice the loss on its own before anything else happens, or only when its
    // connection is closed by the removal of the last callback: both leave the process running.
    for (bool inject_before_removal : {true, false}) {
        SCOPED_TRACE(inject_before_removal ? "injection after the loss" : "removal right after the loss");
        std::string name;
        pid_t server = start_server(name);
        ASSERT_GT(server, 0) << "Xvfb did not start";
        setenv("DISPLAY", name.c_str(), 1);

        clear_seen();
        ASSERT_TRUE(add_mouse_hook_proc(record_proc));
        Display* display = XOpenDisplay(name.c_str());
        ASSERT_NE(display, nullptr);
        click(display, 1);
        ASSERT_EQ(wait_for(2).size(), 2u) << "the private server's clicks arrive";
        XCloseDisplay(display);

        kill(server, SIGTERM);
        int status = 0;
        waitpid(server, &status, 0);

        if (inject_before_removal) {
            clear_seen();
            EXPECT_TRUE(mousehook_inject(0x204u));
            std::vector<Seen> got = wait_for(1);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].message, 0x204u);
        }
        EXPECT_TRUE(remove_mouse_hook_proc(record_proc));
    }
    // And the hook starts again afterwards.
    setenv("DISPLAY", "", 1);
    clear_seen();
    ASSERT_TRUE(add_mouse_hook_proc(record_proc));
    EXPECT_TRUE(mousehook_inject(0x201u));
    EXPECT_EQ(wait_for(1).size(), 1u);
    EXPECT_TRUE(remove_mouse_hook_proc(record_proc));
    setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
