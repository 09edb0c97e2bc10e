// The interface scale factor, with a GUI application on the offscreen platform.

#include "data/dpiscale.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <thread>

// The expected factor is the primary screen's logical DPI over 96, so 120 DPI gives 1.25. Four
// threads call dpiScale() at once, each writing only its own slot. Every thread's result, and two
// later calls on the main thread, must equal that same value.
TEST(DpiScale, IsTheScreenDpiOver96AndStaysTheSame)
{
    // Qt requires argc and argv to stay valid for the whole life of the application object; here
    // they are static storage.
    static int argc = 1;
    static char name[] = "kx_dpiscale_test";
    static char *argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    const double expected = QGuiApplication::primaryScreen()->logicalDotsPerInch() / 96.0;

    double fromThreads[4] = {0, 0, 0, 0};
    std::thread threads[4];
    for (int i = 0; i < 4; ++i)
        threads[i] = std::thread([&fromThreads, i] { fromThreads[i] = dpiScale(); });
    for (auto &t : threads)
        t.join();
    for (double v : fromThreads)
        EXPECT_DOUBLE_EQ(v, expected);
    EXPECT_DOUBLE_EQ(dpiScale(), expected);
    EXPECT_GT(dpiScale(), 0.0);
}
