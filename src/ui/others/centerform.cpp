/*
 * Runs the right-hand pane, which keeps one course-detail page per course node id in pages_,
 * stacked behind a blank page and a hint page. slot_showChapter shows a page already built for
 * that id, or asks the network for the course detail through a ReplyTicket. The reply reaches
 * slot_queryCourseDetailCallBack, which parses it into the current course, replaces any old page
 * and shows the new one. current_ is the course last asked for and is shared by both steps.
 * Clearing or refreshing nulls it, so successful replies that arrive later are dropped.
 */
#include "ui/others/centerform.h"

#include "ui/frameless/skinmgr.h"
#include "ui/others/centerdetailform.h"
#include "ui/others/replyticket.h"

#include "data/coursetree.h"
#include "data/prompt.h"
#include "net/netmgr.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QStackedWidget>

CenterForm::CenterForm(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CenterForm"));
    setWindowTitle(QStringLiteral("Form"));
    resize(625, 489);
    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    stack_->setObjectName(QStringLiteral("stackedWidget"));
    grid->addWidget(stack_, 0, 0);
    auto *blank = new QWidget;
    blank->setObjectName(QStringLiteral("page"));
    stack_->addWidget(blank);
    emptyPage_ = new QWidget;
    emptyPage_->setObjectName(QStringLiteral("page_none"));
    auto *row = new QHBoxLayout(emptyPage_);
    row->setObjectName(QStringLiteral("horizontalLayout"));
    row->addItem(new QSpacerItem(191, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto *hint = new QLabel(tr("左侧课程目录中选择一个课程管理加密视频"), emptyPage_);
    hint->setObjectName(QStringLiteral("label_empty"));
    hint->setAlignment(Qt::AlignCenter);
    row->addWidget(hint);
    row->addItem(new QSpacerItem(190, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    stack_->addWidget(emptyPage_);
    SkinMgr::instance()->setStyle(4, this);
    stack_->setCurrentWidget(emptyPage_);
}

CenterDetailForm *CenterForm::pageFor(int nodeId) const
{
    // value() gives null for an unknown id, and qobject_cast turns null or a widget of another
    // type into null, so callers can test the result directly.
    return qobject_cast<CenterDetailForm *>(pages_.value(nodeId));
}

QWidget *CenterForm::shownPage() const
{
    return stack_->currentWidget();
}

void CenterForm::slot_showChapter(kx2::CourseData *courseData)
{
    if (!courseData)
        return;
    current_ = courseData;
    // A course that already has a page costs no request: the page is refreshed and brought
    // forward.
    if (auto *page = pageFor(courseData->id)) {
        page->refreshOnShow();
        stack_->setCurrentWidget(page);
        return;
    }
    // The uuid is copied so the reply can be matched against current_ when it arrives. For
    // example, click A and then B: A's success comes back while current_ is B, the uuids differ,
    // and it is dropped.
    const QString uuid = courseData->uuid;
    auto *ticket = new ReplyTicket(this, [this, uuid](const QString &result, const QString &errMsg) {
        // A success for a course that is no longer the current one is dropped; an error is
        // still shown (it changes no course) and gives the tree its refresh button back.
        if (errMsg.isEmpty() && (!current_ || current_->uuid != uuid))
            return;
        slot_queryCourseDetailCallBack(result, errMsg);
    });
    NetMgr::instance()->queryCourseDetail(ticket, "slot_callBack", uuid, courseData->courseType,
                                          courseData->courseId());
}

void CenterForm::slot_queryCourseDetailCallBack(QString json_result, QString errMsg)
{
    // On an error a prompt is shown and the left pane gets its refresh controls back, even though
    // no page changes.
    if (!errMsg.isEmpty()) {
        kx2::prompt(tr("提示"), errMsg, {tr("确定")});
        emit sig_enableLeftRefleshButton();
        return;
    }
    if (!current_)
        return;
    // Course type 3 goes through parseKxsDetail; every other type goes through parseDetail.
    if (current_->courseType == 3)
        current_->parseKxsDetail(json_result);
    else
        current_->parseDetail(json_result);
    // An existing page for this id is replaced rather than reused, so the stack holds at most one
    // page per id. removeWidget runs before delete so the stack lets go of the page first.
    if (QWidget *old = pages_.value(current_->id)) {
        stack_->removeWidget(old);
        delete old;
    }
    auto *page = new CenterDetailForm;
    pages_.insert(current_->id, page);
    stack_->addWidget(page);
    page->setCourse(current_);
    stack_->setCurrentWidget(page);
    emit sig_enableLeftRefleshButton();
}

void CenterForm::slot_clearAllInfo()
{
    // Pages stay cached by id, but each one drops its course. A null current_ makes pending
    // successes be ignored.
    current_ = nullptr;
    for (QWidget *w : qAsConst(pages_))
        if (auto *page = qobject_cast<CenterDetailForm *>(w))
            page->dropCourse();
}

void CenterForm::slot_refresh()
{
    current_ = nullptr;
    // Every cached page is deleted, so the next show for any course fetches its detail again.
    for (QWidget *w : qAsConst(pages_))
        delete w;
    pages_.clear();
    stack_->setCurrentWidget(emptyPage_);
}

void CenterForm::slot_showEmptyPage()
{
    showEmptyPage();
}

void CenterForm::showEmptyPage()
{
    stack_->setCurrentWidget(emptyPage_);
}
