#pragma once
// The one chapter dialog: creates a chapter in a course or renames and re-orders a chapter.
// It closes as soon as it has sent; the reply enables its button again and, on success, tells
// the chapter trees to reload (sig_finish). GUI thread.

#include <QWidget>

#include "data/coursetree.h"

class FramelessWidgetHelper;

namespace Ui {
class AddChapterForm;
}

namespace kx2 {
class ChapterData;
class CourseData;
} // namespace kx2

class AddChapterForm : public QWidget {
    Q_OBJECT

public:
    // Made without parent on first use and kept until exit.
    static AddChapterForm *instance();

    // With a course: a new chapter in it; with only a chapter: rename and re-order it.
    void openFor(kx2::CourseData *course, kx2::ChapterData *chapter);

    kx2::CourseData *course() const { return course_; }
    kx2::ChapterData *chapter() const { return chapter_; }

Q_SIGNALS:
    void sig_finish();

private Q_SLOTS:
    void on_pushButton_chapteradd_clicked();
    void slot_callBack(QString json_result, QString errmsg);

private:
    explicit AddChapterForm(QWidget *parent = nullptr);
    ~AddChapterForm() override;

    Ui::AddChapterForm *ui;
    kx2::NodeRef<kx2::CourseData> course_;
    kx2::NodeRef<kx2::ChapterData> chapter_;
    FramelessWidgetHelper *titleBar_ = nullptr;
};
