/*
 * A tree widget whose rows are TreeItemWidget objects placed over the nodes' own tree items.
 * addTopItem and addChildItem insert a node's item, then bindRow attaches a new row to it, and
 * each row's signals are forwarded as the tree's own. rememberExpanded records identifiers from
 * the open top-level rows, and addTopItem reopens a top item whose uuid is among them.
 */
#include "ui/others/treewidget.h"

#include "ui/frameless/skinmgr.h"
#include "ui/others/treeitemwidget.h"

#include "data/coursetree.h"

namespace {
constexpr int kTreeStyle = 3;
}

TreeWidget::TreeWidget(QWidget *parent) : QTreeWidget(parent)
{
    SkinMgr::instance()->setStyle(kTreeStyle, this);
    setHeaderHidden(true);
}

TreeItemWidget *TreeWidget::makeRow()
{
    auto *row = new TreeItemWidget;
    // The row's signals are forwarded signal to signal, so listeners connect once to the tree
    // instead of to every row.
    connect(row, SIGNAL(sig_showCenter(QTreeWidgetItem *)), this, SIGNAL(sig_showCenter(QTreeWidgetItem *)));
    connect(row, SIGNAL(sig_finish()), this, SIGNAL(sig_finish()));
    return row;
}

void TreeWidget::bindRow(TreeItemWidget *row, kx2::CourseDataBase *node, int kind)
{
    // The tree now frees the item with its rows.
    node->treeItemShown();
    // The item is already in this tree at this point, because both callers add it before calling
    // bindRow.
    setItemWidget(node->treeItem, 0, row);
    // setItem runs before setNode, since setNode also writes the title into the item.
    row->setItem(node->treeItem);
    row->setNode(kind, node);
}

TreeItemWidget *TreeWidget::addTopItem(kx2::CourseDataBase *node, int kind)
{
    if (!node || !node->treeItem)
        return nullptr;
    TreeItemWidget *row = makeRow();
    addTopLevelItem(node->treeItem);
    bindRow(row, node, kind);
    // expanded_ holds the chapterUuid values that rememberExpanded collected from the rows, so a
    // top item reopens only when its uuid is among them.
    if (expanded_.contains(node->uuid))
        node->treeItem->setExpanded(true);
    return row;
}

TreeItemWidget *TreeWidget::addChildItem(QTreeWidgetItem *parent, kx2::CourseDataBase *node, int kind)
{
    // A parent that is not in this tree (a sub-category whose top category is unknown) takes
    // no children: they would be invisible and never freed by a clear.
    if (!parent || parent->treeWidget() != this || !node || !node->treeItem)
        return nullptr;
    TreeItemWidget *row = makeRow();
    parent->addChild(node->treeItem);
    bindRow(row, node, kind);
    return row;
}

void TreeWidget::rememberExpanded()
{
    expanded_.clear();
    // Only top-level items are checked; expanded children are not recorded.
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = topLevelItem(i);
        if (!item->isExpanded())
            continue;
        if (TreeItemWidget *row = rowOf(item))
            expanded_.append(row->chapterUuid());
    }
}

TreeItemWidget *TreeWidget::rowOf(QTreeWidgetItem *item) const
{
    // Returns null for a null item or for an item that has no TreeItemWidget row.
    return item ? qobject_cast<TreeItemWidget *>(itemWidget(item, 0)) : nullptr;
}
