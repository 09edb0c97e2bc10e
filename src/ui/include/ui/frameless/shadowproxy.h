#pragma once
// A 5-pixel drop shadow and a white body for a frameless window, painted from an event filter
// before the window paints itself, so window classes need no paint code. The shadow band lies
// inside the window's rectangle: the window's contents margins keep the contents off it.

#include <QObject>
#include <QPixmap>
#include <QVector>

class QWidget;

class ShadowProxy : public QObject {
    Q_OBJECT

public:
    explicit ShadowProxy(QWidget *widget);
    ~ShadowProxy() override;

    // True: a 5-pixel shadow; false: none, so a maximised window's contents reach the edges.
    void setShadowVisible(bool visible);
    int shadowWidth() const { return shadowWidth_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void paintShadow();

    QWidget *widget;
    QVector<QPixmap> pieces;
    int shadowWidth_ = 5;
};
