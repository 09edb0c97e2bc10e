#pragma once
// The one course dialog: creates a course (title, brief, order number, category and, where the
// account allows both, the course type) or changes an existing one, whose cover picture it
// also shows and replaces. A new course is sent at once; an existing one is saved by a task on
// the global thread pool that first uploads a newly picked cover (over the flow server, object
// storage, or the sliced-course cover road), registers it, deletes the old cover record, and
// then sends the course's new values. Every reply and message comes back to the GUI thread
// through the dialog's slots.
//
// A picked cover stays with the dialog until a save succeeds; only then does the course node
// take its path, so a pick abandoned by closing the dialog is never uploaded later. Each pick
// and each download of the current cover goes to its own file in the process's private
// temporary folder, so a late download cannot replace a picked picture.
//
// The pool tasks work on copies of the node's values taken when they start: a reload of the
// course tree may replace the node meanwhile. GUI thread unless said otherwise.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <vector>

#include "data/coursetree.h"
#include "uploadVideo/ordinarycoverupload.h"

class FramelessWidgetHelper;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTextEdit;

namespace kx2 {
class Category;
class CourseData;
class VideoData;
} // namespace kx2

class AddCourseForm : public QWidget {
    Q_OBJECT

public:
    // Made without parent on first use and kept until exit.
    static AddCourseForm *instance();

    // Fills and shows the dialog for an existing course (course id not 0), a template node of
    // a category or course whose category a new course goes into (course id 0), or null.
    void openFor(kx2::CourseData *course);
    // Presets the course-type box from the signed-in account's capabilities.
    void updateCourseTypeChoice();

    // The cover pick's file dialog: (parent, title, filter) -> chosen path or "". Tests choose
    // a file through it; an empty picker restores the file dialog.
    using CoverPicker = std::function<QString(QWidget *parent, const QString &title, const QString &filter)>;
    static void setCoverPicker(CoverPicker picker);
    // Free whole GiB of the disk that holds a path; tests inject the disk's free bytes through
    // the probe (any thread; an empty probe restores the disk's own figure). The cover road's
    // (OrdinaryCoverUpload's) figure and probe.
    using FreeDiskProbe = OrdinaryCoverUpload::FreeDiskProbe;
    static void setFreeDiskProbe(FreeDiskProbe probe);
    static qint64 freeDiskGiB(const QString &path);

    // Scales the picture at path to fit size and writes it as a new JPEG file in the process's
    // private temporary folder. "" when path does not decode as a picture or nothing could be
    // written. Any thread.
    static QString prepareCoverImage(const QString &path, const QSize &size);

    // State for the tests.
    kx2::CourseData *course() const { return course_; }
    bool choiceLocked() const { return choiceLocked_; }
    QString pickedCover() const { return pickedCover_; }
    QString shownCover() const { return shownCover_; }
    // Edit-save and download tasks that have not ended yet.
    int runningTasks() const { return runningTasks_.load(); }

Q_SIGNALS:
    void sig_addFinish();

public Q_SLOTS:
    // Any thread: hands the text on to slot_errMsgUI on the GUI thread.
    void slot_errorMsg(QString errMsg);
    void slot_errMsgUI(QString errMsg);

private Q_SLOTS:
    void on_pushButton_create_course_clicked();
    void on_comboBox_big_category_currentIndexChanged(int index);
    void on_textEdit_discrible_textChanged();
    void on_pushButton_kxs_describe_clicked();
    void slot_callBack(QString json_result, QString errMsg);
    // Shows a downloaded cover of the download numbered generation ("" shows the placeholder);
    // an older download than the last one started changes nothing.
    void slot_imageCallBack(QString imagePath, int generation = -1);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct SaveValues;

    explicit AddCourseForm(QWidget *parent = nullptr);
    ~AddCourseForm() override;

    void buildForm();
    // The dialog's height for the rows now shown.
    void fitHeight();
    void fillCategories(kx2::CourseData *course);
    void fillForExisting(kx2::CourseData *course, const QMap<QString, kx2::Category *> &roots,
                         const QMap<QString, kx2::Category *> &subs);
    void placeCategories(kx2::Category *top, kx2::Category *sub, const QMap<QString, kx2::Category *> &roots,
                         const QMap<QString, kx2::Category *> &subs);
    void addOtherRoots(const QMap<QString, kx2::Category *> &roots, const QString &firstUuid);
    // The item data of a category box entry; the category is held while the boxes offer it
    // (a reload may replace the tree while the dialog is open).
    QVariant offer(kx2::Category *category);
    void pickCover();
    void showPicture(const QString &path);
    void showPlaceholder(const QString &resource);
    void startCoverDownload(const QString &url);

    // The pool tasks and their steps (pool thread). The cover steps are OrdinaryCoverUpload's,
    // with this dialog's message boxes.
    static void runCoverDownload(QPointer<AddCourseForm> form, QString url, int generation);
    static void runEditSave(QPointer<AddCourseForm> form, SaveValues values);
    // The cover's road: the sliced-course cover upload, or the ordinary one (the steps below).
    static bool uploadCover(const QPointer<AddCourseForm> &form, const SaveValues &values, kx2::VideoData *item);
    static bool checkSpace(const QPointer<AddCourseForm> &form, kx2::VideoData *item);
    // False when the old record could not be deleted; the user has been told it remains.
    static bool deleteOldCover(const QPointer<AddCourseForm> &form, int oldCoverFileId, kx2::VideoData *item);
    static bool registerCover(const QPointer<AddCourseForm> &form, kx2::VideoData *item);
    static void reportError(const QPointer<AddCourseForm> &form, const QString &text);
    // The cover road's messages, shown by this dialog when it still exists.
    static OrdinaryCoverUpload::Messages coverMessages(const QPointer<AddCourseForm> &form);
    // A message box that is not a failure of the save: the button stays as the save left it.
    static void reportNotice(const QPointer<AddCourseForm> &form, const QString &text);

    QWidget *top_ = nullptr;
    QLineEdit *title_ = nullptr;
    QTextEdit *brief_ = nullptr;
    QWidget *typeBox_ = nullptr;
    QCheckBox *kxsCourse_ = nullptr;
    QPushButton *describe_ = nullptr;
    QSpinBox *order_ = nullptr;
    QComboBox *bigCategory_ = nullptr;
    QComboBox *smallCategory_ = nullptr;
    QWidget *coverArea_ = nullptr;
    QLabel *image_ = nullptr;
    QPushButton *create_ = nullptr;
    FramelessWidgetHelper *titleBar_ = nullptr;

    kx2::NodeRef<kx2::CourseData> course_;
    bool choiceLocked_ = false;
    // The picture picked in this opening of the dialog ("" for none) and the one the save
    // under way uploads; the node takes the latter when the save succeeds.
    QString pickedCover_;
    QString savingCover_;
    kx2::NodeRef<kx2::CourseData> savingCourse_;
    std::vector<kx2::NodeRef<kx2::Category>> offered_;
    // The file that "label_image" shows ("" for a placeholder).
    QString shownCover_;
    // Raised by every opening: a download of an earlier one shows nothing.
    int downloadGeneration_ = 0;
    std::atomic<int> runningTasks_{0};
    // Counts error reports, so that a task can tell whether a failed transfer said why.
    static std::atomic<int> errorReports_;
};
