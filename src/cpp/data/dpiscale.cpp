#include "data/dpiscale.h"

#include <QGuiApplication>
#include <QScreen>

double dpiScale()
{
    // A function-local static is initialised once, even when threads race for it.
    static const double scale = [] {
        QScreen *screen =
            qobject_cast<QGuiApplication *>(QCoreApplication::instance()) ? QGuiApplication::primaryScreen() : nullptr;
        const double dpi = screen ? screen->logicalDotsPerInch() : 0.0;
        return dpi > 0 ? dpi / 96.0 : 1.0;
    }();
    return scale;
}
