#pragma once
// One row of a course tree: the node's kind mark, its elided title, and the buttons that edit
// the node, add under it or delete it. Sits in the node's own tree item.
//
// The row does not own its node: the nodes belong to the account's course tree (or to their
// course), which retires them when it is replaced; the row holds its node, so it stays
// readable while the row lives. GUI thread.

#include <QString>
#include <QWidget>

#include "data/coursetree.h"

class QMenu;
class QTreeWidgetItem;

namespace Ui {
class TreeItemWidget;
}

namespace kx2 {
class Category;
class ChapterData;
class CourseData;
class CourseDataBase;
class PartData;
} // namespace kx2

class TreeItemWidget : public QWidget {
    Q_OBJECT

public:
    explicit TreeItemWidget(QWidget *parent = nullptr);
    ~TreeItemWidget() override;

    void setItem(QTreeWidgetItem *item);
    QTreeWidgetItem *item() const { return item_; }
    // Binds the row to a node of kind 6 top category, 7 sub-category, 8 course, 9 chapter or
    // 10 part and sets the row's look for that kind.
    void setNode(int kind, kx2::CourseDataBase *node);
    // Keeps the full title and shows it elided to the room the row's buttons leave.
    void setTitle(const QString &title);
    void showEditButtons(bool show);
    // normal: the plain colour; otherwise blue while the row's item is selected.
    void updateTitleColor(bool normal);
    // Asks for confirmation and sends the delete of the node with this uuid.
    void deleteNode(const QString &uuid);
    // The one add menu of the program, with its two actions connected to this row.
    QMenu *addMenu();

    int kind() const { return kind_; }
    QString title() const { return title_; }
    QString chapterUuid() const { return chapterUuid_; }
    kx2::Category *topCategory() const { return topCategory_; }
    kx2::Category *subCategory() const { return subCategory_; }
    kx2::CourseData *course() const { return course_; }
    kx2::ChapterData *chapter() const { return chapter_; }
    kx2::PartData *part() const { return part_; }
    // The node the row shows, whatever its kind.
    kx2::CourseDataBase *node() const;

Q_SIGNALS:
    void sig_finish();
    void sig_showCenter(QTreeWidgetItem *item);

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private Q_SLOTS:
    void on_pushButton_species_edit_clicked();
    void on_pushButton_species_add_clicked();
    void on_pushButton_species_delete_clicked();
    void on_pushButton_course_edit_clicked();
    void on_pushButton_course_delete_clicked();
    void on_pushButton_chapter_edit_clicked();
    void on_pushButton_chapter_add_clicked();
    void on_pushButton_chapter_delete_clicked();
    void slot_addSmallCategory();
    void slot_addNewCourse();
    void slot_deleteCallBack(QString json_result, QString errmsg);

private:
    void layoutTitle();
    class QPushButton *ownDeleteButton() const;

    Ui::TreeItemWidget *ui;
    QTreeWidgetItem *item_ = nullptr;
    int kind_ = 0;
    QString title_;
    QString chapterUuid_;
    kx2::NodeRef<kx2::Category> topCategory_;
    kx2::NodeRef<kx2::CourseData> course_;
    kx2::NodeRef<kx2::Category> subCategory_;
    kx2::NodeRef<kx2::ChapterData> chapter_;
    kx2::NodeRef<kx2::PartData> part_;
};
