/*
 * Runs the add-videos window. The user picks files for one course node, and the picks are checked
 * against the queue and against the course's remaining quota. They then go to the ordinary or the
 * sliced job manager, chosen by the node's course type, and the table shows that manager's list.
 * The upload button starts that manager, and its finished signal returns through slot_finished,
 * which accepts only the run this window started (ownRun_) and passes the ending to stopQuestion_
 * before endRun reports it. Proxy choices live in two parallel lists, the combo box entries and
 * proxyAddresses_, kept index for index. File and folder dialogs can be replaced by process-wide
 * picker hooks.
 */
#include "ui/others/uploadvideoform.h"

#include "ui_uploadvideoform.h"

#include "ui/frameless/framelesswidgethelper.h"
#include "ui/frameless/skinmgr.h"
#include "ui/others/cancelsolutionform.h"
#include "ui/others/reminderwidget.h"
#include "ui/others/uploadfaileddialog.h"
#include "ui/others/uploadformnames.h"
#include "ui/others/uploadjobmanager.h"
#include "ui/others/uploadtranscoderform.h"
#include "others/uploadwindowkit.h"
#include "ui/others/videotableform.h"
#include "ui/others/videotablewidget.h"
#include "ui/plaintext.h"

#include "data/accountinfo.h"
#include "data/coursetree.h"
#include "data/datamgr.h"
#include "data/dpiscale.h"
#include "data/prompt.h"
#include "data/videodata.h"
#include "wire/jsonhelpers.h"
#include "uploadVideo/addvideomgr.h"
#include "uploadVideo/kxs_addvideo.h"

#include "bridge/bridge.h"
#include "bridge/settinghelpers.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSet>

namespace {

// One hook for the whole process; while it tests false, pickFiles falls back to Qt's dialog.
UploadVideoForm::FilePicker &filePicker()
{
    static UploadVideoForm::FilePicker picker;
    return picker;
}

UploadVideoForm::FolderPicker &folderPicker()
{
    static UploadVideoForm::FolderPicker picker;
    return picker;
}

QString tip()
{
    return QStringLiteral("提示");
}

QString ok()
{
    return QStringLiteral("确定");
}

} // namespace

// Replaces the file dialog for every later pickFiles call in the process, for all windows alike.
void UploadVideoForm::setFilePicker(FilePicker picker)
{
    filePicker() = std::move(picker);
}

void UploadVideoForm::setFolderPicker(FolderPicker picker)
{
    folderPicker() = std::move(picker);
}

// Returns the chosen paths, or an empty list when the dialog is cancelled, and callers treat an
// empty list as nothing to do.
QStringList UploadVideoForm::pickFiles(QWidget *parent, const QString &title, const QString &start,
                                       const QString &filter)
{
    return filePicker() ? filePicker()(parent, title, start, filter)
                        : QFileDialog::getOpenFileNames(parent, title, start, filter);
}

QString UploadVideoForm::pickFolder(QWidget *parent, const QString &title, const QString &start)
{
    // The default dialog shows folders only and returns a symbolic link as chosen, without
    // resolving it.
    return folderPicker() ? folderPicker()(parent, title, start)
                          : QFileDialog::getExistingDirectory(
                              parent, title, start, QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

// Built on the first call with no parent and the default managers, and every later call returns
// the same window.
UploadVideoForm *UploadVideoForm::instance()
{
    static UploadVideoForm *window = new UploadVideoForm;
    return window;
}

// A null manager argument falls back to ordinaryJobManager() or slicedJobManager().
UploadVideoForm::UploadVideoForm(UploadJobManager *ordinary, UploadJobManager *sliced)
    : ui(new Ui::UploadVideoForm), ordinary_(ordinary ? ordinary : ordinaryJobManager()),
      sliced_(sliced ? sliced : slicedJobManager())
{
    buildForm();
    stopQuestion_ = std::make_unique<uploadkit::StopQuestion>();
    setWindowTitle(QStringLiteral("添加视频"));
    SkinMgr::instance()->setStyle(5, this);
    setWindowModality(Qt::ApplicationModal);

    // The box starts checked and transcode_ matches it, so a first start transcodes.
    solution_->setChecked(true);
    transcode_ = true;
    // A missing setting reads as 1, so the reminder is made unless the setting was turned off; the
    // upload button also creates it later if needed.
    if (getSettingNumber(uploadnames::kSettingNeedHint, 1) != 0)
        reminder_ = new ReminderWidget;

    frame_ = uploadkit::addFrame(this, int(44 * dpiScale()));

    connect(comboBox_, QOverload<int>::of(&QComboBox::activated), this, &UploadVideoForm::slot_currentIndexChanged);
    connect(table_, &VideoTableWidget::sig_deleteFile, this, &UploadVideoForm::slot_deleteFile);
    connect(ordinary_, &UploadJobManager::finished, this, &UploadVideoForm::slot_finished);
    connect(sliced_, &UploadJobManager::finished, this, &UploadVideoForm::slot_finished);
    // Error messages from the sliced-course manager's singleton are shown while this window
    // exists, whatever the current course.
    connect(KXS_AddVideoMgr::instance(), &KXS_AddVideoMgr::sig_showErrMsg, this, &UploadVideoForm::slot_showErrMsg);

    const QString label = kx2::DataMgr::instance()->hardwareEncoderLabel();
    hardwareMode_->setText(label);
    // A label containing "默认" counts as no hardware encoder, so the hardware box is hidden;
    // initForm applies this again for sliced courses.
    hardwareAvailable_ = !label.contains(QStringLiteral("默认"));
    openHardware_->setVisible(hardwareAvailable_);
    table_->setUploadLayout();
}

UploadVideoForm::~UploadVideoForm()
{
    // These three may still be null here, and deleting null does nothing.
    delete reminder_;
    delete adviceWindow_;
    delete transcodeAdvice_;
    delete ui;
}

void UploadVideoForm::buildForm()
{
    ui->setupUi(this);
    // Sizes are design pixels times the scale, so at 1.5 the minimum becomes 1200 by 600.
    const double s = dpiScale();
    setMinimumSize(int(800 * s), int(400 * s));
    ui->verticalLayout->setSpacing(int(15 * s));
    ui->verticalLayout->setContentsMargins(int(20 * s), int(20 * s), int(20 * s), int(10 * s));
    ui->label_coursePath->setMinimumWidth(int(200 * s));

    // The members alias widgets created by setupUi as children of this window, so they work only
    // after buildForm has run.
    coursePath_ = ui->label_coursePath;
    uploadPath_ = ui->label_uploadPath;
    // A course path and a folder are shown as named, never read as markup.
    coursePath_->setTextFormat(Qt::PlainText);
    uploadPath_->setTextFormat(Qt::PlainText);
    hardwareMode_ = ui->label_hardware_mode;
    bestFormat_ = ui->pushButton_best_format;
    addVideo_ = ui->pushButton_addVideo;
    changedPath_ = ui->pushButton_changedPath;
    open_ = ui->pushButton_open;
    upload_ = ui->pushButton_upload;
    testBtn_ = ui->checkBox_testBtn;
    solution_ = ui->checkBox_solution;
    openHardware_ = ui->checkBox_open_hardware;
    multiSplit_ = ui->checkBox_multi_split;
    serverSplit_ = ui->checkBox_open_server_split;
    ignoreError_ = ui->checkBox_ignore_error;
    proxy_ = ui->checkBox_proxy;
    comboBox_ = ui->comboBox;
    table_ = ui->tableWidget;
}

bool UploadVideoForm::sliced() const
{
    // Course type 3 takes the sliced path, and with no course set the window behaves as ordinary.
    return course_ && course_->courseType == 3;
}

UploadJobManager *UploadVideoForm::jobs() const
{
    return sliced() ? sliced_ : ordinary_;
}

void UploadVideoForm::debugBranch(const char *where) const
{
    qDebug() << QStringLiteral("[(%1)%2]")
                    .arg(QLatin1String(where), sliced() ? QStringLiteral("走切片加密") : QStringLiteral("走原始加密"));
}

// Only modes 0 and 1 reach the ordinary manager; any other mode, such as -1, changes only the
// title, to the kxs text.
void UploadVideoForm::setEncryptMode(int mode)
{
    encryptMode_ = mode;
    const QString way = mode == 0   ? QStringLiteral("kx6方式加密")
                        : mode == 1 ? QStringLiteral("kx8方式加密")
                                    : QStringLiteral("kxs方式加密");
    titleText_ = QStringLiteral("添加视频(%1)").arg(way);
    frame_->setTitle(titleText_, QString());
    if (mode == 0 || mode == 1)
        AddVideoMgr::instance()->encryptMode = mode;
}

// For a sliced course the transcode box is forced on and locked; for an ordinary course it shows
// transcode_, the last choice made in this window.
void UploadVideoForm::setCourse(kx2::CourseDataBase *node, VideoTableForm *caller)
{
    course_ = node;
    caller_ = caller;
    if (sliced()) {
        solution_->setEnabled(false);
        solution_->setChecked(true);
    } else {
        solution_->setEnabled(true);
        solution_->setChecked(transcode_);
    }
}

// The folder shown is the stored storage path, or defaultStoragePath() when none is stored;
// without a course, no manager is prepared.
void UploadVideoForm::setUploadData(int order, const QString &coursePath)
{
    coursePathText_ = coursePath;
    coursePath_->setText(coursePath);
    coursePath_->setToolTip(uitext::plainToolTip(coursePath));
    QString folder = kx2::DataMgr::instance()->storagePath();
    if (folder.isEmpty())
        folder = defaultStoragePath();
    showSavePath(folder);
    if (!course_)
        return;
    debugBranch("setUploadData");
    // The sliced manager gets the node's own id plus the course id as parent node, while the
    // ordinary one gets only the course id.
    if (sliced()) {
        KXS_AddVideoMgr *mgr = KXS_AddVideoMgr::instance();
        mgr->setUploadData(course_->uuid, course_->id, order);
        mgr->setParentNode(course_->courseId());
    } else {
        // Ordinary files are keyed and registered under the course's id.
        AddVideoMgr::instance()->setUploadData(course_->uuid, course_->courseId(), order);
    }
}

// Must follow setCourse, because sliced() decides which manager is emptied and which boxes are
// shown.
void UploadVideoForm::initForm()
{
    testBtn_->hide();
    upload_->setText(QStringLiteral("开始加密上传"));
    // The rows go before the items they show.
    table_->clearRows();
    debugBranch("initForm");
    proxy_->hide();
    jobs()->clearFiles();
    if (sliced()) {
        openHardware_->setVisible(hardwareAvailable_);
        multiSplit_->setVisible(kx2::DataMgr::instance()->account()->multiSplitAvailable());
    } else {
        qDebug() << "type" << kx2::DataMgr::instance()->account()->uploadWay();
        openHardware_->hide();
        multiSplit_->hide();
    }
    // Rebuilds the proxy list, which also resets the chosen proxy to none.
    slot_proxyUpdate();
    serverSplit_->hide();
    serverSplit_->setChecked(false);
}

// Rebuilds the box and proxyAddresses_ in step. Index 0 is "无" with an empty address, and each
// valid entry adds one of each, so for an entry "A-B" the box shows A and index 1 maps to B. With
// no proxies the box stays on "无" and is disabled.
void UploadVideoForm::slot_proxyUpdate()
{
    comboBox_->clear();
    comboBox_->setEnabled(true);
    proxyAddresses_.clear();
    comboBox_->addItem(QStringLiteral("无"));
    comboBox_->setCurrentIndex(0);
    kx2::DataMgr::instance()->setProxyAddress(std::string());
    proxyAddresses_.append(QString());

    const QStringList proxies = kx2::DataMgr::instance()->account()->uploadProxies();
    qDebug() << "upload proxies" << proxies;
    if (proxies.isEmpty()) {
        comboBox_->setEnabled(false);
        return;
    }
    for (const QString &entry : proxies) {
        // "name-address": an entry without an address cannot be chosen, so it is not listed
        // (the box and the address list stay index for index).
        if (!entry.contains(QLatin1Char('-'))) {
            qDebug() << "proxy entry without address skipped:" << entry;
            continue;
        }
        const QStringList parts = entry.split(QLatin1Char('-'));
        comboBox_->addItem(parts.at(0));
        proxyAddresses_.append(parts.at(1));
    }
}

void UploadVideoForm::slot_currentIndexChanged(int index)
{
    // An index past the list makes value() return an empty string, which clears the proxy just as
    // "无" does.
    const QString address = proxyAddresses_.value(index);
    kx2::DataMgr::instance()->setProxyAddress(utf8FromQString(address));
    qDebug() << "onComboBoxIndexChanged" << index << address;
}

void UploadVideoForm::on_pushButton_addVideo_clicked()
{
    // Starts in the folder of the last pick, else the system temp folder, and the first file
    // picked becomes the next starting point.
    QString start = kx2::DataMgr::instance()->lastPickedFile();
    if (start.isEmpty())
        start = QDir::tempPath();
    const QString title = QStringLiteral("选择加密上传文件");
    const QString filter = QStringLiteral("file(*.mp4 *.png *.jpg *.jpeg *.mp3)");
    QStringList picked = pickFiles(this, title, start, filter);
    if (picked.isEmpty())
        return;
    kx2::DataMgr::instance()->setLastPickedFile(picked.first());

    // A file already in the list (or picked twice at once) would be encrypted and uploaded
    // twice into the course: it is left out and named.
    const QStringList repeated = dropQueuedFiles(picked);
    if (!repeated.isEmpty())
        kx2::prompt(tip(), QStringLiteral("以下文件已在列表中，未重复添加：\n%1").arg(repeated.join(QLatin1Char('\n'))),
                    {ok()});
    if (picked.isEmpty())
        return;

    // Room is the quota left after the rows already shown. With freeCount_ 5, three rows and four
    // picks, room is 2, so the last two picks are dropped and the prompt names 5. When room is
    // zero or less, every pick is dropped.
    const int rows = table_->rowCount();
    const int room = freeCount_ - rows;
    qDebug() << "[exist_num]:" << rows << ", [limit_num]:" << freeCount_ << ", [free_num]:" << room;
    bool cut = false;
    while (!picked.isEmpty() && picked.size() > room) {
        picked.removeLast();
        cut = true;
    }
    if (!picked.isEmpty()) {
        debugBranch("on_pushButton_addVideo_clicked");
        UploadJobManager *mgr = jobs();
        mgr->addFiles(picked);
        // The table is refilled from the manager's whole list, not just from the new files.
        table_->setVideoList(mgr->addedFiles());
    }
    if (cut)
        kx2::prompt(tip(),
                    QStringLiteral("当前课程允许上传文件数量仅剩%1个，\n您所添加的文件数量已达到上限").arg(freeCount_),
                    {ok()});
}

// Splits picked in place into new files and repeats, and returns the repeats in native separators
// for the message. When two picks name the same file, the first is kept.
QStringList UploadVideoForm::dropQueuedFiles(QStringList &picked) const
{
    // Paths compare as the file they name: a link or a "./" in the path is still the same file.
    auto sameFile = [](const QString &path) {
        const QFileInfo info(path);
        const QString canonical = info.canonicalFilePath();
        // canonicalFilePath() is empty for a file that does not exist, so the absolute path serves
        // as the key instead.
        return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
    };
    QSet<QString> seen;
    for (const kx2::VideoData *item : jobs()->fileList())
        seen.insert(sameFile(item->inputPath));
    QStringList kept;
    QStringList repeated;
    for (const QString &path : picked) {
        const QString key = sameFile(path);
        if (seen.contains(key)) {
            repeated << QDir::toNativeSeparators(path);
            continue;
        }
        // Adding the key to seen makes a second copy within the same pick count as a repeat.
        seen.insert(key);
        kept << path;
    }
    picked = kept;
    return repeated;
}

bool UploadVideoForm::checkSavePath()
{
    return uploadkit::checkOutputFolder(savePath_);
}

void UploadVideoForm::on_pushButton_upload_clicked()
{
    // A false result from uploadkit's folder check stops the upload before any check or start.
    if (!checkSavePath())
        return;
    UploadJobManager *mgr = jobs();
    if (mgr->fileList().isEmpty()) {
        kx2::prompt(tip(), QStringLiteral("请先添加需要上传的视频"), {ok()});
        return;
    }
    // The reminder is modal, and leaving it without accepting returns before setUploading, so the
    // controls stay enabled.
    if (getSettingNumber(uploadnames::kSettingNeedHint, 1) != 0) {
        if (!reminder_)
            reminder_ = new ReminderWidget;
        reminder_->exec();
        if (!reminder_->result())
            return;
    }
    setUploading(true);
    upload_->setText(QStringLiteral("加密上传中.."));
    // Both flags go to the shared DataMgr before start, and multiSplit is written only for sliced
    // courses.
    kx2::DataMgr::instance()->ignoreUploadErrors = ignoreError_->isChecked();
    if (sliced())
        kx2::DataMgr::instance()->multiSplit = multiSplit_->isChecked();
    // Known as ours before the start: a manager may report a refusal from inside start().
    ownRun_ = mgr;
    if (!mgr->start(transcode_)) {
        // Another window's run still holds the manager: no end will come for this one.
        qDebug() << "start refused: a run is still under way";
        // If the manager already ended this run from inside start(), slot_finished has cleared
        // ownRun_, and the controls are left as that ending set them.
        if (ownRun_ == mgr) {
            ownRun_ = nullptr;
            setUploading(false);
            upload_->setText(QStringLiteral("加密上传"));
        }
    }
}

// Buttons and the proxy box always follow the state. The transcode box follows it only for
// ordinary courses, because a sliced course keeps it disabled. The three optional boxes follow it
// only while visible, so hidden ones keep their state.
void UploadVideoForm::setUploading(bool b)
{
    uploading_ = b;
    for (QWidget *w :
         {static_cast<QWidget *>(open_), static_cast<QWidget *>(upload_), static_cast<QWidget *>(addVideo_),
          static_cast<QWidget *>(bestFormat_), static_cast<QWidget *>(changedPath_), static_cast<QWidget *>(comboBox_)})
        w->setEnabled(!b);
    if (!sliced())
        solution_->setEnabled(!b);
    openHardware_->setEnabled(!b);
    ignoreError_->setEnabled(!b);
    for (QCheckBox *box : {serverSplit_, proxy_, multiSplit_}) {
        if (box->isVisibleTo(this))
            box->setEnabled(!b);
    }
}

void UploadVideoForm::on_pushButton_changedPath_clicked()
{
    // An empty result, from a cancel, keeps the current folder.
    const QString folder = uploadkit::chooseOutputFolder(this, savePath_);
    if (!folder.isEmpty())
        showSavePath(folder);
}

void UploadVideoForm::on_pushButton_open_clicked()
{
    uploadkit::openOutputFolder(savePath_);
}

void UploadVideoForm::on_pushButton_best_format_clicked()
{
    uploadkit::showFormatAdvice(adviceWindow_);
}

void UploadVideoForm::on_checkBox_solution_clicked(bool checked)
{
    // Only unchecking shows the transcode advice, and the new choice applies from the next start.
    transcode_ = checked;
    if (!checked)
        uploadkit::showTranscodeAdvice(transcodeAdvice_);
}

void UploadVideoForm::on_checkBox_open_hardware_clicked(bool checked)
{
    uploadkit::storeHardwareChoice(checked);
}

void UploadVideoForm::on_checkBox_open_server_split_clicked(bool checked)
{
    uploadkit::storeServerSplit(checked);
}

void UploadVideoForm::on_checkBox_proxy_clicked(bool checked)
{
    kx2::DataMgr::instance()->useProxy = checked;
}

void UploadVideoForm::slot_deleteFile(kx2::VideoData *item)
{
    // Deleting is refused while uploading_ is set; otherwise uploadkit removes the row and the
    // queued file together.
    if (uploading_) {
        kx2::prompt(tip(), QStringLiteral("当前在上传中,无法删除"), {ok()});
        return;
    }
    debugBranch("slot_deleteFile");
    uploadkit::removeQueuedFile(table_, jobs(), item);
}

void UploadVideoForm::slot_finished(bool success, QString msg, bool transcodeerror, QStringList failedList)
{
    // The managers also serve the per-student window: only the end of this window's own run
    // is this window's business.
    auto *from = qobject_cast<UploadJobManager *>(sender());
    // The run is forgotten first, so a further finished signal from the same manager is ignored.
    // The QPointer lets endRun see null if the manager is gone by the time the callback runs.
    if (!from || from != ownRun_)
        return;
    ownRun_ = nullptr;
    debugBranch("slot_finished");
    const QPointer<UploadJobManager> run(from);
    stopQuestion_->runEnded([this, run, success, msg, transcodeerror, failedList] {
        endRun(run, success, msg, transcodeerror, failedList);
    });
}

// Success shows the message and empties the list. A failure with failed files opens the failure
// dialog. A failure with only a message shows a prompt, with the converter hint added for
// transcode errors, and an empty message shows nothing. Every path reloads the calling page and
// re-enables the controls.
void UploadVideoForm::endRun(UploadJobManager *from, bool success, const QString &msg, bool transcodeerror,
                             const QStringList &failedList)
{
    if (success) {
        kx2::prompt(tip(), msg, {ok()});
        // The manager deletes its jobs; the rows keep their texts but no longer reach them.
        table_->detachRows();
        if (from)
            from->clearFiles();
    } else if (!failedList.isEmpty()) {
        UploadFailedDialog dialog(this);
        dialog.setFailedList(transcodeerror, msg, failedList);
        dialog.exec();
    } else if (!msg.isEmpty()) {
        kx2::prompt(tip(), transcodeerror ? msg + QStringLiteral("<br>") + converterHintText() : msg, {ok()});
    }
    if (caller_)
        caller_->slot_updateVideo();
    setUploading(false);
    upload_->setText(QStringLiteral("加密上传"));
}

void UploadVideoForm::slot_showErrMsg(QString msg)
{
    kx2::prompt(tip(), msg, {ok()});
}

void UploadVideoForm::closeEvent(QCloseEvent *event)
{
    debugBranch("closeEvent");
    // During a run, closing needs stopQuestion_'s approval, and a refusal keeps the window open;
    // when idle, a sliced course stops its manager on close.
    if (uploading_) {
        if (!stopQuestion_->ask(jobs())) {
            event->ignore();
            return;
        }
        setUploading(false);
    } else if (sliced()) {
        sliced_->stop();
    }
    event->accept();
}

void UploadVideoForm::resizeEvent(QResizeEvent *event)
{
    // The path labels depend on widget widths, so they are elided again after each resize and
    // show.
    QWidget::resizeEvent(event);
    refreshPathLabels();
}

void UploadVideoForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refreshPathLabels();
}

void UploadVideoForm::showSavePath(const QString &path)
{
    savePath_ = path;
    uploadPath_->setToolTip(uitext::plainToolTip(path));
    // The label gets the space from its left edge to the table's right edge, less the two buttons
    // and an 18-pixel gap. For example, a table at x 20 and 760 wide, the label at x 100 and
    // buttons 80 wide give 502. qMax keeps the width from going negative before layout.
    const int width = table_->x() + table_->width() - uploadPath_->x() - changedPath_->width() - open_->width() - 18;
    uploadPath_->setText(uploadPath_->fontMetrics().elidedText(path, Qt::ElideRight, qMax(0, width)));
}

void UploadVideoForm::refreshPathLabels()
{
    const QString &full = coursePathText_;
    // The course path is measured against twice the label width less a scaled 20 pixels. At width
    // 200 and scale 1, a text wider than 380 is cut in the middle to 380, otherwise it is shown in
    // full.
    const int limit = 2 * coursePath_->width() - int(20 * dpiScale());
    const QFontMetrics metrics = coursePath_->fontMetrics();
    coursePath_->setText(metrics.horizontalAdvance(full) > limit ? metrics.elidedText(full, Qt::ElideMiddle, limit)
                                                                 : full);
    showSavePath(savePath_);
}

VideoTableForm *UploadVideoForm::caller() const
{
    return caller_;
}

QString UploadVideoForm::coursePathText() const
{
    return coursePathText_;
}

bool UploadVideoForm::transcodeChecked() const
{
    // Reads the box itself, which a sliced course holds checked whatever transcode_ is.
    return solution_->isChecked();
}

bool UploadVideoForm::transcodeEnabled() const
{
    return solution_->isEnabled();
}
