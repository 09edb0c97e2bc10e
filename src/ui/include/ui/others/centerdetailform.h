#pragma once
// The page of one course in the centre area: the course header on top, and below it the
// chapter tree beside a stack of file-list pages, one per node (the course, a chapter, a part)
// whose list has been loaded, cached by the node's uuid.
//
// File-list replies are tied to their request: a reply is used only while its node is still
// the one last asked for on this page, so a late reply for an earlier click changes nothing of
// the node clicked since. GUI thread.

#include <QMap>
#include <QString>
#include <QWidget>

#include "data/coursetree.h"

class CenterTopForm;
class ChapterPartForm;
class QStackedWidget;

namespace kx2 {
class CourseData;
class CourseDataBase;
} // namespace kx2

class CenterDetailForm : public QWidget {
    Q_OBJECT

public:
    explicit CenterDetailForm(QWidget *parent = nullptr);
    ~CenterDetailForm() override;

    void initForm();
    void setCourse(kx2::CourseData *course);
    // Detaches the page from its course (the course tree is about to be rebuilt).
    void dropCourse();
    void refreshOnShow();

    kx2::CourseData *course() const { return course_; }
    CenterTopForm *topForm() const { return top_; }
    ChapterPartForm *chapterForm() const { return chapters_; }
    QStackedWidget *pageStack() const { return stack_; }
    // The file page of a node, or null.
    QWidget *pageFor(const QString &uuid) const { return pages_.value(uuid); }
    int pageCount() const { return pages_.size(); }

public Q_SLOTS:
    void slot_setVideoData(QString uuid, QWidget *This, int course_id, bool needUpDate = false);
    void slot_videoTable(QString uuid, int category, kx2::CourseDataBase *data);

private Q_SLOTS:
    void slot_fileCallBack(QString result, QString errMsg);

private:
    void dropPages();

    kx2::NodeRef<kx2::CourseData> course_;
    CenterTopForm *top_ = nullptr;
    ChapterPartForm *chapters_ = nullptr;
    QStackedWidget *stack_ = nullptr;
    QMap<QString, QWidget *> pages_;
    // The node whose file page this page was last asked to show.
    QString wanted_;
};
