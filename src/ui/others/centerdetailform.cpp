/*
 * Shows one course: the summary at the top, the chapter tree on the left, and a stack of file
 * pages keyed by node uuid on the right. The chapter tree asks for file data through
 * sig_queryVideoData. slot_setVideoData either shows a cached page or queries NetMgr through a
 * ReplyTicket. The reply is forwarded to the requester's slot_fileCallBack only while that widget
 * still exists and, on success, only while its uuid is still wanted_. slot_videoTable replaces or
 * creates the page for a uuid. course_, pages_ and wanted_ are shared across all of these.
 */
#include "ui/others/centerdetailform.h"

#include "ui/frameless/skinmgr.h"
#include "ui/others/centertopform.h"
#include "ui/others/chapterpartform.h"
#include "ui/others/replyticket.h"
#include "ui/others/videotableform.h"

#include "data/coursetree.h"
#include "data/dpiscale.h"
#include "data/prompt.h"
#include "net/netmgr.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

CenterDetailForm::CenterDetailForm(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CenterDetailForm"));
    setWindowTitle(QStringLiteral("Form"));
    resize(632, 467);
    auto *grid = new QGridLayout(this);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    auto *body = new QWidget(this);
    body->setObjectName(QStringLiteral("widget_centerDetail"));
    grid->addWidget(body, 0, 0);
    SkinMgr::instance()->setStyle(4, this);
    initForm();
}

CenterDetailForm::~CenterDetailForm()
{
    // The cached pages are deleted and the map emptied before the top and chapter widgets go.
    dropPages();
    delete top_;
    delete chapters_;
}

void CenterDetailForm::initForm()
{
    const double d = dpiScale();
    auto *body = findChild<QWidget *>(QStringLiteral("widget_centerDetail"));
    top_ = new CenterTopForm;
    chapters_ = new ChapterPartForm(this);
    stack_ = new QStackedWidget;
    connect(chapters_, SIGNAL(sig_queryVideoData(QString, QWidget *, int, bool)), this,
                              SLOT(slot_setVideoData(QString, QWidget *, int, bool)));
    connect(chapters_, SIGNAL(sig_videoTable(QString, int, kx2::CourseDataBase *)), this,
                              SLOT(slot_videoTable(QString, int, kx2::CourseDataBase *)));

    auto *row = new QHBoxLayout;
    row->setSpacing(int(8 * d));
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(chapters_);
    // The stretch of 8 gives the file stack the spare width, while the chapter tree keeps its size
    // hint.
    row->addWidget(stack_, 8);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(int(10 * d), 0, int(10 * d), int(10 * d));
    column->addWidget(top_);
    column->addLayout(row, 8);
}

void CenterDetailForm::setCourse(kx2::CourseData *course)
{
    course_ = course;
    if (!course)
        return;
    chapters_->setCourse(course);
    top_->setCourse(course);
    // A page cached for this course is shown again without a request, and it becomes the wanted
    // uuid.
    if (QWidget *page = pages_.value(course->uuid)) {
        wanted_ = course->uuid;
        stack_->setCurrentWidget(page);
        return;
    }
    slot_setVideoData(course->uuid, this, course->courseId(), false);
}

void CenterDetailForm::dropCourse()
{
    course_ = nullptr;
    chapters_->dropCourse();
}

void CenterDetailForm::refreshOnShow()
{
    if (course_) {
        // The flag is read and then cleared, so a pending refresh forces one reload of the
        // course's files on this show.
        const bool pending = course_->needsRefresh();
        slot_setVideoData(course_->uuid, this, course_->courseId(), pending);
        course_->setNeedsRefresh(false);
    }
    chapters_->clearHighlight();
}

void CenterDetailForm::dropPages()
{
    for (QWidget *page : qAsConst(pages_))
        delete page;
    pages_.clear();
}

void CenterDetailForm::slot_setVideoData(QString uuid, QWidget *This, int course_id, bool needUpDate)
{
    // An empty uuid is ignored unless a refresh is asked for. Then every page goes and the course
    // node is queried again with the same course id.
    if (uuid.isEmpty()) {
        if (!needUpDate)
            return;
        // The chapter tree was reloaded: its nodes are new, so every file page goes.
        dropPages();
        if (course_)
            slot_setVideoData(course_->uuid, this, course_id, false);
        return;
    }
    // Set before the request, so the latest request wins. If A is asked for and then B, A's
    // successful reply finds wanted_ equal to B and is dropped; errors still pass through.
    wanted_ = uuid;
    if (QWidget *page = pages_.value(uuid)) {
        if (!needUpDate) {
            stack_->setCurrentWidget(page);
            return;
        }
        // The stale page leaves the stack before it is deleted, and its cache entry is removed so
        // the new reply builds a fresh one.
        stack_->removeWidget(page);
        delete page;
        pages_.remove(uuid);
    }
    if (!course_)
        return;
    // The reply goes to This only while its node is still the one this page was asked for.
    QPointer<QWidget> target(This);
    // The ticket has this form as its parent, and it holds the target only as a QPointer, so a
    // requester destroyed before the reply arrives is skipped.
    auto *ticket = new ReplyTicket(this, [this, target, uuid](const QString &result, const QString &errMsg) {
        if (!target || (errMsg.isEmpty() && uuid != wanted_))
            return;
        QMetaObject::invokeMethod(target, "slot_fileCallBack", Qt::DirectConnection,
                                  Q_ARG(QString, result), Q_ARG(QString, errMsg));
    });
    NetMgr::instance()->queryCourseFiles(ticket, "slot_callBack", uuid, course_->courseType, course_id);
}

void CenterDetailForm::slot_videoTable(QString uuid, int category, kx2::CourseDataBase *data)
{
    // take() removes the old entry from the map, so the map never keeps a pointer to a deleted
    // page.
    if (QWidget *old = pages_.take(uuid)) {
        stack_->removeWidget(old);
        delete old;
    }
    // Built without a parent; adding it to the stack places it there.
    auto *page = new VideoTableForm(data, category, nullptr);
    pages_.insert(uuid, page);
    stack_->addWidget(page);
    stack_->setCurrentWidget(page);
}

void CenterDetailForm::slot_fileCallBack(QString result, QString errMsg)
{
    if (!course_)
        return;
    if (!errMsg.isEmpty()) {
        kx2::prompt(tr("提示"), errMsg, {tr("确定")});
        return;
    }
    // The reply is parsed into the course itself, and the table is filed under the course uuid
    // using the course's kind.
    course_->parseVideoList(result);
    slot_videoTable(course_->uuid, course_->kind, course_);
}
