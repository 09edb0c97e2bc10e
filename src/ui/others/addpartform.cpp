/*
 * Creates a part under a chosen chapter, or renames and re-orders an existing part, through
 * NetMgr. setData must run before the button is clicked: it keeps only the uuids of its targets
 * and fills the form, and the click handler looks the node up again through treelookup before
 * sending. The service reply comes back to slot_callBack, which re-enables the button and then
 * either emits sig_finish and closes, or shows the error.
 */
#include "ui/others/addpartform.h"

#include "ui_addpartform.h"

#include "ui/frameless/framelesswidgethelper.h"
#include "ui/frameless/skinmgr.h"
#include "others/treelookup.h"
#include "others/uploadwindowkit.h"

#include "data/coursetree.h"
#include "data/dpiscale.h"
#include "data/prompt.h"
#include "net/netmgr.h"

#include <QRegularExpression>
#include <QUuid>

AddPartForm *AddPartForm::instance()
{
    // A function-local static, so the form is built once on the first call and the same pointer is
    // returned afterwards.
    static AddPartForm *form = new AddPartForm;
    return form;
}

AddPartForm::AddPartForm() : ui(new Ui::AddPartForm)
{
    ui->setupUi(this);
    setWindowModality(Qt::ApplicationModal);
    SkinMgr::instance()->setStyle(9, this);
    const double s = dpiScale();
    // The size is given in 96-dpi pixels and scaled, so at a scale of 1.5 this gives 765 by 360.
    setFixedSize(int(510 * s), int(240 * s));
    setWindowTitle(QStringLiteral("编辑节"));
    ui->lineEdit_partname->setMaxLength(50);
    // The 44-pixel title bar is scaled the same way; setData writes the current window title into
    // this frame each time it runs.
    frame_ = uploadkit::addFrame(this, int(44 * s));
}

AddPartForm::~AddPartForm()
{
    delete ui;
}

QString AddPartForm::newUuid()
{
    // The braced form is 38 characters; removing the braces leaves the 36-character uuid.
    return QUuid::createUuid().toString().remove(QRegularExpression(QStringLiteral("[{ }]")));
}

void AddPartForm::setData(kx2::ChapterData *chapter, kx2::PartData *part)
{
    // Only the uuids are stored, so a reload of the tree between setData and the click cannot
    // leave a dangling pointer. A non-null chapter wins when both arguments are given; when both
    // are null the previous title stays.
    chapterUuid_ = chapter ? chapter->uuid : QString();
    partUuid_ = part ? part->uuid : QString();
    if (chapter)
        setWindowTitle(QStringLiteral("创建节"));
    else if (part)
        setWindowTitle(QStringLiteral("修改节"));
    frame_->setTitle(windowTitle(), QString());
    // The chapter list is emptied in both modes; in part mode it stays empty and hidden.
    ui->comboBox_chapters->clear();
    if (chapter) {
        courseType_ = chapter->courseType;
        ui->lineEdit_partname->clear();
        ui->pushButton_partadd->setText(QStringLiteral("创建节"));
        ui->widget_checkChapter->show();
        // The given chapter goes in first so it is the default choice. Its sibling chapters
        // follow, compared with whitespace trimmed so that it is not listed twice.
        ui->comboBox_chapters->addItem(chapter->name, chapter->uuid);
        if (kx2::CourseData *course = chapter->parentCourse) {
            for (kx2::ChapterData *c : qAsConst(course->chapters)) {
                if (c->uuid.trimmed() != chapter->uuid.trimmed())
                    ui->comboBox_chapters->addItem(c->name, c->uuid);
            }
        }
    } else if (part) {
        ui->pushButton_partadd->setText(QStringLiteral("修改节"));
        ui->widget_checkChapter->hide();
        ui->lineEdit_partname->setText(part->name);
        ui->spinBox_part_order->setValue(part->order);
    }
    // A failed or abandoned earlier submit may have left the button disabled.
    ui->pushButton_partadd->setEnabled(true);
    show();
    raise();
}

void AddPartForm::on_pushButton_partadd_clicked()
{
    const QString name = ui->lineEdit_partname->text().trimmed();
    const int order = ui->spinBox_part_order->value();
    if (name.isEmpty()) {
        kx2::prompt(QStringLiteral("提示"), QStringLiteral("请输入节名称!"), {QStringLiteral("确定")});
        return;
    }
    if (!chapterUuid_.isEmpty()) {
        // The target is the chapter now selected in the combo box, which need not be the one
        // passed to setData.
        kx2::ChapterData *chapter = treelookup::chapter(ui->comboBox_chapters->currentData().toString());
        if (!chapter) {
            // The chapter went with a reload of the catalogue.
            hide();
            return;
        }
        // The button stays disabled until slot_callBack runs, so one request is sent per click.
        ui->pushButton_partadd->setEnabled(false);
        // A fresh uuid is made on every submit; the course type is the one captured from the
        // chapter in setData.
        NetMgr::instance()->addCourseData(this, "slot_callBack", newUuid(), chapter->uuid, 10, courseType_, QString(),
                                          order, name);
    } else if (!partUuid_.isEmpty()) {
        kx2::PartData *part = treelookup::part(partUuid_);
        // The part is gone after a reload, so the dialog hides without sending anything.
        if (!part) {
            hide();
            return;
        }
        ui->pushButton_partadd->setEnabled(false);
        NetMgr::instance()->updateCourseData(this, "slot_callBack", 10, part->id, part->parentUuid, QString(), order,
                                             name);
    }
}

void AddPartForm::slot_callBack(QString json_result, QString errmsg)
{
    Q_UNUSED(json_result)
    ui->pushButton_partadd->setEnabled(true);
    // An empty error message means success; the reply body itself is not used.
    if (errmsg.isEmpty()) {
        emit sig_finish();
        close();
        return;
    }
    kx2::prompt(QStringLiteral("提示"), errmsg, {QStringLiteral("确定")});
}
