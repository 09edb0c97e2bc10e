#pragma once
// The per-student copies of one sliced file that the service holds, each watermarked for one
// student account: the file's name above a file table in its per-student layout. A row's
// delete removes that copy on the service (no question asked); "添加视频" opens the
// per-student videos window for the file. The file list page makes one dialog with its window
// as parent, re-targets it with setVideo and runs it with exec(). GUI thread.

#include <QDialog>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>

#include "data/coursetree.h"

class FramelessWidgetHelper;
class UploadStudentHlsVideoForm;
class VideoTableWidget;

namespace kx2 {
class CourseDataBase;
class VideoData;
} // namespace kx2
namespace Ui {
class StudentHlsVideoListDialog;
}

class StudentHlsVideoListDialog : public QDialog {
    Q_OBJECT

public:
    explicit StudentHlsVideoListDialog(QWidget *parent = nullptr);
    ~StudentHlsVideoListDialog() override;

    // Remembers both, shows the file's name and asks the service for its copies.
    void setVideo(kx2::CourseDataBase *node, kx2::VideoData *sourceFile);

    // The per-student window this dialog drives (null: the process-wide one). Tests set
    // their own.
    void setUploadWindow(UploadStudentHlsVideoForm *window);

    kx2::CourseDataBase *node() const { return node_; }
    kx2::VideoData *video() const;
    VideoTableWidget *table() const;
    // The student numbers of the last list reply, ascending.
    QList<int> studentIds() const { return copies_.keys(); }

public Q_SLOTS:
    void slot_updateVideo();
    void slot_fileCallBack(QString result, QString errMsg);
    void slot_deleteFileCallBack(QString result, QString errMsg);

private Q_SLOTS:
    void slot_deleteFile(kx2::VideoData *videoData);
    void on_pushButton_add_student_video_clicked();

private:
    UploadStudentHlsVideoForm *uploadWindow() const;

    Ui::StudentHlsVideoListDialog *ui;
    FramelessWidgetHelper *frame_ = nullptr;
    kx2::NodeRef<kx2::CourseDataBase> node_;
    // The course file belongs to the page's list; its name and HLS id are copied at setVideo.
    QPointer<kx2::VideoData> source_;
    QString sourceName_;
    int sourceHlsId_ = 0;
    QPointer<UploadStudentHlsVideoForm> window_;
    // The copies of the last list reply by student number; owned here, released with
    // deleteLater at the next reply.
    QMap<int, kx2::VideoData *> copies_;
};
