/*
 * Drives a dialog that moves or copies one video file to a course, chapter or part. setVideo
 * targets it at a file and the node it is listed under; initForm then fills three cascading combo
 * boxes from the account's course tree. Picking another course asks the server for that course's
 * details and refills the boxes in slot_queryCourseDetailCallBack. The move button sends a copy or
 * move request whose reply lands in slot_moveCallBack. courseUuid_ names the offered course and
 * every lookup resolves through it, busy_ mutes the course box's handler during refills, and
 * pendingDetail_ ties a detail reply to the course it was asked for.
 */
#include "ui/others/movevideoform.h"

#include "ui_movevideoform.h"

#include "ui/frameless/skinmgr.h"
#include "others/treelookup.h"
#include "others/uploadwindowkit.h"

#include "data/accountinfo.h"
#include "data/coursetree.h"
#include "data/datamgr.h"
#include "data/dpiscale.h"
#include "data/prompt.h"
#include "data/videodata.h"
#include "net/interface/cataloguerequest.h"
#include "wire/jsonhelpers.h"
#include "net/netmgr.h"
#include "uploadVideo/addvideomgr.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>

namespace {

kx2::LeftTreeData *accountTree()
{
    // Callers treat a null tree as nothing to offer and bail out.
    return kx2::DataMgr::instance()->account()->treeData();
}

QString uuidAt(const QComboBox *box, int index)
{
    // An emptied box reports index -1, which yields an empty QString instead of reading item data
    // at an invalid index.
    return index < 0 ? QString() : box->itemData(index, Qt::UserRole).toString();
}

void addNode(QComboBox *box, const kx2::CourseDataBase *node)
{
    // The uuid goes into the item's user data, read back by uuidAt and currentData(Qt::UserRole);
    // placeholders added by text alone carry none and read back as an empty string.
    box->addItem(node->name, node->uuid);
}

} // namespace

MoveVideoForm::MoveVideoForm(int mode, QWidget *parent) : QWidget(parent), ui(new Ui::MoveVideoForm), mode_(mode)
{
    ui->setupUi(this);
    // Only the course and chapter boxes are watched: the part box is a leaf whose choice is read
    // when the button is pressed.
    connect(ui->comboBox_course, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MoveVideoForm::slot_comboBox_course_currentIndexChanged);
    connect(ui->comboBox_first, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MoveVideoForm::slot_comboBox_first_currentIndexChanged);
    SkinMgr::instance()->setStyle(10, this);
    // The course picker shows only in Copy mode; in Move mode it is still filled but hidden, so
    // the target stays within the file's current course.
    ui->widget_course->hide();
    if (mode_ == Copy) {
        setWindowTitle(QStringLiteral("复制视频"));
        ui->pushButton_move->setText(QStringLiteral("复制"));
        ui->widget_course->show();
    } else {
        setWindowTitle(QStringLiteral("移动视频"));
        ui->pushButton_move->setText(QStringLiteral("移动"));
    }
    const double s = dpiScale();
    // At s = 1.5 this gives a fixed 765 x 315 window.
    setFixedSize(int(510 * s), int(210 * s));
    frame_ = uploadkit::addFrame(this, int(44 * s));
    // The boxes are filled after the dialog was first shown, anew for each file: each follows
    // its entries' width at every filling, within its share of the row (the two node boxes
    // share the row beside the caption).
    const int share = int(180 * s);
    for (QComboBox *box : {ui->comboBox_course, ui->comboBox_first, ui->comboBox_second}) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        // At s = 1 the course box may grow to 360 px and each node box to 180 px.
        box->setMaximumWidth(box == ui->comboBox_course ? 2 * share : share);
    }
}

MoveVideoForm::~MoveVideoForm()
{
    delete ui;
}

kx2::VideoData *MoveVideoForm::video() const
{
    return file_;
}

void MoveVideoForm::setVideo(kx2::VideoData *file, kx2::CourseDataBase *node)
{
    // initForm clears and refills the course box, which emits currentIndexChanged; busy_ makes the
    // course handler ignore that instead of starting a detail request.
    busy_ = true;
    // A detail reply still on its way belongs to the previous file.
    pendingDetail_.clear();
    // On failure file_ and nodeUuid_ keep their previous values and the dialog is not shown.
    if (file && node && initForm(node)) {
        file_ = file;
        nodeUuid_ = node->uuid;
        // Re-enables boxes that an earlier course change left disabled.
        setCombosEnabled(true);
        ui->pushButton_move->setEnabled(true);
        show();
        raise();
    }
    busy_ = false;
}

kx2::CourseData *MoveVideoForm::offeredCourse() const
{
    // Looked up afresh on each call, so a course no longer in the catalogue yields null.
    return treelookup::course(courseUuid_);
}

kx2::ChapterData *MoveVideoForm::chapterOf(const QString &uuid) const
{
    return treelookup::chapterIn(offeredCourse(), uuid);
}

kx2::PartData *MoveVideoForm::partOf(const QString &uuid) const
{
    return treelookup::partIn(offeredCourse(), uuid);
}

bool MoveVideoForm::initForm(kx2::CourseDataBase *node)
{
    ui->comboBox_course->clear();
    kx2::CourseData *course = nullptr;
    kx2::ChapterData *chapter = nullptr;
    kx2::PartData *part = nullptr;
    // The node's kind picks the cast: 8 is taken as the course itself, 9 as a chapter whose
    // parentCourse is the course, 10 as a part whose course is found through its chapter's
    // parentUuid in the account's course map. Any other kind hides the dialog.
    switch (node->kind) {
    case 8:
        course = static_cast<kx2::CourseData *>(node);
        break;
    case 9:
        chapter = static_cast<kx2::ChapterData *>(node);
        course = chapter->parentCourse;
        break;
    case 10: {
        kx2::LeftTreeData *tree = accountTree();
        if (!tree)
            return false;
        part = static_cast<kx2::PartData *>(node);
        chapter = part->parentChapter();
        if (chapter)
            course = tree->courseMap().value(chapter->parentUuid);
        break;
    }
    default:
        hide();
        return false;
    }
    if (!course) {
        hide();
        return false;
    }
    // Known before the boxes fill: the chapter box's handler looks chapters up in it.
    courseUuid_ = course->uuid;

    // The current node goes in first so index 0 selects it; the alternatives follow later.
    // Example: a file under chapter B of a course with chapters A, B, C gives B, A, C, then the
    // no-chapter placeholder; under the course itself it gives the placeholder, then A, B, C.
    ui->comboBox_first->clear();
    if (chapter)
        addNode(ui->comboBox_first, chapter);
    else
        ui->comboBox_first->addItem(QStringLiteral("无章"));
    // With a course node the part box keeps what the chapter box's handler left there when the
    // placeholder became current.
    if (chapter) {
        ui->comboBox_second->clear();
        if (part)
            addNode(ui->comboBox_second, part);
        else
            ui->comboBox_second->addItem(QStringLiteral("无节"));
    }

    addNode(ui->comboBox_course, course);
    if (kx2::LeftTreeData *tree = accountTree()) {
        const QMap<QString, kx2::CourseData *> courses = tree->courseMap();
        for (auto it = courses.cbegin(); it != courses.cend(); ++it) {
            // Only courses whose courseType is 3 are offered as other targets, and the current
            // course is skipped because it is already first.
            if (it.value()->courseType == 3 && it.value()->uuid != course->uuid)
                addNode(ui->comboBox_course, it.value());
        }
    }
    for (kx2::ChapterData *c : qAsConst(course->chapters)) {
        // Skips the current chapter, which already sits at index 0.
        if (!chapter || c->uuid != chapter->uuid)
            addNode(ui->comboBox_first, c);
    }
    if (chapter) {
        ui->comboBox_first->addItem(QStringLiteral("无章"));
        for (kx2::PartData *p : qAsConst(chapter->parts)) {
            if (!part || p->uuid != part->uuid)
                addNode(ui->comboBox_second, p);
        }
        if (part)
            ui->comboBox_second->addItem(QStringLiteral("无节"));
    }
    return true;
}

void MoveVideoForm::setCombosEnabled(bool enabled)
{
    ui->comboBox_course->setEnabled(enabled);
    ui->comboBox_first->setEnabled(enabled);
    ui->comboBox_second->setEnabled(enabled);
}

void MoveVideoForm::slot_comboBox_first_currentIndexChanged(int index)
{
    // The no-part placeholder is always first, so choosing no chapter leaves it as the only part
    // entry.
    ui->comboBox_second->clear();
    ui->comboBox_second->addItem(QStringLiteral("无节"));
    kx2::ChapterData *chapter = chapterOf(uuidAt(ui->comboBox_first, index));
    if (!chapter)
        return;
    for (kx2::PartData *part : qAsConst(chapter->parts)) {
        // Only parts whose parentUuid matches the chapter's uuid, ignoring surrounding whitespace,
        // are listed.
        if (part->parentUuid.trimmed() == chapter->uuid.trimmed())
            ui->comboBox_second->addItem(part->name, part->uuid);
    }
}

void MoveVideoForm::slot_comboBox_course_currentIndexChanged(int index)
{
    // busy_ stays set from here until the detail reply arrives, so the refill in that reply starts
    // no second request; the boxes are disabled for the same time.
    if (busy_)
        return;
    busy_ = true;
    setCombosEnabled(false);
    const QString uuid = uuidAt(ui->comboBox_course, index);
    kx2::CourseData *course = treelookup::course(uuid);
    // An unknown course leaves the boxes as they were and re-enables them.
    if (!course) {
        setCombosEnabled(true);
        busy_ = false;
        return;
    }
    courseUuid_ = uuid;
    ui->comboBox_first->clear();
    ui->comboBox_second->clear();
    // Records which course the coming reply must answer.
    pendingDetail_ = uuid;
    NetMgr::instance()->queryCourseDetail(this, "slot_queryCourseDetailCallBack", course->uuid, course->courseType,
                                          course->courseId());
}

void MoveVideoForm::slot_queryCourseDetailCallBack(QString json_result, QString errMsg)
{
    // setVideo clears pendingDetail_ and closeAll clears courseUuid_, so replies arriving after
    // either are dropped.
    if (pendingDetail_.isEmpty() || pendingDetail_ != courseUuid_)
        return; // the dialog was re-targeted since the request went out
    pendingDetail_.clear();
    if (!errMsg.isEmpty()) {
        kx2::prompt(QStringLiteral("提示"), errMsg, {QStringLiteral("确定")});
    } else if (kx2::CourseData *course = offeredCourse()) {
        course->parseKxsDetail(json_result);
        // Rebuilds every box with the course itself as the node, so the chapter box opens on the
        // no-chapter placeholder followed by the chapters just parsed.
        initForm(course);
    } else {
        // The course left the catalogue while its chapters were asked for.
        hide();
    }
    // Reached on error and success alike; after an error the chapter and part boxes stay as
    // emptied when the request went out.
    setCombosEnabled(true);
    busy_ = false;
}

void MoveVideoForm::closeAll()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<MoveVideoForm *>(w)) {
            // An empty courseUuid_ makes the move button a no-op and makes any late detail reply
            // be dropped.
            dialog->courseUuid_.clear();
            dialog->hide();
        }
}

void MoveVideoForm::on_pushButton_move_clicked()
{
    // Empty after a completed move or closeAll, until setVideo targets the dialog again.
    if (courseUuid_.isEmpty())
        return;
    if (!kx2::DataMgr::instance()->account()->isLoggedIn()) {
        // The account this dialog acted for has signed out.
        hide();
        return;
    }
    kx2::CourseData *course = offeredCourse();
    if (!file_ || !course) {
        // The file or its course went with a reload of the page or the catalogue.
        hide();
        return;
    }
    kx2::CourseDataBase *target = course;
    const QString chapterUuid = ui->comboBox_first->currentData(Qt::UserRole).toString();
    const QString partUuid = ui->comboBox_second->currentData(Qt::UserRole).toString();
    kx2::ChapterData *chapter = chapterOf(chapterUuid);
    kx2::PartData *part = partOf(partUuid);
    // A non-empty uuid that no longer resolves means the tree changed since the boxes were filled;
    // placeholders carry an empty uuid, so they stand for the course or chapter level.
    if ((!chapterUuid.isEmpty() && !chapter) || (!partUuid.isEmpty() && !part)) {
        hide();
        return;
    }
    // The deepest choice wins: part over chapter over course. Example: chapter B with the no-part
    // placeholder makes B the target and marks only B for refresh.
    if (chapter) {
        target = chapter;
        chapter->setNeedsRefresh(true);
    }
    if (part) {
        target = part;
        part->setNeedsRefresh(true);
    }
    if (!chapter && !part)
        course->setNeedsRefresh(true);
    // The target's uuid is compared with the file's courseId; when they match, nothing is sent.
    if (target->uuid == file_->courseId) {
        hide();
        return;
    }
    // Stays disabled until slot_moveCallBack, so a second click cannot send the request twice.
    ui->pushButton_move->setEnabled(false);
    kx2::VideoData *file = file_;
    if (mode_ == Copy)
        NetMgr::instance()->copyFile(this, "slot_moveCallBack", file->recordId, target->uuid, file->sequence,
                                     file->fileName, course->courseType, target->id);
    else
        NetMgr::instance()->moveFile(this, "slot_moveCallBack", file->recordId, target->uuid, file->sequence,
                                     file->fileName, course->courseType, target->id);
}

void MoveVideoForm::slot_moveCallBack(QString json_result, QString errmsg)
{
    Json::Value root;
    if (!kx2::jsonfields::parseJson(utf8FromQString(json_result), &root)) {
        // An unparsable reply only re-enables the button: no prompt, and the dialog stays open.
        ui->pushButton_move->setEnabled(true);
        return;
    }
    // The used space the service reports sets the free space; without it the free space stays.
    // A reply that comes after a sign-out no longer concerns the account's figures.
    AccountInfo *account = kx2::DataMgr::instance()->account();
    if (account->isLoggedIn()) {
        if (!kx::catalogue::applyUsedSpace(root, false))
            account->setFreeSpace(account->freeSpace());
        AddVideoMgr::instance()->emitUpdateTitleData();
    }
    ui->pushButton_move->setEnabled(true);
    if (!errmsg.isEmpty()) {
        kx2::prompt(QStringLiteral("提示"), errmsg, {QStringLiteral("确定")});
        return;
    }
    // Cleared before sig_move so the hidden dialog cannot resubmit until setVideo runs initForm
    // again.
    courseUuid_.clear();
    emit sig_move();
    hide();
}
