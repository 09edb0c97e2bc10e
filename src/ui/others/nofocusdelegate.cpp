/*
 * Paints items through the base delegate from an option copy with the focus flag cleared.
 */
#include "others/nofocusdelegate.h"

void NoFocusDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem plain(option);
    plain.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, plain, index);
}
