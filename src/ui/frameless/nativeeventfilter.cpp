#include "ui/frameless/nativeeventfilter.h"

#include "ui/frameless/basicframelesshelper.h"

#include <QCoreApplication>
#include <QHash>

namespace {

// GUI thread only, like every window operation, so the table has no lock.
QHash<WId, BasicFramelessHelper *> &windowTable()
{
    static QHash<WId, BasicFramelessHelper *> table;
    return table;
}

void ensureFilter()
{
    // Kept until the process ends: the application holds a pointer to it.
    static NativeEventFilter *filter = [] {
        auto *f = new NativeEventFilter;
        if (QCoreApplication::instance())
            QCoreApplication::instance()->installNativeEventFilter(f);
        return f;
    }();
    (void)filter;
}

} // namespace

bool NativeEventFilter::nativeEventFilter(const QByteArray &, void *, long *)
{
    return false;
}

void NativeEventFilter::registerWindow(QWindow *window, BasicFramelessHelper *helper)
{
    ensureFilter();
    if (!window)
        return;
    const WId id = window->winId();
    if (!helper) {
        windowTable().remove(id);
        return;
    }
    if (windowTable().contains(id))
        return;
    windowTable().insert(id, helper);
}

void NativeEventFilter::unregisterId(WId id)
{
    windowTable().remove(id);
}

BasicFramelessHelper *NativeEventFilter::helperFor(WId id)
{
    return windowTable().value(id, nullptr);
}
