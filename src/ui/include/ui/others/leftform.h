#pragma once
// The left pane of the main window: the signed-in account's course catalogue as a tree of top
// categories, sub-categories and courses, with a refresh button and a sort box above it and
// the create buttons below it. A clicked course opens in the centre pane; a context menu moves
// a sub-category or a course into another category ("剪切", then "粘贴").
//
// The panel keeps no catalogue data of its own: the nodes belong to the account's course tree,
// which the course-list request replaces and retires; the panel holds the nodes it keeps, and
// the tree it shows by guarded pointer. Each reload has a generation number; a course-list reply or a pending
// second fill stage of an earlier generation does nothing, so a reload started by a dialog or
// a row's delete in the middle of another never fills the tree twice or from freed items.
// GUI thread.

#include <QCollator>
#include <QModelIndex>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "data/coursetree.h"

class QMenu;
class QTreeWidgetItem;
class TreeItemWidget;
class TreeWidget;

namespace Ui {
class LeftForm;
}

namespace kx2 {
class CourseData;
class CourseDataBase;
class LeftTreeData;
} // namespace kx2

class LeftForm : public QWidget {
    Q_OBJECT

public:
    explicit LeftForm(QWidget *parent = nullptr);
    ~LeftForm() override;

    // The stack shows the empty page; the tree and the members stay as they are (logout).
    void showEmptyPage();
    // Selects the remembered node again and gives back the refresh controls; the last step of
    // every fill that found a course tree.
    void restoreSelection();
    // The menu for the node under the last right click, or null.
    QMenu *contextMenuFor();
    void buildContextMenus();
    // Keeps a copy of node with course id 0 for the course dialog's "create".
    void rememberNode(kx2::CourseDataBase *node);
    // Fills the tree from the account's course tree in the chosen sort order.
    void rebuildTree();
    void buildTreeByOrder();
    void buildTreeByTime();
    void buildTreeByName();
    void addCoursesByOrder(kx2::LeftTreeData *tree);
    void addCoursesByTime(kx2::LeftTreeData *tree);
    void addCoursesByName(kx2::LeftTreeData *tree);

    // Puts nodes in the order of a sort mode: 0 order number ascending, then node id
    // descending; 1 node id descending, equal ids in the order given (the maps' uuid order);
    // 2 by name through the collator.
    static QList<kx2::CourseDataBase *> sortedNodes(QList<kx2::CourseDataBase *> nodes, int mode,
                                                    const QCollator &collator);
    // The name order: Chinese, digits by value, letter case ignored.
    static QCollator nameCollator();

    // State for the tests and the main window.
    TreeWidget *treeWidget() const;
    int sortMode() const { return sortMode_; }
    int generation() const { return generation_; }
    kx2::CourseData *templateNode() const { return templateNode_; }
    kx2::CourseDataBase *cutNode() const { return cutNode_; }
    kx2::CourseDataBase *menuNode() const { return menuNode_; }
    TreeItemWidget *clickedRow() const;

Q_SIGNALS:
    void sig_showCourse(QString, QString);
    void sig_showChapter(kx2::CourseData *course);
    void sig_refresh();
    void sig_showLoginDialog();
    void sig_clearAllInfo();
    void sig_showEmpty();

public Q_SLOTS:
    void on_pushButton_refresh_clicked();
    void slot_updateRefleshButton();

private Q_SLOTS:
    void on_pushButton_createcourse_clicked();
    void on_pushButton_createcategory_clicked();
    void slot_callBack(QString json_result, QString errmsg);
    void slot_PasteCallBack(QString json_result, QString errmsg);
    void on_treeWidget_itemClicked(QTreeWidgetItem *item, int column = 0);
    void slot_createCourse(QString link);
    void slot_clickedCut();
    void slot_clickedPaste();
    void slot_clickedCancel();
    void on_treeWidget_customContextMenuRequested(QPoint pos);
    void on_comboBox_list_sort_type_currentIndexChanged(int index);
    void on_treeWidget_clicked(QModelIndex index);

private:
    friend class CourseListReply;

    // False (after the warning and the login request) when no account is signed in.
    bool requireLogin();
    void setRefreshEnabled(bool enabled);
    void fillCategories(int mode);
    void fillCourses(kx2::LeftTreeData *tree, int mode);
    // The cut node as the current course tree has it, or null when it is gone.
    kx2::CourseDataBase *liveCutNode();

    Ui::LeftForm *ui;
    QPointer<TreeItemWidget> clickedRow_;
    kx2::NodeRef<kx2::CourseData> templateNode_;
    int menuNodeKind_ = 0;
    kx2::NodeRef<kx2::CourseDataBase> menuNode_;
    kx2::NodeRef<kx2::CourseDataBase> cutNode_;
    int sortMode_ = 0;
    // Raised by every reload; replies and fill stages carry the value they started with.
    int generation_ = 0;
    // The course tree of the current fill (its nodes' items are the tree widget's).
    QPointer<kx2::LeftTreeData> shownTree_;
    QCollator collator_;
};

// The receiver of one course-list request of the panel: hands the reply to the panel only
// while no newer reload has begun, then goes.
class CourseListReply : public QObject {
    Q_OBJECT

public:
    CourseListReply(LeftForm *panel, int generation);

public Q_SLOTS:
    void slot_callBack(QString json_result, QString errmsg);

private:
    LeftForm *panel_;
    int generation_;
};
