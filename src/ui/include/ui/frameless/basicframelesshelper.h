#pragma once
// The frame's settings for one watched window: the height of the drag band, the widths of the
// resize borders, the controls inside the band that stay clickable and whether the window may
// be maximised or minimised. Subclasses say what the drag area is and drive the window.

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWindow>

class BasicFramelessHelper : public QObject {
    Q_OBJECT
    Q_PROPERTY(int titleHeight READ titleHeight WRITE setTitleHeight NOTIFY titleHeightChanged)
    Q_PROPERTY(int leftResizeMargin READ leftResizeMargin WRITE setLeftResizeMargin NOTIFY leftResizeMarginChanged)
    Q_PROPERTY(int topResizeMargin READ topResizeMargin WRITE setTopResizeMargin NOTIFY topResizeMarginChanged)
    Q_PROPERTY(int rightResizeMargin READ rightResizeMargin WRITE setRightResizeMargin NOTIFY rightResizeMarginChanged)
    Q_PROPERTY(
        int bottomResizeMargin READ bottomResizeMargin WRITE setBottomResizeMargin NOTIFY bottomResizeMarginChanged)
    Q_PROPERTY(bool maximizable MEMBER maximizable)
    Q_PROPERTY(bool minimable MEMBER minimable)

public:
    // The target is the watched object and becomes the helper's parent.
    explicit BasicFramelessHelper(QObject *target);
    // Takes the window out of the window table when it was registered.
    ~BasicFramelessHelper() override;

    int titleHeight() const { return titleHeight_; }
    int leftResizeMargin() const { return leftResizeMargin_; }
    int topResizeMargin() const { return topResizeMargin_; }
    int rightResizeMargin() const { return rightResizeMargin_; }
    int bottomResizeMargin() const { return bottomResizeMargin_; }
    bool isMaximizable() const { return maximizable; }
    bool isMinimable() const { return minimable; }
    QObjectList titleObjects() const { return titleObjects_; }
    QWindow *window() const { return window_; }

    Q_INVOKABLE void addTitleObject(QObject *obj);
    Q_INVOKABLE void addTitleObjects(QObjectList objs);

    // The region code of a point in window coordinates (see frameless/hittest.h) for a window
    // of the given size and state, with this helper's margins, band and drag area.
    int hitTest(int x, int y, const QSize &size, bool maximized) const;

    // Whether a point of the title band, in window coordinates, belongs to the drag area.
    virtual bool isCaptionArea(const QPoint &pos) const = 0;

public slots:
    void setTitleHeight(int h);
    void setLeftResizeMargin(int m);
    void setTopResizeMargin(int m);
    void setRightResizeMargin(int m);
    void setBottomResizeMargin(int m);

signals:
    void titleHeightChanged(int);
    void leftResizeMarginChanged(int);
    void topResizeMarginChanged(int);
    void rightResizeMarginChanged(int);
    void bottomResizeMarginChanged(int);
    void sigResizeBegin();
    void sigResizeEnd();

protected:
    // Called once the watched widget has its native window.
    void setWindow(QWindow *window);

    QPointer<QWindow> window_;
    WId windowId_ = 0;
    QObject *target;
    QObjectList titleObjects_;
    int titleHeight_ = 0;
    int leftResizeMargin_ = 6;
    int topResizeMargin_ = 6;
    int rightResizeMargin_ = 6;
    int bottomResizeMargin_ = 6;
    bool maximizable = true;
    bool minimable = true;
};
