#include "ui/frameless/basicframelesshelper.h"

#include "ui/frameless/hittest.h"
#include "ui/frameless/nativeeventfilter.h"

BasicFramelessHelper::BasicFramelessHelper(QObject *target) : QObject(target), target(target)
{
}

BasicFramelessHelper::~BasicFramelessHelper()
{
    // The native window may already be gone when the widget's destructor deletes its children,
    // so the table entry is removed by the id kept at registration.
    if (window_)
        NativeEventFilter::registerWindow(window_, nullptr);
    else if (windowId_)
        NativeEventFilter::unregisterId(windowId_);
}

void BasicFramelessHelper::setWindow(QWindow *window)
{
    window_ = window;
    windowId_ = window ? window->winId() : 0;
}

void BasicFramelessHelper::addTitleObject(QObject *obj)
{
    titleObjects_.append(obj);
}

void BasicFramelessHelper::addTitleObjects(QObjectList objs)
{
    titleObjects_.append(objs);
}

int BasicFramelessHelper::hitTest(int x, int y, const QSize &size, bool maximized) const
{
    const QMargins margins(leftResizeMargin_, topResizeMargin_, rightResizeMargin_, bottomResizeMargin_);
    return frameless::hitTest(QPoint(x, y), size, margins, titleHeight_, maximized,
                              [this](const QPoint &p) { return isCaptionArea(p); });
}

// Each setter ignores a negative or unchanged value, so that the change signals report real
// changes only.
#define KX_FRAME_SETTER(name, member, signal) \
    void BasicFramelessHelper::name(int v)    \
    {                                         \
        if (v < 0 || v == member)             \
            return;                           \
        member = v;                           \
        emit signal(v);                       \
    }

KX_FRAME_SETTER(setTitleHeight, titleHeight_, titleHeightChanged)
KX_FRAME_SETTER(setLeftResizeMargin, leftResizeMargin_, leftResizeMarginChanged)
KX_FRAME_SETTER(setTopResizeMargin, topResizeMargin_, topResizeMarginChanged)
KX_FRAME_SETTER(setRightResizeMargin, rightResizeMargin_, rightResizeMarginChanged)
KX_FRAME_SETTER(setBottomResizeMargin, bottomResizeMargin_, bottomResizeMarginChanged)
#undef KX_FRAME_SETTER
