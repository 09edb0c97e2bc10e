#pragma once
// The process-wide add-videos window: picks local files for one course node and hands them to
// the job manager of the node's course type (the sliced-course manager for course type 3, the
// ordinary one otherwise); its file table shows the jobs' rows. The file list page opens it
// through setEncryptMode, setFreeCount, setCourse, show, setUploadData and initForm, in that
// order, and hears slot_updateVideo when a batch has ended. GUI thread.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class FramelessWidgetHelper;
class QCheckBox;
class QLabel;
class VideoTableForm;
class VideoTableWidget;

namespace kx2 {
class CourseDataBase;
}

class UploadVideoForm : public QWidget {
    Q_OBJECT

public:
    // The one window, made without parent on first use and kept until exit.
    static UploadVideoForm *instance();

    // 0 KX6, 1 KX8, anything else (-1) a sliced course; sets the title bar text
    // "添加视频(%1)" and, for 0 and 1, the ordinary-course manager's mode.
    void setEncryptMode(int mode);
    // The most files the course still accepts (may be 0 or less).
    void setFreeCount(int count) { freeCount_ = count; }
    // The node being filled and the page to reload after a batch; a sliced course keeps the
    // transcode box checked and disabled.
    void setCourse(kx2::CourseDataBase *node, VideoTableForm *caller);
    // Shows the node's path and prepares the node's job manager (target and first order key).
    void setUploadData(int order, const QString &coursePath);
    // Prepares the window for the current node: no rows, no queued files.
    void initForm();

    int encryptMode() const { return encryptMode_; }
    int freeCount() const { return freeCount_; }
    kx2::CourseDataBase *course() const { return course_; }
    VideoTableForm *caller() const { return caller_; }
    QString titleText() const { return titleText_; }
    QString coursePathText() const;
    VideoTableWidget *table() const { return table_; }
    bool transcodeChecked() const;
    bool transcodeEnabled() const;

public Q_SLOTS:
    // The end of a batch of either manager: the calling page reloads its files.
    void slot_finished(bool success, QString msg, bool transcodeerror, QStringList failedList);

private:
    UploadVideoForm();
    bool sliced() const;

    FramelessWidgetHelper *frame_ = nullptr;
    QLabel *coursePath_ = nullptr;
    VideoTableWidget *table_ = nullptr;
    QCheckBox *solution_ = nullptr;
    kx2::CourseDataBase *course_ = nullptr;
    QPointer<VideoTableForm> caller_;
    int encryptMode_ = -1;
    int freeCount_ = 0;
    bool transcode_ = true;
    QString titleText_;
};
