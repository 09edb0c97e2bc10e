// A QApplication for tests that show row labels; made before any fixture would make a plain
// QCoreApplication.
#pragma once

#include <QApplication>

namespace kxtest {

inline void ensureGuiApplication()
{
    static int argc = 1;
    static char name[] = "kx_videodata_test";
    static char *argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
}

} // namespace kxtest
