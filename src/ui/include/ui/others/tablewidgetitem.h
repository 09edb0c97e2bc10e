#pragma once
// The file table's cell: it sorts by an integer key of its own instead of its text, and in the
// reverse sense, so that the table sorted descending lists its rows by ascending key (chapter
// and part rows carry -1 and come first).

#include <QTableWidgetItem>

class TableWidgetItem : public QTableWidgetItem {
public:
    using QTableWidgetItem::QTableWidgetItem;

    int sortKey() const { return sortKey_; }
    void setSortKey(int key) { sortKey_ = key; }

    // True when the other cell's key is smaller than this one's.
    bool operator<(const QTableWidgetItem &other) const override;

private:
    int sortKey_ = 1;
};
