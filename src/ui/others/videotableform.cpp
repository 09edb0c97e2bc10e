/*
 * A course-tree page that lists the files of a course, chapter or part (category 8, 9 or 10) in a
 * VideoTableWidget and answers its signals. Adding files first asks the server for the course's
 * file count, then picks an encryption mode and opens the shared UploadVideoForm. Refreshing, and
 * the table's sig_updateVideo, reload the node's file list from the server and rebuild the table.
 * The move, copy and per-student dialogs are made on first use and kept. A move remembers its file
 * and record id until the dialog's sig_move removes the row.
 */
#include "ui/others/videotableform.h"

#include "ui_videotableform.h"

#include "ui/frameless/skinmgr.h"
#include "ui/others/movevideoform.h"
#include "ui/others/selectenctypttypedialog.h"
#include "ui/others/studenthlsvideolistdialog.h"
#include "ui/others/uploadvideoform.h"
#include "ui/others/videotablewidget.h"
#include "ui/plaintext.h"

#include "data/accountinfo.h"
#include "data/coursetree.h"
#include "data/datamgr.h"
#include "data/dpiscale.h"
#include "data/prompt.h"
#include "data/videodata.h"
#include "wire/jsonhelpers.h"
#include "net/netmgr.h"

#include <QDebug>
#include <QFontMetrics>
#include <QTimer>

namespace {

// Category 8 is a course and shows its plain name; chapters and parts carry their own path text.
// Each cast relies on the category matching the node's real type.
QString nodePathTitle(kx2::CourseDataBase *node, int category)
{
    switch (category) {
    case 8:
        return node->name;
    case 9:
        return static_cast<kx2::ChapterData *>(node)->path;
    case 10:
        return static_cast<kx2::PartData *>(node)->path;
    default:
        return QString();
    }
}

} // namespace

VideoTableForm::VideoTableForm(kx2::CourseDataBase *data, int category, QWidget *parent)
    : QWidget(parent), ui(new Ui::VideoTableForm), node_(data), category_(category)
{
    ui->setupUi(this);
    SkinMgr::instance()->setStyle(4, this);
    ui->label_path->setMinimumWidth(int(210 * dpiScale()));
    ui->tableWidget->setCourseData(data, category);
    // For any other category, or a null node, no path is shown and none of the table's signals is
    // connected.
    if (category >= 8 && category <= 10 && data) {
        const QString title = nodePathTitle(data, category);
        pathTitle_ = title;
        // Plain text, so a name containing markup shows exactly as typed.
        ui->label_path->setTextFormat(Qt::PlainText);
        ui->label_path->setText(title);
        ui->label_path->setToolTip(uitext::plainToolTip(title));
        ui->label_path->setWordWrap(true);
        connect(ui->tableWidget, SIGNAL(sig_updateVideo()), this, SLOT(slot_updateVideo()));
        connect(ui->tableWidget, SIGNAL(sig_moveFile(kx2::VideoData *, QTableWidgetItem *)), this,
                                        SLOT(slot_moveFile(kx2::VideoData *, QTableWidgetItem *)));
        connect(ui->tableWidget, SIGNAL(sig_copyFile(kx2::VideoData *, QTableWidgetItem *)), this,
                                        SLOT(slot_copyFile(kx2::VideoData *, QTableWidgetItem *)));
        connect(ui->tableWidget, SIGNAL(sig_updateHlsVideo(kx2::VideoData *)), this,
                                        SLOT(slot_updateHlsVideo(kx2::VideoData *)));
    }
}

VideoTableForm::~VideoTableForm()
{
    // The move and copy dialogs are windows of their own, made for this page.
    delete moveDialog_;
    delete copyDialog_;
    delete ui;
}

VideoTableWidget *VideoTableForm::table() const
{
    return ui->tableWidget;
}

QString VideoTableForm::pathTitle() const
{
    return pathTitle_;
}

void VideoTableForm::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    elidePath();
}

void VideoTableForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    elidePath();
}

void VideoTableForm::elidePath()
{
    const QString &full = pathTitle_;
    // The label wraps onto two lines, so it holds about twice its width.
    const int room = 2 * ui->label_path->width() - int(20 * dpiScale());
    const QFontMetrics metrics(ui->label_path->font());
    // Example: a 200 px label at scale 1.0 leaves 2*200-20 = 380 px. A path measuring 500 px is
    // shortened in its middle to 380 px; one of 300 px is shown whole. Each call elides from the
    // full pathTitle_, never from the shortened text.
    ui->label_path->setText(metrics.horizontalAdvance(full) > room ? metrics.elidedText(full, Qt::ElideMiddle, room)
                                                                   : full);
}

void VideoTableForm::on_pushButton_addVideo_clicked()
{
    // The button stays disabled until the count reply arrives, so repeated clicks send only one
    // request; the callback enables it again on every path.
    ui->pushButton_addVideo->setEnabled(false);
    // The limit is per course, whatever node this page shows.
    NetMgr::instance()->checkCourseFileNumber(this, "slot_checkNumberCallBack", node_->courseId());
}

// Returns false only when the dialog is cancelled or gives a negative choice. Course type 3 always
// gets mode -1, and accounts below level 8 always get mode 0, without being asked.
bool VideoTableForm::chooseEncryptMode(int *mode)
{
    if (node_->courseType == 3) {
        *mode = -1;
        return true;
    }
    if (!kx2::DataMgr::instance()->account()->levelAtLeast8()) {
        *mode = 0;
        return true;
    }
    SelectEnctyptTypeDialog dialog;
    if (dialog.exec() != QDialog::Accepted || dialog.choice() < 0)
        return false;
    *mode = dialog.choice();
    return true;
}

void VideoTableForm::slot_checkNumberCallBack(QString result, QString errMsg)
{
    ui->pushButton_addVideo->setEnabled(true);
    qDebug() << "slot_checkNumberCallBack_result: " << result;
    if (!errMsg.isEmpty()) {
        qDebug() << "error: " << errMsg;
        kx2::prompt(tr("提示"), errMsg, {tr("确定")});
        return;
    }
    Json::Value root;
    if (!kx2::jsonfields::parseJson(utf8FromQString(result), &root))
        return;
    namespace jf = kx2::jsonfields;
    const int fileNum = jf::intOr(root, "file_num", 0);
    const int limitNum = jf::intOr(root, "limit_num", 0);
    const Json::Value *limited = jf::find(root, "is_limit");
    // is_limit may arrive as a boolean or a number. Any nonzero integer counts as limited; a
    // missing or non-integral field counts as not limited.
    if (limited && (limited->isBool() ? limited->asBool() : limited->isIntegral() && limited->asInt64() != 0)) {
        qDebug() << "[课程下文件数量达到上限]";
        kx2::prompt(tr("提示"), tr("本课程下文件数量已达到上限"), {tr("OK")});
        return;
    }
    // Not clamped: a course at or over its limit still opens the window, with no room left.
    const int freeCount = limitNum - fileNum;
    // Example: limit_num 100 and file_num 97 give 3. Missing fields default to 0, which gives 0.
    qDebug() << "[剩余还允许添加" << freeCount << "个文件]。";

    int mode = 0;
    if (!chooseEncryptMode(&mode))
        return;
    UploadVideoForm *window = UploadVideoForm::instance();
    window->setEncryptMode(mode);
    window->setFreeCount(freeCount);
    window->setCourse(node_, this);
    window->show();
    window->setUploadData(ui->tableWidget->lastOrderKey(), pathTitle());
    window->initForm();
}

void VideoTableForm::on_pushButton_refresh_course_clicked()
{
    // Each click takes a new number, and only the timer of the latest click reloads, so quick
    // repeated clicks end in one request after kRefreshDelayMs. The table stays disabled until
    // slot_fileCallBack enables it.
    const int mine = ++refreshCounter_;
    ui->tableWidget->setEnabled(false);
    QTimer::singleShot(kRefreshDelayMs, this, [this, mine] {
        if (refreshCounter_ == mine)
            slot_updateVideo();
    });
}

void VideoTableForm::slot_updateVideo()
{
    NetMgr::instance()->queryCourseFiles(this, "slot_fileCallBack", node_->uuid, node_->courseType, node_->id);
}

void VideoTableForm::slot_fileCallBack(QString result, QString errMsg)
{
    // Enabled first, so an error reply does not leave the table locked after a refresh.
    ui->tableWidget->setEnabled(true);
    if (!errMsg.isEmpty()) {
        qDebug() << "error: " << errMsg;
        kx2::prompt(tr("提示"), errMsg, {tr("确定")});
        return;
    }
    switch (category_) {
    case 8:
        // The reply is parsed into the node's own file data. setCourseData then clears the rows
        // and refills them from the node.
        static_cast<kx2::CourseData *>(node_.get())->parseVideoList(result);
        break;
    case 9:
        static_cast<kx2::ChapterData *>(node_.get())->parseVideoList(result);
        break;
    case 10:
        static_cast<kx2::PartData *>(node_.get())->parseVideoList(result);
        break;
    default:
        break;
    }
    ui->tableWidget->setCourseData(node_, category_);
    update();
}

void VideoTableForm::slot_moveFile(kx2::VideoData *videoData, QTableWidgetItem *item)
{
    if (!moveDialog_) {
        // Only the move dialog is connected, once, on creation. The copy dialog gets no connection
        // because a copy leaves this table unchanged.
        moveDialog_ = new MoveVideoForm(1);
        connect(moveDialog_, SIGNAL(sig_move()), this, SLOT(slot_move()));
    }
    pendingMove_ = videoData;
    // The record id is kept beside the pointer so that slot_move can still find the row by id when
    // the pointer no longer matches any row, for example after the list was reloaded.
    pendingMoveRecord_ = videoData ? videoData->recordId : 0;
    moveDialog_->setVideo(videoData, node_);
}

void VideoTableForm::slot_copyFile(kx2::VideoData *videoData, QTableWidgetItem *item)
{
    if (!copyDialog_)
        copyDialog_ = new MoveVideoForm(2);
    // A copy leaves the table as it is: nothing is pending.
    copyDialog_->setVideo(videoData, node_);
}

void VideoTableForm::slot_move()
{
    // With nothing pending, a sig_move that no move from this page started is ignored.
    if (!pendingMove_ && pendingMoveRecord_ == 0)
        return;
    const int row = ui->tableWidget->rowOfFile(pendingMove_, pendingMoveRecord_);
    // A row that is already gone is skipped. The pending values are cleared either way, so one
    // move removes at most one row.
    if (row >= 0)
        ui->tableWidget->removeFileRow(row);
    pendingMove_ = nullptr;
    pendingMoveRecord_ = 0;
}

void VideoTableForm::slot_updateHlsVideo(kx2::VideoData *videoData)
{
    // Parented to the top-level window and reused. exec is modal, so this slot returns only after
    // the dialog closes.
    if (!studentDialog_)
        studentDialog_ = new StudentHlsVideoListDialog(window());
    studentDialog_->setVideo(node_, videoData);
    studentDialog_->exec();
}
