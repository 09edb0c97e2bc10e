/*
 * Shows the chapter and part catalogue of one course: a header with hidden sync and refresh
 * buttons, a stack that switches between an empty hint and the tree, and a create-chapter button.
 * setCourse adds each chapter as a top row of kind 9 and its parts as child rows of kind 10.
 * Clicking a row remembers it and emits sig_queryVideoData; slot_fileCallBack then parses the
 * video list into that row's chapter or part and emits sig_videoTable. Saves in the chapter and
 * part dialogs, and the tree's sig_finish, start a reload that fetches the course detail again,
 * with reloadGeneration_ guarding against stale replies.
 */
#include "ui/others/chapterpartform.h"

#include "ui/frameless/skinmgr.h"
#include "ui/others/addchapterform.h"
#include "ui/others/addpartform.h"
#include "ui/others/replyticket.h"
#include "ui/others/treeitemwidget.h"
#include "ui/others/treewidget.h"

#include "data/coursetree.h"
#include "data/dpiscale.h"
#include "data/prompt.h"
#include "net/netmgr.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QVBoxLayout>

ChapterPartForm::ChapterPartForm(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ChapterPartForm"));
    setWindowTitle(QStringLiteral("Form"));
    resize(278, 589);
    // The minimum width is 250 logical pixels times the dpi scale, for example 375 at scale 1.5.
    setMinimumWidth(int(250 * dpiScale()));
    auto *outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout"));
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *chapter = new QWidget(this);
    chapter->setObjectName(QStringLiteral("widget_chapter"));
    outer->addWidget(chapter);
    auto *column = new QVBoxLayout(chapter);
    column->setObjectName(QStringLiteral("verticalLayout_2"));
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);

    auto *back = new QWidget(chapter);
    back->setObjectName(QStringLiteral("widget_chapter_back"));
    auto *backGrid = new QGridLayout(back);
    backGrid->setObjectName(QStringLiteral("gridLayout_4"));
    backGrid->setContentsMargins(0, 0, 0, 0);
    auto *head = new QWidget(back);
    head->setObjectName(QStringLiteral("widget"));
    auto *headGrid = new QGridLayout(head);
    headGrid->setObjectName(QStringLiteral("gridLayout"));
    auto *caption = new QLabel(tr("课程章节"), head);
    caption->setObjectName(QStringLiteral("label_chapter"));
    headGrid->addWidget(caption, 0, 0);
    headGrid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 1);
    auto *sync = new QPushButton(tr("同步"), head);
    sync->setObjectName(QStringLiteral("pushButton_uptoservice"));
    headGrid->addWidget(sync, 0, 2);
    auto *refresh = new QPushButton(tr("刷新"), head);
    refresh->setObjectName(QStringLiteral("pushButton_refresh"));
    headGrid->addWidget(refresh, 0, 3);
    backGrid->addWidget(head, 0, 0);

    stack_ = new QStackedWidget(back);
    stack_->setObjectName(QStringLiteral("stackedWidget"));
    emptyPage_ = new QWidget;
    emptyPage_->setObjectName(QStringLiteral("page_emtpy"));
    auto *emptyGrid = new QGridLayout(emptyPage_);
    emptyGrid->setObjectName(QStringLiteral("gridLayout_3"));
    emptyGrid->addItem(new QSpacerItem(20, 200, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 0);
    auto *picture = new QLabel(emptyPage_);
    picture->setObjectName(QStringLiteral("label_empty"));
    picture->setAlignment(Qt::AlignCenter);
    picture->setText(
        QStringLiteral("<html><head/><body><p><img src=\":/images/left/nothing.png\"/></p></body></html>"));
    emptyGrid->addWidget(picture, 1, 0);
    auto *hintRow = new QHBoxLayout;
    hintRow->setObjectName(QStringLiteral("horizontalLayout"));
    hintRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto *hint = new QLabel(tr("暂无章节，创建章"), emptyPage_);
    hint->setObjectName(QStringLiteral("label_txt_empty"));
    hintRow->addWidget(hint);
    hintRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    emptyGrid->addLayout(hintRow, 2, 0);
    emptyGrid->addItem(new QSpacerItem(20, 199, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 0);
    stack_->addWidget(emptyPage_);

    chapterPage_ = new QWidget;
    chapterPage_->setObjectName(QStringLiteral("page_chapters"));
    auto *treeGrid = new QGridLayout(chapterPage_);
    treeGrid->setObjectName(QStringLiteral("gridLayout_2"));
    treeGrid->setContentsMargins(9, 0, 0, 0);
    tree_ = new TreeWidget(chapterPage_);
    tree_->setObjectName(QStringLiteral("treeWidget"));
    tree_->setHeaderLabel(QStringLiteral("1"));
    treeGrid->addWidget(tree_, 0, 0);
    stack_->addWidget(chapterPage_);
    backGrid->addWidget(stack_, 1, 0);
    column->addWidget(back, 1);

    auto *end = new QWidget(chapter);
    end->setObjectName(QStringLiteral("widget_chapterend"));
    auto *endGrid = new QGridLayout(end);
    endGrid->setObjectName(QStringLiteral("gridLayout_6"));
    endGrid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 0);
    auto *add = new QPushButton(tr("创建章"), end);
    add->setObjectName(QStringLiteral("pushButton_addchapter"));
    endGrid->addWidget(add, 0, 1);
    endGrid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 2);
    column->addWidget(end);

    // The sync and refresh buttons are hidden, but on_pushButton_refresh_clicked is still reached
    // through the connections below.
    sync->hide();
    refresh->hide();
    stack_->setCurrentWidget(emptyPage_);
    SkinMgr::instance()->setStyle(4, this);
    // connectSlotsByName links the on_treeWidget_* and on_pushButton_* slots through the object
    // names set above, so those names must not change.
    QMetaObject::connectSlotsByName(this);

    // Every page hears every save of a chapter or part; only the visible one reloads.
    connect(AddChapterForm::instance(), SIGNAL(sig_finish()), this, SLOT(on_pushButton_refresh_clicked()));
    connect(AddPartForm::instance(), SIGNAL(sig_finish()), this, SLOT(on_pushButton_refresh_clicked()));
    // The tree's own sig_finish also starts a reload.
    connect(tree_, SIGNAL(sig_finish()), this, SLOT(on_pushButton_refresh_clicked()));
}

QString ChapterPartForm::shownPage() const
{
    // Returns the object name of the current page ("page_emtpy" or "page_chapters", spelled as set
    // above), or an empty string when there is none.
    return stack_->currentWidget() ? stack_->currentWidget()->objectName() : QString();
}

void ChapterPartForm::setCourse(kx2::CourseData *course)
{
    // course_ is kept even when null, so a later reload or add-chapter click sees no course.
    course_ = course;
    if (!course)
        return;
    // Rows are appended to whatever the tree already holds; the reload path clears the tree before
    // it gets here.
    for (kx2::ChapterData *chapter : course->chapters) {
        TreeItemWidget *row = tree_->addTopItem(chapter, 9);
        for (kx2::PartData *part : chapter->parts)
            tree_->addChildItem(row->item(), part, 10);
    }
    stack_->setCurrentWidget(course->chapters.isEmpty() ? emptyPage_ : chapterPage_);
}

void ChapterPartForm::clearHighlight()
{
    // Only this call passes true to updateTitleColor; the click handler passes false.
    if (remembered_)
        remembered_->updateTitleColor(true);
}

void ChapterPartForm::on_treeWidget_itemClicked(QTreeWidgetItem *item, int column)
{
    Q_UNUSED(column)
    if (remembered_)
        remembered_->updateTitleColor(false);
    // rowOf gives null for an item with no row widget; such a click changes nothing more.
    TreeItemWidget *row = tree_->rowOf(item);
    if (!row)
        return;
    remembered_ = row;
    row->updateTitleColor(false);
    // A row carries either a chapter or a part. The chapter is checked first and both are used
    // through their common base.
    kx2::CourseDataBase *node = row->chapter() ? static_cast<kx2::CourseDataBase *>(row->chapter())
                                               : static_cast<kx2::CourseDataBase *>(row->part());
    if (!node)
        return;
    // The flag is read and then cleared before the emit, so only the first click after it was set
    // reports true; later clicks report false.
    const bool pending = node->needsRefresh();
    node->setNeedsRefresh(false);
    emit sig_queryVideoData(node->uuid, this, node->id, pending);
}

void ChapterPartForm::on_treeWidget_clicked(QModelIndex index)
{
    QTreeWidgetItem *item = tree_->itemOf(index);
    // Clicking a row that has children toggles it open or closed; a leaf row is left alone.
    if (item && item->childCount() > 0)
        item->setExpanded(!item->isExpanded());
}

void ChapterPartForm::on_pushButton_addchapter_clicked()
{
    AddChapterForm::instance()->openFor(course_, nullptr);
}

void ChapterPartForm::on_pushButton_refresh_clicked()
{
    // Every form instance hears every save, so only a visible form that has a course reloads.
    if (!isVisible() || !course_)
        return;
    // remembered_ is dropped because clear() below deletes the rows it could point to.
    remembered_ = nullptr;
    // This runs before clear(), while the rows it looks at still exist.
    tree_->rememberExpanded();
    tree_->clear();
    // Each reload takes a new number. For example, two quick reloads take 1 and then 2; when the
    // reply for 1 arrives, reloadGeneration_ is already 2 and the reply is dropped.
    const int generation = ++reloadGeneration_;
    const QString uuid = course_->uuid;
    auto *ticket = new ReplyTicket(this, [this, generation, uuid](const QString &result, const QString &errMsg) {
        // A reply of an earlier reload, or for a course this form no longer shows, changes
        // nothing.
        if (generation != reloadGeneration_ || !course_ || course_->uuid != uuid)
            return;
        // The uuid check also drops a reply meant for a course this form was switched away from.
        slot_queryCourseDetailCallBack(result, errMsg);
    });
    NetMgr::instance()->queryCourseDetail(ticket, "slot_callBack", uuid, course_->courseType, course_->courseId());
}

void ChapterPartForm::slot_queryCourseDetailCallBack(QString json_result, QString errMsg)
{
    if (!errMsg.isEmpty()) {
        kx2::prompt(tr("提示"), errMsg, {tr("确定")});
        return;
    }
    if (!course_)
        return;
    // Course type 3 goes through parseKxsDetail; every other type goes through parseDetail, as in
    // the centre pane.
    if (course_->courseType == 3)
        course_->parseKxsDetail(json_result);
    else
        course_->parseDetail(json_result);
    // The re-parsed course refills the tree, which on_pushButton_refresh_clicked cleared.
    setCourse(course_);
    // After a reload the emit carries an empty uuid, the course id where a click passes the node
    // id, and true for the pending flag.
    emit sig_queryVideoData(QString(), this, course_->courseId(), true);
}

void ChapterPartForm::slot_fileCallBack(QString result, QString errMsg)
{
    if (!errMsg.isEmpty()) {
        kx2::prompt(tr("提示"), errMsg, {tr("确定")});
        return;
    }
    // With no remembered row, for example after a reload cleared it, the video list is not stored
    // anywhere.
    if (!remembered_)
        return;
    if (kx2::ChapterData *chapter = remembered_->chapter()) {
        chapter->parseVideoList(result);
        emit sig_videoTable(chapter->uuid, 9, chapter);
    }
    // remembered_ is checked again before the part branch; a row holds only one of chapter or
    // part, so at most one branch acts.
    if (remembered_ && remembered_->part()) {
        kx2::PartData *part = remembered_->part();
        part->parseVideoList(result);
        emit sig_videoTable(part->uuid, 10, part);
    }
}
