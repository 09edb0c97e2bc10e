// The X11 display when its X server goes away under it: the host process lives on, open window
// captures are told their window closed, duplications lose access, and every query answers as a
// desktop with nothing on it. The test starts and kills its own Xvfb, which picks a free display
// number itself (-displayfd).
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "display/display.h"

#include <X11/Xlib.h>
#undef Status

extern char** environ;

namespace {

using fkdisplay::Status;

// Starts Xvfb and returns its pid, with DISPLAY set to it; 0 on failure.
pid_t StartServer() {
    int fds[2];
    if (pipe(fds) != 0)
        return 0;
    const std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "320x240x24", "-nolisten", "tcp", nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "Xvfb", nullptr, nullptr, const_cast<char* const*>(argv), environ);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return 0;
    }
    // The server writes its display number once it accepts connections.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return 0;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return pid;
}

TEST(X11DisplayLostServer, TheHostOutlivesItsXServer) {
    const pid_t server = StartServer();
    ASSERT_NE(server, 0) << "Xvfb did not start";
    ::Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    // The window outlives this connection, which is closed before the server goes.
    XSetCloseDownMode(dpy, RetainPermanent);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    Window window = XCreateWindow(dpy, DefaultRootWindow(dpy), 10, 10, 50, 40, 0, CopyFromParent, InputOutput,
                                  CopyFromParent, CWOverrideRedirect, &attributes);
    XMapWindow(dpy, window);
    XSync(dpy, False);
    XCloseDisplay(dpy);

    fkdisplay::Display& d = fkdisplay::display();
    ASSERT_STREQ(d.Name(), "x11");
    std::vector<fkdisplay::Monitor> monitors = d.Monitors();
    ASSERT_EQ(monitors.size(), 1u);
    std::unique_ptr<fkdisplay::Duplication> dup;
    ASSERT_EQ(d.OpenDuplication(monitors[0].handle, &dup), Status::kOk);
    fkdisplay::Image picture;
    ASSERT_EQ(dup->Acquire(&picture), Status::kOk);
    std::mutex lock;
    std::condition_variable changed;
    bool closed = false;
    std::unique_ptr<fkdisplay::WindowCapture> capture;
    ASSERT_EQ(d.OpenWindowCapture(
                  window, nullptr,
                  [&] {
                      std::lock_guard<std::mutex> guard(lock);
                      closed = true;
                      changed.notify_all();
                  },
                  &capture),
              Status::kOk);

    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);

    {
        std::unique_lock<std::mutex> guard(lock);
        EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), [&] { return closed; }));
    }
    EXPECT_EQ(dup->Acquire(&picture), Status::kAccessLost);
    EXPECT_TRUE(d.Monitors().empty());
    EXPECT_EQ(d.GrabRect(fkdisplay::Rect{0, 0, 10, 10}, &picture), Status::kFailed);
    EXPECT_FALSE(d.WindowExists(window));
    EXPECT_EQ(d.GrabClient(window, &picture), Status::kNotFound);
    fkdisplay::CursorInfo info;
    EXPECT_FALSE(d.GetCursorInfo(&info));
    EXPECT_FALSE(d.GetButtons().left);
    EXPECT_FALSE(d.WholeWindowCaptureSupported());
    capture.reset();
    dup.reset();
}

}  // namespace
