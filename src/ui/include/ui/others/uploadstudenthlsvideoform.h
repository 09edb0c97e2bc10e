#pragma once
// The process-wide window that uploads per-student copies of one course file: local MP4 files
// named "<student number>_<name of the course file>", made outside the program by the
// watermark tool for one student each. Accepted files become jobs of the sliced-course manager
// (carrying the file's HLS id and the student number, so that the service hands that student
// the marked copy) or, for any other course type, of the ordinary manager. The per-student
// list opens it through setEncryptMode, setVideoData, setCourse, setStudentIds, setUploadData,
// initForm and show, in that order, and hands it new student numbers at every reload.
// GUI thread.
//
// Like the add-videos window it reaches the managers only through UploadJobManager, and it
// reacts to the end of a run only while it has a run of its own.

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

#include "data/coursetree.h"

class CancelSolutionForm;
class FramelessWidgetHelper;
class StudentHlsVideoListDialog;
class UploadJobManager;
class UploadTranscoderForm;
class VideoTableWidget;

namespace kx2 {
class CourseDataBase;
class VideoData;
} // namespace kx2
namespace Ui {
class UploadStudentHlsVideoForm;
}
namespace uploadkit {
class StopQuestion;
}

class UploadStudentHlsVideoForm : public QWidget {
    Q_OBJECT

public:
    // The one window, made without parent on first use and kept until exit.
    static UploadStudentHlsVideoForm *instance();

    // A window over the given managers (null: the process-wide ones); tests make their own.
    explicit UploadStudentHlsVideoForm(UploadJobManager *ordinary = nullptr, UploadJobManager *sliced = nullptr);
    ~UploadStudentHlsVideoForm() override;

    // 0 KX6, 1 KX8 (also the ordinary manager's mode), anything else the window's own title.
    void setEncryptMode(int mode);
    // The course file whose copies are uploaded; its name is shown.
    void setVideoData(kx2::VideoData *sourceFile);
    // The node of the course file and the list to reload after a run; null changes nothing.
    void setCourse(kx2::CourseDataBase *node, StudentHlsVideoListDialog *list);
    // The students that already have a copy on the service.
    void setStudentIds(const QList<int> &numbers);
    // Shows the output folder and aims the node's manager at the node (empties its jobs).
    void setUploadData(int order);
    // Prepares the window for the current node: no rows, no jobs, options reset.
    void initForm();

    // The student number that a picked file name gives for the course file's name: the
    // positive decimal number in front of the first "_" when the rest is the course file's
    // name exactly; 0 for a name that does not follow the rule.
    static int studentNumberOf(const QString &fileName, const QString &sourceName);

    int encryptMode() const { return encryptMode_; }
    QString titleText() const { return titleText_; }
    QList<int> studentIds() const { return studentIds_; }
    kx2::CourseDataBase *course() const { return node_; }
    StudentHlsVideoListDialog *listDialog() const;
    VideoTableWidget *table() const;
    bool isUploading() const { return uploading_; }
    bool transcodeFlag() const { return transcode_; }

private Q_SLOTS:
    void on_pushButton_addVideo_clicked();
    void on_pushButton_upload_clicked();
    void on_pushButton_changedPath_clicked();
    void on_pushButton_open_clicked();
    void slot_deleteFile(kx2::VideoData *item);
    void slot_finished(bool success, QString msg);
    void slot_showErrMsg(QString msg);
    void on_pushButton_best_format_clicked();
    void on_checkBox_solution_clicked(bool checked);
    void on_checkBox_open_hardware_clicked(bool checked);
    void on_checkBox_open_server_split_clicked(bool checked);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    bool sliced() const;
    UploadJobManager *jobs() const;
    void debugBranch(const char *where) const;
    bool checkSavePath();
    void setUploading(bool b);
    // The end of this window's run from `from`: its message, the list's reload, the button.
    void endRun(UploadJobManager *from, bool success, const QString &msg);
    // The students of the jobs already queued for the next run.
    QList<int> queuedStudents() const;

    Ui::UploadStudentHlsVideoForm *ui;
    UploadJobManager *ordinary_;
    UploadJobManager *sliced_;
    // The manager of the run this window started, until its end arrives.
    QPointer<UploadJobManager> ownRun_;
    // Asked when × is pressed during a run.
    std::unique_ptr<uploadkit::StopQuestion> stopQuestion_;
    FramelessWidgetHelper *frame_ = nullptr;
    UploadTranscoderForm *adviceWindow_ = nullptr;
    CancelSolutionForm *transcodeAdvice_ = nullptr;

    kx2::NodeRef<kx2::CourseDataBase> node_;
    QPointer<StudentHlsVideoListDialog> list_;
    // The course file belongs to its page's list; its name and HLS id are copied so that a
    // reload of that list cannot pull them away.
    QPointer<kx2::VideoData> source_;
    QString sourceName_;
    int sourceHlsId_ = 0;
    QList<int> studentIds_;
    int encryptMode_ = -1;
    bool uploading_ = false;
    bool transcode_ = true;
    QString titleText_;
};
