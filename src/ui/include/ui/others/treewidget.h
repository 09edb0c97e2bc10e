#pragma once
// The tree view of both course trees: the catalogue (categories and courses) and a course
// page's chapters and parts. Each node is shown by a TreeItemWidget in the node's own item;
// the tree takes the item over and frees it (with its row) when it is cleared, so an item
// is added once and never again after a clear. GUI thread.

#include <QStringList>
#include <QTreeWidget>

namespace kx2 {
class CourseDataBase;
}

class TreeItemWidget;

class TreeWidget : public QTreeWidget {
    Q_OBJECT

public:
    explicit TreeWidget(QWidget *parent = nullptr);

    // Adds the node's item at the top level, or as the last child of parent, with a new row.
    // A top-level item whose uuid is in the expanded list is expanded.
    TreeItemWidget *addTopItem(kx2::CourseDataBase *node, int kind);
    TreeItemWidget *addChildItem(QTreeWidgetItem *parent, kx2::CourseDataBase *node, int kind);
    // Records the chapter uuids of the top-level rows that are expanded now, top to bottom,
    // so that the owner's next fill opens them again.
    void rememberExpanded();
    QStringList expandedList() const { return expanded_; }

    // The row shown in an item (null for none), and the item of a model index.
    TreeItemWidget *rowOf(QTreeWidgetItem *item) const;
    QTreeWidgetItem *itemOf(const QModelIndex &index) const { return itemFromIndex(index); }

Q_SIGNALS:
    void sig_finish();
    void sig_showCenter(QTreeWidgetItem *item);

private:
    TreeItemWidget *makeRow();
    void bindRow(TreeItemWidget *row, kx2::CourseDataBase *node, int kind);

    QStringList expanded_;
};
