#pragma once
// The right-hand side of the main window: a stack that shows a hint page or the page of one
// course. One page per course opened since the last reload of the course tree is kept and
// shown again on the next click without asking the service.
//
// A detail reply is tied to the course it was asked for: one that arrives after another
// course was clicked (or after a reload) is not parsed into the course clicked since. GUI
// thread.

#include <QMap>
#include <QWidget>

#include "data/coursetree.h"

class CenterDetailForm;
class QLabel;
class QStackedWidget;

namespace kx2 {
class CourseData;
}

class CenterForm : public QWidget {
    Q_OBJECT

public:
    explicit CenterForm(QWidget *parent = nullptr);

    void showEmptyPage();

    kx2::CourseData *currentCourse() const { return current_; }
    // The cached page of a course by its node id, or null; the page on show.
    CenterDetailForm *pageFor(int nodeId) const;
    QWidget *shownPage() const;
    int pageCount() const { return pages_.size(); }

Q_SIGNALS:
    void sig_enableLeftRefleshButton();

public Q_SLOTS:
    void slot_showChapter(kx2::CourseData *courseData);
    void slot_queryCourseDetailCallBack(QString json_result, QString errMsg);
    void slot_refresh();
    void slot_clearAllInfo();
    void slot_showEmptyPage();

private:
    QStackedWidget *stack_ = nullptr;
    QWidget *emptyPage_ = nullptr;
    QMap<int, QWidget *> pages_;
    kx2::NodeRef<kx2::CourseData> current_;
};
