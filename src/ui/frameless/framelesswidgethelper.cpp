#include "frameless/framelesswidgethelper.h"

#include "frameless/framelesstitlewidget.h"
#include "frameless/hittest.h"
#include "frameless/nativeeventfilter.h"

#include <QLayout>
#include <QMainWindow>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWidget>

FramelessWidgetHelper::FramelessWidgetHelper(QWidget *widget)
    : BasicFramelessHelper(widget), widget(widget)
{
    widget->setWindowFlags(widget->windowFlags() | Qt::FramelessWindowHint);
    titleWidget = new FrameLessTitleWidget();

    if (auto *mainWindow = qobject_cast<QMainWindow *>(widget)) {
        QWidget *oldCentral = mainWindow->takeCentralWidget();
        auto *central = new QWidget;
        auto *box = new QVBoxLayout(central);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
        box->addWidget(titleWidget);
        if (oldCentral)
            box->addWidget(oldCentral);
        mainWindow->setCentralWidget(central);
    } else if (QLayout *layout = widget->layout()) {
        layout->addWidget(titleWidget);
        // Adding the content again moves it after (below) the title bar.
        if (auto *content = widget->findChild<QWidget *>(QStringLiteral("top_childWidget")))
            layout->addWidget(content);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    if (!qobject_cast<QMainWindow *>(widget))
        maximizable = false;

    setTitleBarHeight(40);
    addTitleObjects(titleWidget->titleObjects());
    connect(titleWidget, SIGNAL(sigCloseClicked()), widget, SLOT(close()));
    if (widget->windowFlags() & Qt::FramelessWindowHint)
        widget->installEventFilter(this);
}

void FramelessWidgetHelper::setTitleBarHeight(int h)
{
    titleWidget->setFixedHeight(h);
    setTitleHeight(h + 6);
}

void FramelessWidgetHelper::setTitleBackground(const QString &colour)
{
    titleWidget->setBackground(colour);
}

void FramelessWidgetHelper::setTitle(const QString &text, const QString &logoPath)
{
    if (!titleWidget)
        return;
    titleWidget->setLogo(logoPath);
    titleWidget->setTitle(text);
}

void FramelessWidgetHelper::setTitleBlack(bool black)
{
    titleWidget->setBlack(black);
}

void FramelessWidgetHelper::setTitleVisible(bool visible)
{
    titleWidget->setVisible(visible);
}

void FramelessWidgetHelper::setTitleColor(const QString &colour)
{
    titleWidget->setTitleColor(colour);
}

void FramelessWidgetHelper::setTitleFontSize(int points)
{
    titleWidget->setTitleFontSize(points);
}

bool FramelessWidgetHelper::isCaptionArea(const QPoint &pos) const
{
    if (!widget || m_titleObjects.isEmpty())
        return true;
    QWidget *child = widget->childAt(pos);
    return !m_titleObjects.contains(child);
}

bool FramelessWidgetHelper::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == widget) {
        if (event->type() == QEvent::WinIdChange && !m_window && widget->windowHandle()) {
            setWindow(widget->windowHandle());
            NativeEventFilter::registerWindow(m_window, this);
            // The window sees every mouse event before the widget under the mouse does, as
            // the native hit test did, so the borders win over children that reach them.
            m_window->installEventFilter(this);
        } else if (event->type() == QEvent::WindowStateChange) {
            // A maximised window's contents reach the screen edges; the shadow band comes back
            // when it leaves that state.
            if (widget->isMaximized() && !m_marginsSaved) {
                m_savedMargins = widget->contentsMargins();
                m_marginsSaved = true;
                widget->setContentsMargins(0, 0, 0, 0);
            } else if (!widget->isMaximized() && m_marginsSaved) {
                m_marginsSaved = false;
                widget->setContentsMargins(m_savedMargins);
            }
        }
        return false;
    }
    if (watched == m_window)
        return windowEvent(event);
    return false;
}

bool FramelessWidgetHelper::windowEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseMove: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (m_drag != Drag::None) {
            followMouse(me->globalPos());
            return true;
        }
        if (me->buttons() == Qt::NoButton) {
            if (m_systemResizing) {
                m_systemResizing = false;
                emit sigResizeEnd();
            }
            updateCursor(hitTest(me->pos().x(), me->pos().y(), widget->size(), widget->isMaximized()));
        }
        return false;
    }
    case QEvent::MouseButtonPress: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() != Qt::LeftButton)
            return false;
        const int code = hitTest(me->pos().x(), me->pos().y(), widget->size(), widget->isMaximized());
        if (frameless::isBorder(code)) {
            emit sigResizeBegin();
            if (m_window->startSystemResize(frameless::edgesOf(code))) {
                m_systemResizing = true;
                return true;
            }
            m_drag = Drag::Resize;
            m_edges = frameless::edgesOf(code);
        } else if (code == frameless::HTCAPTION) {
            if (m_window->startSystemMove())
                return true;
            m_drag = Drag::Move;
        } else {
            return false;
        }
        m_pressGlobal = me->globalPos();
        m_pressGeometry = widget->geometry();
        widget->grabMouse();
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (m_systemResizing) {
            m_systemResizing = false;
            emit sigResizeEnd();
        }
        if (m_drag == Drag::None)
            return false;
        endDrag();
        return true;
    }
    case QEvent::MouseButtonDblClick: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() != Qt::LeftButton)
            return false;
        const int code = hitTest(me->pos().x(), me->pos().y(), widget->size(), widget->isMaximized());
        if (code != frameless::HTCAPTION)
            return false;
        if (maximizable) {
            if (widget->isMaximized())
                widget->showNormal();
            else
                widget->showMaximized();
        }
        return true;
    }
    case QEvent::Leave:
        updateCursor(frameless::HTCLIENT);
        return false;
    default:
        return false;
    }
}

void FramelessWidgetHelper::followMouse(const QPoint &globalPos)
{
    const QPoint delta = globalPos - m_pressGlobal;
    if (m_drag == Drag::Move) {
        widget->move(m_pressGeometry.topLeft() + delta);
        return;
    }
    // Each edge follows the mouse, but never past the window's minimum size: a shrinking
    // left or top edge stops where the opposite edge would have to move.
    QRect r = m_pressGeometry;
    const QSize minSize = widget->minimumSize().expandedTo(QSize(1, 1));
    if (m_edges & Qt::LeftEdge)
        r.setLeft(qMin(r.left() + delta.x(), r.right() + 1 - minSize.width()));
    if (m_edges & Qt::RightEdge)
        r.setRight(qMax(r.right() + delta.x(), r.left() + minSize.width() - 1));
    if (m_edges & Qt::TopEdge)
        r.setTop(qMin(r.top() + delta.y(), r.bottom() + 1 - minSize.height()));
    if (m_edges & Qt::BottomEdge)
        r.setBottom(qMax(r.bottom() + delta.y(), r.top() + minSize.height() - 1));
    widget->setGeometry(r);
}

void FramelessWidgetHelper::endDrag()
{
    const bool resizing = m_drag == Drag::Resize;
    m_drag = Drag::None;
    widget->releaseMouse();
    if (resizing)
        emit sigResizeEnd();
}

void FramelessWidgetHelper::updateCursor(int code)
{
    Qt::CursorShape shape = Qt::ArrowCursor;
    switch (code) {
    case frameless::HTLEFT:
    case frameless::HTRIGHT: shape = Qt::SizeHorCursor; break;
    case frameless::HTTOP:
    case frameless::HTBOTTOM: shape = Qt::SizeVerCursor; break;
    case frameless::HTTOPLEFT:
    case frameless::HTBOTTOMRIGHT: shape = Qt::SizeFDiagCursor; break;
    case frameless::HTTOPRIGHT:
    case frameless::HTBOTTOMLEFT: shape = Qt::SizeBDiagCursor; break;
    default:
        // Only a cursor we set is taken back; the widget's own cursor stays.
        if (m_cursorSet) {
            widget->unsetCursor();
            m_cursorSet = false;
        }
        return;
    }
    widget->setCursor(shape);
    m_cursorSet = true;
}
