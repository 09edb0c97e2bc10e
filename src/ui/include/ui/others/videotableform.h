#pragma once
// The page that lists the files of one node of the course tree (the course, a chapter or a
// part): its path as a title, the file table, a refresh button and the add button, which
// starts the road of new videos (the service's file count, the encryption mode, the
// add-videos window). It also opens the move, copy and per-student dialogs of a row and
// reloads the table when asked. GUI thread.

#include <QPointer>
#include <QWidget>

#include "data/coursetree.h"

class MoveVideoForm;
class QTableWidgetItem;
class StudentHlsVideoListDialog;
class VideoTableWidget;

namespace kx2 {
class CourseDataBase;
class VideoData;
} // namespace kx2

namespace Ui {
class VideoTableForm;
}

class VideoTableForm : public QWidget {
    Q_OBJECT

public:
    // category: the node's kind, 8 course, 9 chapter, 10 part. The node is not owned.
    VideoTableForm(kx2::CourseDataBase *data, int category, QWidget *parent = nullptr);
    ~VideoTableForm() override;

    kx2::CourseDataBase *node() const { return node_; }
    VideoTableWidget *table() const;
    // The node's full path title (the path label's tool tip).
    QString pathTitle() const;

    // A refresh click reloads only when no later click came within this time.
    static constexpr int kRefreshDelayMs = 1000;

public Q_SLOTS:
    void slot_updateVideo();
    void slot_moveFile(kx2::VideoData *videoData, QTableWidgetItem *item);
    void slot_copyFile(kx2::VideoData *videoData, QTableWidgetItem *item);
    void slot_updateHlsVideo(kx2::VideoData *videoData);
    void slot_move();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private Q_SLOTS:
    void on_pushButton_addVideo_clicked();
    void slot_checkNumberCallBack(QString result, QString errMsg);
    void on_pushButton_refresh_course_clicked();
    void slot_fileCallBack(QString result, QString errMsg);

private:
    void elidePath();
    // The mode of the add-videos window: -1 sliced course, else 0 or the dialog's choice;
    // false when the dialog was closed without one.
    bool chooseEncryptMode(int *mode);

    Ui::VideoTableForm *ui;
    kx2::NodeRef<kx2::CourseDataBase> node_;
    int category_;
    MoveVideoForm *moveDialog_ = nullptr;
    MoveVideoForm *copyDialog_ = nullptr;
    StudentHlsVideoListDialog *studentDialog_ = nullptr;
    // The file being moved: a refresh while the dialog is open replaces the rows (and their
    // cells), so the row is looked up by its file when the move has been done.
    QPointer<kx2::VideoData> pendingMove_;
    int pendingMoveRecord_ = 0;
    // The node's whole path, of which the heading shows what fits.
    QString pathTitle_;
    // Refresh clicks of this page; only the last of several within a second reloads.
    int refreshCounter_ = 0;
};
