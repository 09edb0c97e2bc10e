/*
 * Paints a shadow band and a white body on a widget from an event filter installed on it, and the
 * widget's own painting then follows on top. The constructor loads eight edge and corner pictures
 * in the fixed order that paintShadow indexes. setShadowVisible changes the band width and the
 * contents margins together.
 */
#include "ui/frameless/shadowproxy.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

ShadowProxy::ShadowProxy(QWidget *widget) : QObject(widget), widget(widget)
{
    widget->installEventFilter(this);
    shadowWidth_ = 5;
    widget->setContentsMargins(5, 5, 5, 5);
    // This order fixes the indices paintShadow uses: 0-3 are the left, right, top and bottom
    // edges, and 4-7 are the left_top, right_top, left_bottom and right_bottom corners.
    for (const char *name : {"left", "right", "top", "bottom", "left_top", "right_top", "left_bottom", "right_bottom"})
        pieces.append(QPixmap(QStringLiteral(":/shadow/shadow_%1.png").arg(QLatin1String(name))));
    widget->setAttribute(Qt::WA_TranslucentBackground);
}

ShadowProxy::~ShadowProxy()
{
    widget->removeEventFilter(this);
}

void ShadowProxy::setShadowVisible(bool visible)
{
    shadowWidth_ = visible ? 5 : 0;
    widget->setContentsMargins(shadowWidth_, shadowWidth_, shadowWidth_, shadowWidth_);
}

bool ShadowProxy::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == widget) {
        if (event->type() == QEvent::Paint)
            paintShadow();
        else if (event->type() == QEvent::Show)
            widget->repaint();
    }
    // Passing every event on lets the widget paint itself over the shadow just drawn.
    return false;
}

void ShadowProxy::paintShadow()
{
    const int w = widget->width(), h = widget->height(), s = shadowWidth_;
    QPainter p(widget);
    // Corners are (s+2)-pixel squares and are drawn even at width 0; with w=100, h=80 and s=5, the
    // bottom-right corner covers x 93..99 and y 73..79.
    p.drawPixmap(QRect(0, 0, s + 2, s + 2), pieces[4]);
    p.drawPixmap(QRect(w - s - 2, 0, s + 2, s + 2), pieces[5]);
    p.drawPixmap(QRect(0, h - s - 2, s + 2, s + 2), pieces[6]);
    p.drawPixmap(QRect(w - s - 2, h - s - 2, s + 2, s + 2), pieces[7]);
    if (s > 0) {
        const int vert = qMax(0, h - 2 * s - 4), horiz = qMax(0, w - 2 * s - 4);
        p.drawPixmap(0, s + 2, pieces[0].scaled(s, vert, Qt::IgnoreAspectRatio, Qt::FastTransformation));
        p.drawPixmap(w - s, s + 2, pieces[1].scaled(s, vert, Qt::IgnoreAspectRatio, Qt::FastTransformation));
        p.drawPixmap(s + 2, 0, pieces[2].scaled(horiz, s, Qt::IgnoreAspectRatio, Qt::FastTransformation));
        p.drawPixmap(s + 2, h - s, pieces[3].scaled(horiz, s, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QColor(0, 0, 0, 30));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRect(s, s, w - 2 * s, h - 2 * s), 0, 0);
}
