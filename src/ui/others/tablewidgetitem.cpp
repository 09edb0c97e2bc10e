#include "ui/others/tablewidgetitem.h"

bool TableWidgetItem::operator<(const QTableWidgetItem &other) const
{
    // Every cell of the file table is one of ours; a foreign cell compares by key 1, the key
    // a new cell starts with.
    const auto *mine = dynamic_cast<const TableWidgetItem *>(&other);
    const int otherKey = mine ? mine->sortKey() : 1;
    return otherKey < sortKey_;
}
