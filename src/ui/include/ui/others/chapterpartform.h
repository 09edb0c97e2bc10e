#pragma once
// The left column of a course page: the course's chapters and their parts in a tree, a button
// that creates a chapter, and a hint page while the course has none. A click asks the course
// page for the node's files; every saved chapter or part makes the visible tree reload the
// course detail and tell the course page to drop its file pages.
//
// Replies are checked against the request they answer: a file list is parsed only while its
// node is still the one on show, a detail reply only for the latest reload of this course.
// GUI thread.

#include <QModelIndex>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "ui/others/treeitemwidget.h"
#include "data/coursetree.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QTreeWidgetItem;
class TreeWidget;

namespace kx2 {
class CourseData;
class CourseDataBase;
} // namespace kx2

class ChapterPartForm : public QWidget {
    Q_OBJECT

public:
    explicit ChapterPartForm(QWidget *parent = nullptr);

    void setCourse(kx2::CourseData *course);
    // Detaches the form from its course (the course tree is being rebuilt).
    void dropCourse() { course_ = nullptr; }
    void clearHighlight();

    kx2::CourseData *course() const { return course_; }
    TreeWidget *treeWidget() const { return tree_; }
    TreeItemWidget *rememberedRow() const { return remembered_; }
    // The stack's page: "page_emtpy" or "page_chapters".
    QString shownPage() const;

Q_SIGNALS:
    void sig_queryVideoData(QString uuid, QWidget *This, int course_id, bool needUpDate);
    void sig_videoTable(QString uuid, int category, kx2::CourseDataBase *data);

public Q_SLOTS:
    void slot_fileCallBack(QString result, QString errMsg);

private Q_SLOTS:
    void on_pushButton_addchapter_clicked();
    void on_pushButton_refresh_clicked();
    void on_treeWidget_itemClicked(QTreeWidgetItem *item, int column);
    void on_treeWidget_clicked(QModelIndex index);
    void slot_queryCourseDetailCallBack(QString json_result, QString errMsg);

private:
    kx2::NodeRef<kx2::CourseData> course_;
    QPointer<TreeItemWidget> remembered_;
    TreeWidget *tree_ = nullptr;
    QStackedWidget *stack_ = nullptr;
    QWidget *emptyPage_ = nullptr;
    QWidget *chapterPage_ = nullptr;
    // Raised by every reload; only the reply of the latest one rebuilds the tree.
    int reloadGeneration_ = 0;
};
