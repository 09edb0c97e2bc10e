/*
 * A window that queues and uploads per-student copies of one course file. The list dialog prepares
 * it with setEncryptMode, setVideoData, setCourse, setStudentIds, setUploadData and initForm, then
 * shows it. sliced() decides from the course node whether the sliced or the ordinary job manager
 * does the work. A picked file is accepted only when its name reads "<student number>_<source
 * name>" and that student is not yet taken. A run starts through the chosen manager, and its
 * finished signal, filtered by ownRun_, ends the run through the stop question and refreshes the
 * list dialog.
 */
#include "ui/others/uploadstudenthlsvideoform.h"

#include "ui_uploadstudenthlsvideoform.h"

#include "ui/frameless/framelesswidgethelper.h"
#include "ui/frameless/skinmgr.h"
#include "ui/others/cancelsolutionform.h"
#include "ui/others/studenthlsvideolistdialog.h"
#include "ui/others/uploadformnames.h"
#include "ui/others/uploadjobmanager.h"
#include "ui/others/uploadtranscoderform.h"
#include "ui/others/uploadvideoform.h"
#include "others/uploadwindowkit.h"
#include "ui/others/videotablewidget.h"

#include "data/coursetree.h"
#include "data/datamgr.h"
#include "data/dpiscale.h"
#include "data/prompt.h"
#include "data/videodata.h"
#include "uploadVideo/addvideomgr.h"
#include "uploadVideo/kxs_addvideo.h"

#include "bridge/bridge.h"
#include "bridge/settinghelpers.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMetaType>
#include <QRegularExpression>

namespace {

QString tip()
{
    return QStringLiteral("提示");
}

QString ok()
{
    return QStringLiteral("确定");
}

} // namespace

UploadStudentHlsVideoForm *UploadStudentHlsVideoForm::instance()
{
    // One shared window for the whole program, created on the first call with the default managers
    // and never deleted.
    static UploadStudentHlsVideoForm *window = new UploadStudentHlsVideoForm;
    return window;
}

// A null manager argument falls back to the shared ordinary or sliced manager.
UploadStudentHlsVideoForm::UploadStudentHlsVideoForm(UploadJobManager *ordinary, UploadJobManager *sliced)
    : ui(new Ui::UploadStudentHlsVideoForm), ordinary_(ordinary ? ordinary : ordinaryJobManager()),
      sliced_(sliced ? sliced : slicedJobManager()), stopQuestion_(std::make_unique<uploadkit::StopQuestion>())
{
    // The table's delete signal is connected by its type name, and the rows' items cross
    // threads in queued calls under that name too.
    qRegisterMetaType<kx2::VideoData *>("kx2::VideoData*");

    ui->setupUi(this);
    // The file name and the folder are shown as named, never read as markup.
    for (QLabel *shown : {ui->label_origin_video_name, ui->label_uploadPath})
        shown->setTextFormat(Qt::PlainText);
    setWindowTitle(QStringLiteral("上传差异化视频"));
    SkinMgr::instance()->setStyle(5, this);
    setWindowModality(Qt::ApplicationModal);
    const double s = dpiScale();
    setMinimumSize(int(800 * s), int(400 * s));
    ui->verticalLayout->setSpacing(int(15 * s));
    ui->verticalLayout->setContentsMargins(int(20 * s), int(20 * s), int(20 * s), int(10 * s));

    // Transcoding starts switched on, and transcode_ mirrors the box; setCourse later forces it on
    // and locks it for sliced courses.
    ui->checkBox_solution->setChecked(true);
    transcode_ = true;

    frame_ = uploadkit::addFrame(this, int(44 * s));
    titleText_ = windowTitle();

    connect(ui->tableWidget, SIGNAL(sig_deleteFile(kx2::VideoData*)), this, SLOT(slot_deleteFile(kx2::VideoData*)));
    // Both managers report the end of every run through their finished signal: the sliced
    // manager's per-student end and its refusal at start alike.
    connect(ordinary_, SIGNAL(finished(bool,QString,bool,QStringList)), this, SLOT(slot_finished(bool,QString)));
    // Both managers connect to the same slot; slot_finished uses sender() to tell them apart.
    connect(sliced_, SIGNAL(finished(bool,QString,bool,QStringList)), this, SLOT(slot_finished(bool,QString)));
    // Error texts from the sliced manager are shown here no matter which window started its run.
    connect(KXS_AddVideoMgr::instance(), SIGNAL(sig_hlsShowErrMsg(QString)), this, SLOT(slot_showErrMsg(QString)));

    const QString label = kx2::DataMgr::instance()->hardwareEncoderLabel();
    ui->label_hardware_mode->setText(label);
    // The hardware box is hidden when the encoder label contains the text checked here.
    ui->checkBox_open_hardware->setVisible(!label.contains(QStringLiteral("默认")));
}

UploadStudentHlsVideoForm::~UploadStudentHlsVideoForm()
{
    // Both advice windows are deleted here; delete on a null pointer does nothing.
    delete adviceWindow_;
    delete transcodeAdvice_;
    // The rows let go of the jobs, which stay with their manager.
    ui->tableWidget->detachRows();
    delete ui;
}

bool UploadStudentHlsVideoForm::sliced() const
{
    // A node whose courseType is 3 is handled as sliced; with no node the ordinary path is used.
    return node_ && node_->courseType == 3;
}

UploadJobManager *UploadStudentHlsVideoForm::jobs() const
{
    // The course set by setCourse chooses the manager, so every call that depends on it must
    // follow setCourse.
    return sliced() ? sliced_ : ordinary_;
}

void UploadStudentHlsVideoForm::debugBranch(const char *where) const
{
    qDebug() << QStringLiteral("[(%1)%2]")
                    .arg(QLatin1String(where), sliced() ? QStringLiteral("走切片加密") : QStringLiteral("走原始加密"));
}

void UploadStudentHlsVideoForm::setEncryptMode(int mode)
{
    encryptMode_ = mode;
    // Only 0 and 1 change the title and the ordinary manager's encryptMode. Any other value, such
    // as the -1 the list dialog passes, restores the plain title.
    if (mode == 0 || mode == 1) {
        titleText_ =
            QStringLiteral("添加视频(%1)")
                .arg(mode == 0 ? QStringLiteral("kx6方式加密") : QStringLiteral("kx8方式加密"), 0, QLatin1Char(' '));
        AddVideoMgr::instance()->encryptMode = mode;
    } else {
        titleText_ = QStringLiteral("上传差异化视频");
    }
    // frame_ exists from the constructor on, so the title can be set at any time after
    // construction.
    frame_->setTitle(titleText_, QString());
}

void UploadStudentHlsVideoForm::setVideoData(kx2::VideoData *sourceFile)
{
    source_ = sourceFile;
    sourceName_ = sourceFile ? sourceFile->fileName : QString();
    // A null source gives an empty name and HLS id 0; with id 0 the add button later refuses every
    // pick.
    sourceHlsId_ = sourceFile ? sourceFile->hlsId : 0;
    ui->label_origin_video_name->setText(sourceName_);
}

void UploadStudentHlsVideoForm::setCourse(kx2::CourseDataBase *node, StudentHlsVideoListDialog *list)
{
    // A null node is ignored, and the previous course, list and check box state stay as they were.
    if (!node)
        return;
    node_ = node;
    list_ = list;
    // Sliced runs always transcode, so the box is locked on. For ordinary courses it shows the
    // last choice kept in transcode_.
    if (sliced()) {
        ui->checkBox_solution->setEnabled(false);
        ui->checkBox_solution->setChecked(true);
    } else {
        ui->checkBox_solution->setEnabled(true);
        ui->checkBox_solution->setChecked(transcode_);
    }
}

void UploadStudentHlsVideoForm::setStudentIds(const QList<int> &numbers)
{
    studentIds_ = numbers;
}

void UploadStudentHlsVideoForm::setUploadData(int order)
{
    // Falls back to defaultStoragePath when no storage path is set. The label's text is what
    // checkSavePath and the folder buttons read.
    QString folder = kx2::DataMgr::instance()->storagePath();
    if (folder.isEmpty())
        folder = defaultStoragePath();
    ui->label_uploadPath->setText(folder);
    if (!node_)
        return;
    debugBranch("setUploadData");
    // The two managers take different arguments: the sliced one gets the node's id and its course
    // id separately, and the ordinary one gets the course id alone.
    if (sliced()) {
        KXS_AddVideoMgr *mgr = KXS_AddVideoMgr::instance();
        mgr->setUploadData(node_->uuid, node_->id, order);
        mgr->setParentNode(node_->courseId());
    } else {
        AddVideoMgr::instance()->setUploadData(node_->uuid, node_->courseId(), order);
    }
}

void UploadStudentHlsVideoForm::initForm()
{
    ui->pushButton_upload->setText(QStringLiteral("开始加密上传"));
    // The rows go before the jobs they show.
    ui->tableWidget->clearRows();
    // Reads the hardware-check setting with 1 as its default value.
    const int checkHardware = getSettingNumber(uploadnames::kSettingCheckHardwareState, 1, true);
    if (CD)
        CD->settings()->save();
    debugBranch("initForm");
    // Clears only the manager that sliced() chooses, so setCourse must run before this.
    jobs()->clearFiles();
    // When the setting is 0, the hardware box keeps the visibility the constructor gave it.
    if (checkHardware != 0)
        ui->checkBox_open_hardware->setVisible(sliced());
    ui->checkBox_open_server_split->setChecked(false);
    // The server-split box is always unchecked and hidden here, so setUploading leaves it
    // untouched.
    ui->checkBox_open_server_split->hide();
}

// Parses "<number>_<source name>". The text before the first underscore must be decimal digits
// with a value above 0, and the rest must equal sourceName exactly. For source "a.mp4", "12_a.mp4"
// gives 12, while "_a.mp4", "12_b.mp4", "+12_a.mp4" and "0_a.mp4" all give 0. A number too large
// for int makes toInt fail and also gives 0.
int UploadStudentHlsVideoForm::studentNumberOf(const QString &fileName, const QString &sourceName)
{
    const int cut = fileName.indexOf(QLatin1Char('_'));
    if (cut <= 0 || fileName.mid(cut + 1) != sourceName)
        return 0;
    // Decimal digits only: a sign, blanks or letters would read as some other student, or
    // as student 0 that no account has.
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    const QString number = fileName.left(cut);
    if (!digits.match(number).hasMatch())
        return 0;
    bool ok = false;
    const int value = number.toInt(&ok);
    return ok && value > 0 ? value : 0;
}

QList<int> UploadStudentHlsVideoForm::queuedStudents() const
{
    QList<int> numbers;
    for (kx2::VideoData *item : jobs()->fileList()) {
        // A job's own studentId takes precedence; otherwise the number is read back from the job's
        // input file name.
        const int n =
            item->studentId > 0 ? item->studentId : studentNumberOf(QFileInfo(item->inputPath).fileName(), sourceName_);
        if (n > 0)
            numbers << n;
    }
    return numbers;
}

void UploadStudentHlsVideoForm::on_pushButton_addVideo_clicked()
{
    QString start = kx2::DataMgr::instance()->lastPickedFile();
    // Starts in the system temp folder when no file has been picked before.
    if (start.isEmpty())
        start = QDir::tempPath();
    const QStringList picked =
        UploadVideoForm::pickFiles(this, QStringLiteral("选择加密上传文件"), start, QStringLiteral("file(*.mp4)"));
    if (picked.isEmpty())
        return;
    // A copy without the course file's HLS id would go up as an ordinary file of the course,
    // so that every student would see one student's watermark.
    if (sourceHlsId_ <= 0) {
        // The refusal is only logged; the user sees no message.
        qDebug() << "[per-student copies refused: the course file has no HLS id]" << sourceName_ << sourceHlsId_;
        return;
    }

    // One copy per student and run: a student already listed on the service, already queued
    // or picked twice here drops the whole selection.
    QList<int> taken = studentIds_ + queuedStudents();
    // Names that do not parse to a student number are skipped without a message. For example, with
    // studentIds_ {3} and the picks "5_a.mp4" and "3_a.mp4", the second hits taken and nothing is
    // queued, not even 5.
    QStringList accepted;
    for (const QString &path : picked) {
        const QFileInfo info(path);
        // The name is rebuilt from completeBaseName and suffix, so "7_a.b.mp4" comes back as
        // "7_a.b.mp4".
        const int student = studentNumberOf(info.completeBaseName() + QLatin1Char('.') + info.suffix(), sourceName_);
        if (student <= 0)
            continue;
        if (taken.contains(student)) {
            kx2::prompt(
                tip(),
                QStringLiteral("请勿重复上传，若需要替换文件，请先在差异化视\n频列表中删除对应文件后再重新上传。"),
                {ok()});
            return;
        }
        taken << student;
        accepted << path;
    }
    if (accepted.isEmpty())
        return;
    // Only the first accepted path is remembered as the starting point for the next pick.
    kx2::DataMgr::instance()->setLastPickedFile(accepted.first());

    debugBranch("on_pushButton_addVideo_clicked");
    UploadJobManager *mgr = jobs();
    // Only the sliced manager takes the HLS id; for ordinary courses the files are queued as plain
    // files.
    if (sliced())
        mgr->addStudentFiles(accepted, sourceHlsId_);
    else
        mgr->addFiles(accepted);
    // The table shows the files the manager reports as newly added.
    ui->tableWidget->setVideoList(mgr->addedFiles());
}

bool UploadStudentHlsVideoForm::checkSavePath()
{
    return uploadkit::checkOutputFolder(ui->label_uploadPath->text());
}

void UploadStudentHlsVideoForm::on_pushButton_upload_clicked()
{
    // Stops before any state changes when the output folder check fails.
    if (!checkSavePath())
        return;
    UploadJobManager *mgr = jobs();
    if (mgr->fileList().isEmpty()) {
        kx2::prompt(tip(), QStringLiteral("请先添加需要上传的视频"), {ok()});
        return;
    }
    // The controls are locked before start(), so the queue cannot change while the manager starts.
    setUploading(true);
    ui->pushButton_upload->setText(QStringLiteral("加密上传中.."));
    // Known as ours before the start: a manager may report a refusal from inside start().
    ownRun_ = mgr;
    // A refusal reported from inside start() has already reached slot_finished, which cleared
    // ownRun_ and ended the run. The second test therefore keeps that end from being handled
    // twice.
    if (!mgr->start(transcode_) && ownRun_ == mgr) {
        // Refused because another run holds the manager: no end will come for this one.
        qDebug() << "start refused: a run is still under way";
        ownRun_ = nullptr;
        setUploading(false);
        ui->pushButton_upload->setText(QStringLiteral("加密上传"));
    }
}

void UploadStudentHlsVideoForm::setUploading(bool b)
{
    uploading_ = b;
    // The four buttons are locked for a run and unlocked together.
    for (QWidget *w :
         {static_cast<QWidget *>(ui->pushButton_open), static_cast<QWidget *>(ui->pushButton_upload),
          static_cast<QWidget *>(ui->pushButton_addVideo), static_cast<QWidget *>(ui->pushButton_changedPath)})
        w->setEnabled(!b);
    // For sliced courses the transcode box stays locked even after the run.
    if (!sliced())
        ui->checkBox_solution->setEnabled(!b);
    ui->checkBox_open_hardware->setEnabled(!b);
    // isVisibleTo checks against this window, so the box still counts as hidden after initForm
    // even while the window itself is not shown.
    if (ui->checkBox_open_server_split->isVisibleTo(this))
        ui->checkBox_open_server_split->setEnabled(!b);
}

void UploadStudentHlsVideoForm::on_pushButton_changedPath_clicked()
{
    const QString folder = uploadkit::chooseOutputFolder(this, ui->label_uploadPath->text());
    // An empty result from the chooser leaves the folder unchanged.
    if (!folder.isEmpty())
        ui->label_uploadPath->setText(folder);
}

void UploadStudentHlsVideoForm::on_pushButton_open_clicked()
{
    uploadkit::openOutputFolder(ui->label_uploadPath->text());
}

void UploadStudentHlsVideoForm::on_pushButton_best_format_clicked()
{
    uploadkit::showFormatAdvice(adviceWindow_);
}

void UploadStudentHlsVideoForm::on_checkBox_solution_clicked(bool checked)
{
    transcode_ = checked;
    // Turning transcoding off shows the advice window; turning it on shows nothing.
    if (!checked)
        uploadkit::showTranscodeAdvice(transcodeAdvice_);
}

void UploadStudentHlsVideoForm::on_checkBox_open_hardware_clicked(bool checked)
{
    uploadkit::storeHardwareChoice(checked);
}

void UploadStudentHlsVideoForm::on_checkBox_open_server_split_clicked(bool checked)
{
    uploadkit::storeServerSplit(checked);
}

void UploadStudentHlsVideoForm::slot_deleteFile(kx2::VideoData *item)
{
    // Queued files cannot be removed while a run is using them.
    if (uploading_) {
        kx2::prompt(tip(), QStringLiteral("当前在上传中,无法删除"), {ok()});
        return;
    }
    debugBranch("slot_deleteFile");
    uploadkit::removeQueuedFile(ui->tableWidget, jobs(), item);
}

void UploadStudentHlsVideoForm::slot_finished(bool success, QString msg)
{
    // The managers also serve the add-videos window: the end of a run started there is not
    // this window's business.
    auto *from = qobject_cast<UploadJobManager *>(sender());
    // Ends from the other manager, or from runs started in other windows, are dropped.
    if (!from || from != ownRun_)
        return;
    // ownRun_ is cleared before the stop question runs, so a second end from the same manager is
    // ignored.
    ownRun_ = nullptr;
    debugBranch("slot_finished");
    // runEnded receives the end as a callback, so the manager is held through a QPointer and
    // reaches endRun as null if it has been destroyed.
    const QPointer<UploadJobManager> run(from);
    stopQuestion_->runEnded([this, run, success, msg] { endRun(run, success, msg); });
}

void UploadStudentHlsVideoForm::endRun(UploadJobManager *from, bool success, const QString &msg)
{
    // Both outcomes show msg, but only success drops the queue.
    if (success) {
        kx2::prompt(tip(), msg, {ok()});
        // The manager deletes its jobs; the rows keep their texts but no longer reach them.
        ui->tableWidget->detachRows();
        // from is null when the manager was destroyed before the callback ran.
        if (from)
            from->clearFiles();
    } else {
        kx2::prompt(tip(), msg, {ok()});
    }
    // When a list dialog was set, it refetches its copies after every run, successful or not.
    if (list_)
        list_->slot_updateVideo();
    setUploading(false);
    ui->pushButton_upload->setText(QStringLiteral("加密上传"));
}

void UploadStudentHlsVideoForm::slot_showErrMsg(QString msg)
{
    kx2::prompt(tip(), msg, {ok()});
}

void UploadStudentHlsVideoForm::closeEvent(QCloseEvent *event)
{
    debugBranch("closeEvent");
    // Only a running upload asks before closing. The stop question decides with the active
    // manager, and a refusal keeps the window open.
    if (uploading_) {
        if (!stopQuestion_->ask(jobs())) {
            event->ignore();
            return;
        }
        // The controls unlock before the window goes away, so they are usable when it is shown
        // again.
        setUploading(false);
    }
    event->accept();
}

StudentHlsVideoListDialog *UploadStudentHlsVideoForm::listDialog() const
{
    return list_;
}

VideoTableWidget *UploadStudentHlsVideoForm::table() const
{
    return ui->tableWidget;
}
