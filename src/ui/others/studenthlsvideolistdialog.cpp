/*
 * Lists the per-student copies of one source file and lets the user add or delete them. setVideo
 * stores the source and its HLS id, then slot_updateVideo asks NetMgr for the copies.
 * slot_fileCallBack rebuilds copies_ from the reply, names each copy by student id and source
 * name, fills the table and hands the student ids to the upload window. A delete goes through the
 * service and ends in a fresh listing, and the upload window calls slot_updateVideo again after
 * each of its runs.
 */
#include "ui/others/studenthlsvideolistdialog.h"

#include "ui_studenthlsvideolistdialog.h"

#include "ui/frameless/skinmgr.h"
#include "ui/others/uploadstudenthlsvideoform.h"
#include "others/uploadwindowkit.h"
#include "ui/others/videotablewidget.h"

#include "data/coursetree.h"
#include "data/dpiscale.h"
#include "data/prompt.h"
#include "data/videodata.h"
#include "net/netmgr.h"

#include <QDebug>
#include <QMetaType>

StudentHlsVideoListDialog::StudentHlsVideoListDialog(QWidget *parent)
    : QDialog(parent), ui(new Ui::StudentHlsVideoListDialog)
{
    // Registered under the same name used in the string-based connect below, so that connection
    // can carry the pointer type.
    qRegisterMetaType<kx2::VideoData *>("kx2::VideoData*");
    ui->setupUi(this);
    ui->label_origin_video_name->setTextFormat(Qt::PlainText);
    setWindowTitle(QStringLiteral("差异化视频列表"));
    setWindowModality(Qt::ApplicationModal);
    SkinMgr::instance()->setStyle(14, this);
    const double s = dpiScale();
    ui->verticalLayout_4->setSpacing(int(15 * s));
    ui->verticalLayout_4->setContentsMargins(int(20 * s), int(10 * s), int(20 * s), int(20 * s));
    // The base size 1000x490 is scaled by dpiScale; at a scale of 1.5 it becomes 1500x735.
    setFixedSize(int(1000 * s), int(490 * s));

    frame_ = uploadkit::addFrame(this, int(40 * s));

    connect(ui->tableWidget, SIGNAL(sig_deleteStudentHlsVideo(kx2::VideoData*)), this,
                                    SLOT(slot_deleteFile(kx2::VideoData*)));
    ui->tableWidget->setStudentListLayout();
}

StudentHlsVideoListDialog::~StudentHlsVideoListDialog()
{
    // The rows go before the copies they show.
    ui->tableWidget->clearRows();
    qDeleteAll(copies_);
    delete ui;
}

void StudentHlsVideoListDialog::setVideo(kx2::CourseDataBase *node, kx2::VideoData *sourceFile)
{
    node_ = node;
    source_ = sourceFile;
    // A null source leaves an empty name and HLS id 0, and the listing below is still requested
    // with id 0.
    sourceName_ = sourceFile ? sourceFile->fileName : QString();
    sourceHlsId_ = sourceFile ? sourceFile->hlsId : 0;
    qDebug() << "[Video_name]:" << sourceName_;
    qDebug() << "[video_hls_id]:" << sourceHlsId_;
    ui->label_origin_video_name->setText(sourceName_);
    slot_updateVideo();
}

void StudentHlsVideoListDialog::setUploadWindow(UploadStudentHlsVideoForm *window)
{
    window_ = window;
}

UploadStudentHlsVideoForm *StudentHlsVideoListDialog::uploadWindow() const
{
    // Falls back to the shared singleton when no window was set or the set window has been
    // destroyed, in which case the QPointer reads null.
    return window_ ? window_.data() : UploadStudentHlsVideoForm::instance();
}

void StudentHlsVideoListDialog::slot_updateVideo()
{
    qDebug() << "[上传over]";
    // The request is asynchronous: the reply arrives in slot_fileCallBack, which is named here as
    // a string slot of this object.
    NetMgr::instance()->getStudentHlsFiles(this, "slot_fileCallBack", sourceHlsId_);
}

void StudentHlsVideoListDialog::slot_fileCallBack(QString result, QString errMsg)
{
    // The table is re-enabled on every reply, whether it carries an error or not.
    ui->tableWidget->setEnabled(true);
    if (!errMsg.isEmpty()) {
        // On an error the table keeps showing the previous copies.
        kx2::prompt(QStringLiteral("提示"), errMsg, {QStringLiteral("确定")});
        return;
    }
    qDebug() << "[slot_update_hls_list]:" << result;
    // The rows of the old copies go now; the copies themselves once the events queued for
    // them (state texts, a delete in flight) have run.
    ui->tableWidget->clearRows();
    for (kx2::VideoData *old : qAsConst(copies_))
        old->deleteLater();
    // copies_ is keyed by student id, and the names built below and setStudentIds both rely on
    // that key.
    kx2::parseStudentHlsVideoList(result, copies_);
    for (auto it = copies_.begin(); it != copies_.end(); ++it) {
        // Each copy is shown as "<student id>-<source name>"; for example, key 42 and source
        // "a.mp4" give "42-a.mp4".
        it.value()->fileName = QStringLiteral("%1-%2").arg(it.key()).arg(sourceName_);
        it.value()->storedName = QStringLiteral("video.kxs");
    }
    ui->tableWidget->setStudentHlsList(copies_.values());
    // The upload window receives the listed students so it can refuse a second copy for any of
    // them.
    uploadWindow()->setStudentIds(copies_.keys());
    update();
}

void StudentHlsVideoListDialog::slot_deleteFile(kx2::VideoData *videoData)
{
    if (!videoData)
        return;
    // Only the record id is sent; the row's VideoData stays in copies_ until the next listing
    // replaces it.
    NetMgr::instance()->deleteStudentHlsFile(this, "slot_deleteFileCallBack", videoData->recordId);
}

void StudentHlsVideoListDialog::slot_deleteFileCallBack(QString result, QString errMsg)
{
    // The outcome is not inspected: success or failure, the list is fetched again so the table
    // shows what the service holds.
    Q_UNUSED(result)
    Q_UNUSED(errMsg)
    slot_updateVideo();
}

void StudentHlsVideoListDialog::on_pushButton_add_student_video_clicked()
{
    UploadStudentHlsVideoForm *window = uploadWindow();
    // -1 is neither 0 nor 1, so setEncryptMode gives the window its plain per-student title and
    // leaves the ordinary manager's encrypt mode unchanged.
    window->setEncryptMode(-1);
    window->setVideoData(source_);
    // This dialog is passed along so the upload window can refresh this list when its run ends.
    window->setCourse(node_, this);
    window->setStudentIds(copies_.keys());
    // The table's last ordering key is handed to the managers as the order for the new uploads.
    window->setUploadData(ui->tableWidget->lastOrderKey());
    // initForm must run after setCourse, because it clears the manager that sliced() picks from
    // the course node.
    window->initForm();
    window->show();
}

kx2::VideoData *StudentHlsVideoListDialog::video() const
{
    return source_;
}

VideoTableWidget *StudentHlsVideoListDialog::table() const
{
    return ui->tableWidget;
}
