// bg::ValueQt: the client's own kind of bridge value. It carries Qt text and Qt geometry
// through the bridge's key-to-value store and gives them a text form. It adds no fields to
// bg::Value, so a store that keeps plain bg::Value copies keeps everything.
#pragma once

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include "bridge/bgvalue.h"

namespace bg {

class ValueQt : public Value {
public:
    // Types added to the bridge's.
    enum QtType {
        QText = 13,  // QString, kept as UTF-8 text
        RectF = 14,  // x, y, w, h as doubles
        Rect = 15,   // x, y, w, h as ints
        PointF = 16, // x, y as doubles
        Point = 17,  // x, y as ints
        SizeF = 18,  // w, h as doubles
        Size = 19,   // w, h as ints
    };

    ValueQt() = default;
    // The text is the string's UTF-8 bytes up to its first NUL; type 13.
    explicit ValueQt(const QString &text);
    explicit ValueQt(const QRectF &r);
    explicit ValueQt(const QRect &r);
    explicit ValueQt(const QPointF &p);
    explicit ValueQt(const QPoint &p);
    explicit ValueQt(const QSizeF &s);
    explicit ValueQt(const QSize &s);
    explicit ValueQt(const Value &other) { copyValue(other); }
    ~ValueQt() override;

    // Text forms: "[qstr:N]" then the N bytes of text; "[rectf]x:%lf;y:%lf;w:%lf;h:%lf",
    // "[rect]x:%d;y:%d;w:%d;h:%d", "[pointf]x:%lf;y:%lf", "[point]x:%d;y:%d",
    // "[sizef]w:%lf;h:%lf", "[size]w:%d;h:%d"; other types as bg::Value writes them.
    std::string write() const override;
    // Reads any of those forms, or falls back to bg::Value::read. A "[qstr:]" without a
    // length is reported on standard error. "<variant>" followed by text sets the text and
    // leaves the type 0.
    bool read(const char *text) override;

    QString toQString() const;
    QRectF toRectF() const { return QRectF(f_[0], f_[1], f_[2], f_[3]); }
    QRect toRect() const { return QRect(int(n_[0]), int(n_[1]), int(n_[2]), int(n_[3])); }
    QPointF toPointF() const { return QPointF(f_[0], f_[1]); }
    QPoint toPoint() const { return QPoint(int(n_[0]), int(n_[1])); }
    QSizeF toSizeF() const { return QSizeF(f_[0], f_[1]); }
    QSize toSize() const { return QSize(int(n_[0]), int(n_[1])); }
};

} // namespace bg
