#pragma once
// The process-wide table of frameless windows: native window id to the helper that drives it.
// A window is registered when its native window comes into being; the first helper keeps it,
// and the helper's destructor takes it out. X11 and the offscreen platform have no
// non-client messages, so the filter itself passes every native event on; the helpers drive
// their windows from Qt's mouse events instead.

#include <QAbstractNativeEventFilter>
#include <QWindow>

class BasicFramelessHelper;

class NativeEventFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;

    // With a helper: enters the window unless it is already in the table (then nothing
    // changes). With null: removes the window. Installs the filter on first use.
    static void registerWindow(QWindow *window, BasicFramelessHelper *helper);
    static void unregisterId(WId id);
    // The helper that drives a window id, or null.
    static BasicFramelessHelper *helperFor(WId id);
};
