#include "frameless/basicframelesshelper.h"

#include "frameless/hittest.h"
#include "frameless/nativeeventfilter.h"

BasicFramelessHelper::BasicFramelessHelper(QObject *target)
    : QObject(target), target(target)
{
}

BasicFramelessHelper::~BasicFramelessHelper()
{
    // The native window may already be gone when the widget's destructor deletes its children,
    // so the table entry is removed by the id kept at registration.
    if (m_window)
        NativeEventFilter::registerWindow(m_window, nullptr);
    else if (m_windowId)
        NativeEventFilter::unregisterId(m_windowId);
}

void BasicFramelessHelper::setWindow(QWindow *window)
{
    m_window = window;
    m_windowId = window ? window->winId() : 0;
}

void BasicFramelessHelper::addTitleObject(QObject *obj)
{
    m_titleObjects.append(obj);
}

void BasicFramelessHelper::addTitleObjects(QObjectList objs)
{
    m_titleObjects.append(objs);
}

int BasicFramelessHelper::hitTest(int x, int y, const QSize &size, bool maximized) const
{
    const QMargins margins(m_leftResizeMargin, m_topResizeMargin, m_rightResizeMargin, m_bottomResizeMargin);
    return frameless::hitTest(QPoint(x, y), size, margins, m_titleHeight, maximized,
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

KX_FRAME_SETTER(setTitleHeight, m_titleHeight, titleHeightChanged)
KX_FRAME_SETTER(setLeftResizeMargin, m_leftResizeMargin, leftResizeMarginChanged)
KX_FRAME_SETTER(setTopResizeMargin, m_topResizeMargin, topResizeMarginChanged)
KX_FRAME_SETTER(setRightResizeMargin, m_rightResizeMargin, rightResizeMarginChanged)
KX_FRAME_SETTER(setBottomResizeMargin, m_bottomResizeMargin, bottomResizeMarginChanged)
#undef KX_FRAME_SETTER
