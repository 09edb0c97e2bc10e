/*
 * Turns a top-level widget into a frameless window with its own title bar and mouse-driven moving,
 * resizing and maximising. The constructor puts a FrameLessTitleWidget above the widget's content
 * and watches the widget. Once the native window exists, the helper registers it with
 * NativeEventFilter and filters that window's mouse events. hitTest sorts each press by resize
 * margins and caption height. A press on a border or the caption first asks the platform for a
 * system resize or move. If the platform refuses, a manual drag grabs the mouse and follows it
 * until release. systemResizing_, drag_ and cursorSet_ carry state from one event to the next.
 */
#include "ui/frameless/framelesswidgethelper.h"

#include "ui/frameless/framelesstitlewidget.h"
#include "ui/frameless/hittest.h"
#include "ui/frameless/nativeeventfilter.h"

#include <QLayout>
#include <QMainWindow>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWidget>

FramelessWidgetHelper::FramelessWidgetHelper(QWidget *widget) : BasicFramelessHelper(widget), widget(widget)
{
    widget->setWindowFlags(widget->windowFlags() | Qt::FramelessWindowHint);
    // Made without a parent; it gets one only when one of the branches below adds it to a layout.
    titleWidget = new FrameLessTitleWidget();

    if (auto *mainWindow = qobject_cast<QMainWindow *>(widget)) {
        // The old central widget is taken, not deleted, and placed under the title bar in a new
        // column without margins or spacing.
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
        // A plain widget gets the title bar appended to its existing layout.
        layout->addWidget(titleWidget);
        // Adding the content again moves it after (below) the title bar.
        if (auto *content = widget->findChild<QWidget *>(QStringLiteral("top_childWidget")))
            layout->addWidget(content);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    // Only main windows maximise on a caption double-click.
    if (!qobject_cast<QMainWindow *>(widget))
        maximizable = false;

    setTitleBarHeight(40);
    // Listing the close button keeps presses on it from starting a drag.
    addTitleObjects(titleWidget->titleObjects());
    connect(titleWidget, SIGNAL(sigCloseClicked()), widget, SLOT(close()));
    if (widget->windowFlags() & Qt::FramelessWindowHint)
        widget->installEventFilter(this);
}

void FramelessWidgetHelper::setTitleBarHeight(int h)
{
    titleWidget->setFixedHeight(h);
    // The caption band reaches six pixels below the bar. For example, a bar of 44 at a factor of
    // 1.5 is 66 pixels high, and hitTest treats y below 72 as caption.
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
    // With no widget or no title objects, every point in the caption band counts as caption.
    if (!widget || titleObjects_.isEmpty())
        return true;
    // childAt gives the deepest child under pos; only exact members of the list are excluded.
    QWidget *child = widget->childAt(pos);
    return !titleObjects_.contains(child);
}

bool FramelessWidgetHelper::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == widget) {
        // The native window is taken once, at the first WinIdChange after it exists; window_ then
        // stays set, so later id changes are ignored.
        if (event->type() == QEvent::WinIdChange && !window_ && widget->windowHandle()) {
            setWindow(widget->windowHandle());
            NativeEventFilter::registerWindow(window_, this);
            // The window sees every mouse event before the widget under the mouse does, as
            // the native hit test did, so the borders win over children that reach them.
            window_->installEventFilter(this);
        } else if (event->type() == QEvent::WindowStateChange) {
            // A maximised window's contents reach the screen edges; the shadow band comes back
            // when it leaves that state.
            if (widget->isMaximized() && !marginsSaved_) {
                // marginsSaved_ makes the save and the restore happen once each, so repeated state
                // changes cannot overwrite the saved margins with zeros.
                savedMargins_ = widget->contentsMargins();
                marginsSaved_ = true;
                widget->setContentsMargins(0, 0, 0, 0);
            } else if (!widget->isMaximized() && marginsSaved_) {
                marginsSaved_ = false;
                widget->setContentsMargins(savedMargins_);
            }
        }
        // Events on the widget always continue unchanged.
        return false;
    }
    if (watched == window_)
        return windowEvent(event);
    return false;
}

bool FramelessWidgetHelper::windowEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseMove: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (drag_ != Drag::None) {
            followMouse(me->globalPos());
            // During a manual drag every move is consumed so children under the mouse do not
            // react.
            return true;
        }
        if (me->buttons() == Qt::NoButton) {
            // A move with no button held also ends a pending system resize. sigResizeEnd is then
            // sent once, either here or on release.
            if (systemResizing_) {
                systemResizing_ = false;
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
            // sigResizeBegin goes out before the attempt, so listeners hear it whether the
            // platform resize or the manual fallback runs; both end with sigResizeEnd.
            if (window_->startSystemResize(frameless::edgesOf(code))) {
                systemResizing_ = true;
                return true;
            }
            drag_ = Drag::Resize;
            edges_ = frameless::edgesOf(code);
        } else if (code == frameless::HTCAPTION) {
            if (window_->startSystemMove())
                return true;
            // The manual move starts only when the platform refuses a system move.
            drag_ = Drag::Move;
        } else {
            return false;
        }
        // The press point and geometry are the fixed origin for followMouse, which applies the
        // total mouse offset rather than step-by-step deltas.
        pressGlobal_ = me->globalPos();
        pressGeometry_ = widget->geometry();
        // The grab keeps move and release events coming while the pointer is outside the window.
        widget->grabMouse();
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (systemResizing_) {
            systemResizing_ = false;
            emit sigResizeEnd();
        }
        if (drag_ == Drag::None)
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
        // A widget that cannot maximise still consumes the double-click, so children do not see
        // it.
        if (maximizable) {
            if (widget->isMaximized())
                widget->showNormal();
            else
                widget->showMaximized();
        }
        return true;
    }
    case QEvent::Leave:
        // Leaving the window goes through updateCursor's default branch, which takes back only a
        // cursor this helper set.
        updateCursor(frameless::HTCLIENT);
        return false;
    default:
        return false;
    }
}

void FramelessWidgetHelper::followMouse(const QPoint &globalPos)
{
    const QPoint delta = globalPos - pressGlobal_;
    if (drag_ == Drag::Move) {
        widget->move(pressGeometry_.topLeft() + delta);
        return;
    }
    // Each edge follows the mouse, but never past the window's minimum size: a shrinking
    // left or top edge stops where the opposite edge would have to move.
    QRect r = pressGeometry_;
    // A zero minimum is treated as 1x1, so an edge can never cross its opposite.
    const QSize minSize = widget->minimumSize().expandedTo(QSize(1, 1));
    if (edges_ & Qt::LeftEdge)
        r.setLeft(qMin(r.left() + delta.x(), r.right() + 1 - minSize.width()));
    if (edges_ & Qt::RightEdge)
        r.setRight(qMax(r.right() + delta.x(), r.left() + minSize.width() - 1));
    if (edges_ & Qt::TopEdge)
        r.setTop(qMin(r.top() + delta.y(), r.bottom() + 1 - minSize.height()));
    if (edges_ & Qt::BottomEdge)
        r.setBottom(qMax(r.bottom() + delta.y(), r.top() + minSize.height() - 1));
    widget->setGeometry(r);
}

void FramelessWidgetHelper::endDrag()
{
    // Read before drag_ is cleared, so only a manual resize, not a move, reports sigResizeEnd.
    const bool resizing = drag_ == Drag::Resize;
    drag_ = Drag::None;
    widget->releaseMouse();
    if (resizing)
        emit sigResizeEnd();
}

void FramelessWidgetHelper::updateCursor(int code)
{
    Qt::CursorShape shape = Qt::ArrowCursor;
    switch (code) {
    case frameless::HTLEFT:
    case frameless::HTRIGHT:
        shape = Qt::SizeHorCursor;
        break;
    case frameless::HTTOP:
    case frameless::HTBOTTOM:
        shape = Qt::SizeVerCursor;
        break;
    case frameless::HTTOPLEFT:
    case frameless::HTBOTTOMRIGHT:
        shape = Qt::SizeFDiagCursor;
        break;
    case frameless::HTTOPRIGHT:
    case frameless::HTBOTTOMLEFT:
        shape = Qt::SizeBDiagCursor;
        break;
    default:
        // Only a cursor we set is taken back; the widget's own cursor stays.
        if (cursorSet_) {
            widget->unsetCursor();
            cursorSet_ = false;
        }
        return;
    }
    widget->setCursor(shape);
    cursorSet_ = true;
}
