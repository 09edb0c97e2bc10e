#pragma once
// The dialog that moves (mode 1) a file of a course to another chapter or part of that course,
// or copies (mode 2) a file of a sliced course into a chapter or part of any sliced course of
// the account. The file list page makes one of each without parent on first use and
// re-targets it with setVideo for each row; sig_move tells the page that the service accepted,
// so that it drops the row. Not modal. GUI thread.
//
// The page and the catalogue may reload while the dialog is open. So the dialog holds the file
// through a guarded pointer and every node (the offered course, the chapter and part entries
// of its boxes) by its identifier text, found again in the account's course tree when it is
// used; a file or target that has gone hides the dialog and nothing is sent. Since it can stay
// open beside the main window, a sign-out closes it (closeAll), and signed out it sends nothing.

#include <QPointer>
#include <QString>
#include <QWidget>

class FramelessWidgetHelper;

namespace kx2 {
class ChapterData;
class CourseData;
class CourseDataBase;
class PartData;
class VideoData;
} // namespace kx2
namespace Ui {
class MoveVideoForm;
}

class MoveVideoForm : public QWidget {
    Q_OBJECT

public:
    enum Mode { Move = 1, Copy = 2 };

    explicit MoveVideoForm(int mode, QWidget *parent = nullptr);
    ~MoveVideoForm() override;

    // Fills the boxes for the file's place (node: the course, chapter or part whose list shows
    // the file) and shows the dialog; a node that cannot be offered leaves it hidden.
    void setVideo(kx2::VideoData *file, kx2::CourseDataBase *node);

    // Closes every move and copy dialog: the account they act for signed out.
    static void closeAll();

    int mode() const { return mode_; }
    kx2::VideoData *video() const;
    // The identifier of the node given to setVideo and of the course offered now.
    QString nodeUuid() const { return nodeUuid_; }
    QString courseUuid() const { return courseUuid_; }
    bool isBusy() const { return busy_; }

Q_SIGNALS:
    void sig_move();

private Q_SLOTS:
    void on_pushButton_move_clicked();
    void slot_comboBox_course_currentIndexChanged(int index);
    void slot_comboBox_first_currentIndexChanged(int index);
    void slot_moveCallBack(QString json_result, QString errmsg);
    void slot_queryCourseDetailCallBack(QString json_result, QString errMsg);

private:
    bool initForm(kx2::CourseDataBase *node);
    void setCombosEnabled(bool enabled);
    // The offered course, a chapter of it and a part of one of its chapters, found by
    // identifier in the account's tree (null when gone).
    kx2::CourseData *offeredCourse() const;
    kx2::ChapterData *chapterOf(const QString &uuid) const;
    kx2::PartData *partOf(const QString &uuid) const;

    Ui::MoveVideoForm *ui;
    FramelessWidgetHelper *frame_ = nullptr;
    int mode_;
    bool busy_ = false;
    QPointer<kx2::VideoData> file_;
    QString nodeUuid_;
    QString courseUuid_;
    // The course whose detail request is under way ("" when none).
    QString pendingDetail_;
};
