#pragma once
// The file table paints its cells without the dotted focus frame: whole rows are selected, and
// the frame around one cell would only look like a stray mark.

#include <QStyledItemDelegate>

class NoFocusDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
