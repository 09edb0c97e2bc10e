/*
 * Runs the shared chapter dialog. openFor with a course creates a chapter under that course;
 * openFor with a chapter edits that chapter's name and order. The button sends addCourseData (node
 * kind 9) or updateCourseData and closes the dialog. The reply reaches slot_callBack, which
 * enables the button again, emits sig_finish on success and shows the error text otherwise.
 */
#include "ui/others/addchapterform.h"

#include "ui/frameless/framelesswidgethelper.h"
#include "others/catalogueedit.h"
#include "ui_addchapterform.h"

#include "data/coursetree.h"
#include "data/prompt.h"
#include "net/netmgr.h"

// One dialog for the process, made without a parent on first use.
AddChapterForm *AddChapterForm::instance()
{
    static AddChapterForm *form = new AddChapterForm;
    return form;
}

AddChapterForm::AddChapterForm(QWidget *parent) : QWidget(parent), ui(new Ui::AddChapterForm)
{
    ui->setupUi(this);
    setWindowTitle(tr("编辑章"));
    // Chapter names are limited to 50 characters as they are typed.
    ui->lineEdit_chaptername->setMaxLength(50);
    titleBar_ = catalogueedit::dressDialog(this, 510, 210);
}

AddChapterForm::~AddChapterForm()
{
    delete ui;
}

// When both are given, the course wins, and the dialog creates a chapter. With neither, the title,
// the name and the order of the last opening stay as they were.
void AddChapterForm::openFor(kx2::CourseData *course, kx2::ChapterData *chapter)
{
    course_ = course;
    chapter_ = chapter;
    if (course) {
        setWindowTitle(tr("创建章"));
        ui->pushButton_chapteradd->setText(tr("创建章"));
    } else if (chapter) {
        setWindowTitle(tr("修改章"));
        ui->pushButton_chapteradd->setText(tr("修改章"));
    }
    titleBar_->setTitle(windowTitle(), QString());
    if (course) {
        ui->lineEdit_chaptername->clear();
        // A new chapter starts with order 1.
        ui->spinBox_chapter_order->setValue(1);
    } else if (chapter) {
        ui->lineEdit_chaptername->setText(chapter->name);
        ui->spinBox_chapter_order->setValue(chapter->order);
    }
    show();
}

void AddChapterForm::on_pushButton_chapteradd_clicked()
{
    const QString name = ui->lineEdit_chaptername->text().trimmed();
    const int order = ui->spinBox_chapter_order->value();
    if (name.isEmpty()) {
        kx2::prompt(tr("提示"), tr("请输入章名!"), {tr("确定")});
        return;
    }
    if (course_) {
        ui->pushButton_chapteradd->setEnabled(false);
        // A new node with a fresh uuid is parented to the course's uuid and carries the course's
        // type.
        NetMgr::instance()->addCourseData(this, "slot_callBack", catalogueedit::newNodeUuid(), course_->uuid, 9,
                                          course_->courseType, QString(), order, name);
    } else if (chapter_) {
        ui->pushButton_chapteradd->setEnabled(false);
        // The chapter is updated by its id and keeps its parent uuid, so only its name and order
        // change.
        NetMgr::instance()->updateCourseData(this, "slot_callBack", 9, chapter_->id, chapter_->parentUuid, QString(),
                                             order, name);
    }
    // Nothing to send without a course or a chapter: the button stays enabled, as no reply
    // would come to enable it again.
    close();
}

// An empty errmsg means success; json_result is not read.
void AddChapterForm::slot_callBack(QString json_result, QString errmsg)
{
    ui->pushButton_chapteradd->setEnabled(true);
    if (errmsg.isEmpty()) {
        emit sig_finish();
        close();
        return;
    }
    kx2::prompt(tr("提示"), errmsg, {tr("确定")});
}
