#pragma once
// The process-wide add-videos window: picks local files for one course node and hands them to
// the job manager of the node's course type (the sliced-course manager for course type 3, the
// ordinary one otherwise); its file table shows the jobs' rows, which the jobs update
// themselves. The file list page opens it through setEncryptMode, setFreeCount, setCourse,
// show, setUploadData and initForm, in that order, and hears slot_updateVideo when a run of
// this window has ended. GUI thread.
//
// The window reaches the managers only through UploadJobManager; the same managers serve the
// per-student window, so the window reacts only to the end of a run it started itself.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

#include "data/coursetree.h"

class CancelSolutionForm;
class FramelessWidgetHelper;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class ReminderWidget;
class UploadJobManager;
class UploadTranscoderForm;
class VideoTableForm;
class VideoTableWidget;

namespace kx2 {
class CourseDataBase;
class VideoData;
} // namespace kx2
namespace Ui {
class UploadVideoForm;
}
namespace uploadkit {
class StopQuestion;
}

class UploadVideoForm : public QWidget {
    Q_OBJECT

public:
    // The one window, made without parent on first use and kept until exit; it drives the
    // process-wide managers.
    static UploadVideoForm *instance();

    // A window over the given managers (null: the process-wide ones). Only instance() makes
    // the program's window; tests make their own over recording managers.
    explicit UploadVideoForm(UploadJobManager *ordinary = nullptr, UploadJobManager *sliced = nullptr);
    ~UploadVideoForm() override;

    // 0 KX6, 1 KX8, anything else (-1) a sliced course; sets the title bar text
    // "添加视频(%1)" and, for 0 and 1, the ordinary-course manager's mode.
    void setEncryptMode(int mode);
    // The most files the course still accepts (may be 0 or less).
    void setFreeCount(int count) { freeCount_ = count; }
    // The node being filled and the page to reload after a run; a sliced course keeps the
    // transcode box checked and disabled.
    void setCourse(kx2::CourseDataBase *node, VideoTableForm *caller);
    // Shows the node's path and the output folder and aims the node's manager at the node.
    void setUploadData(int order, const QString &coursePath);
    // Prepares the window for the current node: no rows, no queued files, options reset.
    void initForm();

    // How files and folders are picked: (parent, title, start folder, filter) -> paths and
    // (parent, title, start folder) -> folder. Tests replace them; empty restores the dialogs.
    using FilePicker = std::function<QStringList(QWidget *, const QString &, const QString &, const QString &)>;
    using FolderPicker = std::function<QString(QWidget *, const QString &, const QString &)>;
    static void setFilePicker(FilePicker picker);
    static void setFolderPicker(FolderPicker picker);
    // Picks through the seams above (or the dialogs); the per-student window shares them.
    static QStringList pickFiles(QWidget *parent, const QString &title, const QString &start, const QString &filter);
    static QString pickFolder(QWidget *parent, const QString &title, const QString &start);

    int encryptMode() const { return encryptMode_; }
    int freeCount() const { return freeCount_; }
    kx2::CourseDataBase *course() const { return course_; }
    VideoTableForm *caller() const;
    QString titleText() const { return titleText_; }
    QString coursePathText() const;
    VideoTableWidget *table() const { return table_; }
    bool transcodeChecked() const;
    bool transcodeEnabled() const;
    bool isUploading() const { return uploading_; }
    bool hardwareAvailable() const { return hardwareAvailable_; }
    QStringList proxyAddresses() const { return proxyAddresses_; }
    ReminderWidget *reminder() const { return reminder_; }

private Q_SLOTS:
    void on_pushButton_addVideo_clicked();
    void on_pushButton_upload_clicked();
    void on_pushButton_changedPath_clicked();
    void on_pushButton_open_clicked();
    void slot_currentIndexChanged(int index);
    void slot_deleteFile(kx2::VideoData *item);
    void slot_finished(bool success, QString msg, bool transcodeerror, QStringList failedList);
    void slot_showErrMsg(QString msg);
    void slot_proxyUpdate();
    void on_pushButton_best_format_clicked();
    void on_checkBox_solution_clicked(bool checked);
    void on_checkBox_open_hardware_clicked(bool checked);
    void on_checkBox_open_server_split_clicked(bool checked);
    void on_checkBox_proxy_clicked(bool checked);

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildForm();
    bool sliced() const;
    UploadJobManager *jobs() const;
    // Names the branch a slot takes in the debug output.
    void debugBranch(const char *where) const;
    bool checkSavePath();
    // Takes out of picked every path whose file is already queued or picked before it; returns
    // those paths.
    QStringList dropQueuedFiles(QStringList &picked) const;
    void setUploading(bool b);
    // The end of this window's run from `from`: its messages, the page's reload, the button.
    void endRun(UploadJobManager *from, bool success, const QString &msg, bool transcodeerror,
                const QStringList &failedList);
    void showSavePath(const QString &path);
    void refreshPathLabels();

    Ui::UploadVideoForm *ui;
    UploadJobManager *ordinary_;
    UploadJobManager *sliced_;
    // The manager of the run this window started, until its end arrives.
    QPointer<UploadJobManager> ownRun_;
    // Asked when × is pressed during a run.
    std::unique_ptr<uploadkit::StopQuestion> stopQuestion_;

    FramelessWidgetHelper *frame_ = nullptr;
    QLabel *coursePath_ = nullptr;
    QLabel *uploadPath_ = nullptr;
    QLabel *hardwareMode_ = nullptr;
    QPushButton *bestFormat_ = nullptr;
    QPushButton *addVideo_ = nullptr;
    QPushButton *changedPath_ = nullptr;
    QPushButton *open_ = nullptr;
    QPushButton *upload_ = nullptr;
    QCheckBox *testBtn_ = nullptr;
    QCheckBox *solution_ = nullptr;
    QCheckBox *openHardware_ = nullptr;
    QCheckBox *multiSplit_ = nullptr;
    QCheckBox *serverSplit_ = nullptr;
    QCheckBox *ignoreError_ = nullptr;
    QCheckBox *proxy_ = nullptr;
    QComboBox *comboBox_ = nullptr;
    VideoTableWidget *table_ = nullptr;

    UploadTranscoderForm *adviceWindow_ = nullptr;
    CancelSolutionForm *transcodeAdvice_ = nullptr;
    ReminderWidget *reminder_ = nullptr;
    kx2::NodeRef<kx2::CourseDataBase> course_;
    QPointer<VideoTableForm> caller_;
    QStringList proxyAddresses_;
    int encryptMode_ = -1;
    int freeCount_ = 0;
    bool uploading_ = false;
    bool transcode_ = true;
    bool hardwareAvailable_ = false;
    QString titleText_;
    // The whole course path and output folder, of which the labels show what fits.
    QString coursePathText_;
    QString savePath_;
};
