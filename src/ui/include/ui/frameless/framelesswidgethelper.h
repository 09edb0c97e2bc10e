#pragma once
// Makes a widget a frameless window with its own title bar: resize borders, a drag band under
// the title bar, double-click maximising for main windows, and the title bar's setters.
//
// The window manager does the moving and resizing (QWindow::startSystemMove and
// startSystemResize); where it refuses (no window manager, and always on the offscreen
// platform) the helper follows the mouse itself until the button is released.

#include "ui/frameless/basicframelesshelper.h"

#include <QMargins>
#include <QPoint>
#include <QRect>

class QWidget;
class FrameLessTitleWidget;

class FramelessWidgetHelper : public BasicFramelessHelper {
    Q_OBJECT

public:
    explicit FramelessWidgetHelper(QWidget *widget);

    // Fixes the title bar at h pixels; the drag band is h + 6 high.
    void setTitleBarHeight(int h);
    void setTitleBackground(const QString &colour);
    void setTitle(const QString &text, const QString &logoPath);
    void setTitleBlack(bool black);
    void setTitleVisible(bool visible);
    void setTitleColor(const QString &colour);
    void setTitleFontSize(int points);

    FrameLessTitleWidget *titleBar() const { return titleWidget; }

    bool isCaptionArea(const QPoint &pos) const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Drag { None, Move, Resize };

    bool windowEvent(QEvent *event);
    void followMouse(const QPoint &globalPos);
    void updateCursor(int code);
    void endDrag();

    QWidget *widget;
    FrameLessTitleWidget *titleWidget;

    Drag drag_ = Drag::None;
    Qt::Edges edges_;
    QPoint pressGlobal_;
    QRect pressGeometry_;
    // A resize handed to the window manager ends at the next mouse event we see.
    bool systemResizing_ = false;
    bool cursorSet_ = false;
    // The contents margins (the shadow band) to give back when the window leaves maximised.
    bool marginsSaved_ = false;
    QMargins savedMargins_;
};
