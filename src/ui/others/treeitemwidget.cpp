#include "ui/others/treeitemwidget.h"

#include "ui/frameless/skinmgr.h"
#include "ui/others/addcategoryform.h"
#include "ui/others/addchapterform.h"
#include "ui/others/dialoglinks.h"
#include "ui/plaintext.h"
#include "ui_treeitemwidget.h"

#include "data/coursetree.h"
#include "data/dpiscale.h"
#include "data/prompt.h"
#include "net/netmgr.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QMenu>
#include <QPointer>
#include <QTreeWidgetItem>

namespace {

// Style id of the add menu: the title bar's sheet, which styles menus.
constexpr int kAddMenuStyle = 1;

struct AddMenu {
    QMenu *menu;
    // Without parent: the menu's clear() deletes the actions it owns, and these are added
    // again for every row.
    QAction *subCategory;
    QAction *course;
    // The row that used the menu last.
    QMetaObject::Connection subCategoryLink;
    QMetaObject::Connection courseLink;
};

// Made on first use (after the application object exists) and kept for the whole run.
AddMenu &sharedAddMenu()
{
    static AddMenu shared = [] {
        auto *menu = new QMenu;
        menu->setTitle(QObject::tr("大分类菜单"));
        SkinMgr::instance()->setStyle(kAddMenuStyle, menu);
        return AddMenu{menu, new QAction(QObject::tr("创建子分类")), new QAction(QObject::tr("创建课程")), {}, {}};
    }();
    return shared;
}

QString iconSheet(const char *picture)
{
    return QStringLiteral("QLabel#label_image{image:url(:/images/tree/%1.png);}").arg(QLatin1String(picture));
}

} // namespace

TreeItemWidget::TreeItemWidget(QWidget *parent) : QWidget(parent), ui(new Ui::TreeItemWidget)
{
    ui->setupUi(this);
    // The node's name as typed, never read as markup.
    ui->label_title->setTextFormat(Qt::PlainText);
    // The mark comes from the label's style sheet; the designer's placeholder text goes.
    ui->label_image->clear();
    // The buttons draw pictures; their designer texts become their tool tips and the names
    // screen readers give them, and leave the faces, which have room for the picture only.
    for (QPushButton *b : findChildren<QPushButton *>()) {
        b->setToolTip(b->text());
        b->setAccessibleName(b->text());
        b->setText(QString());
    }
}

TreeItemWidget::~TreeItemWidget()
{
    delete ui;
}

void TreeItemWidget::setItem(QTreeWidgetItem *item)
{
    item_ = item;
}

kx2::CourseDataBase *TreeItemWidget::node() const
{
    switch (kind_) {
    case 6:
        return topCategory_;
    case 7:
        return subCategory_;
    case 8:
        return course_;
    case 9:
        return chapter_;
    case 10:
        return part_;
    default:
        return nullptr;
    }
}

void TreeItemWidget::setNode(int kind, kx2::CourseDataBase *node)
{
    kind_ = kind;
    switch (kind) {
    case 6:
        topCategory_ = dynamic_cast<kx2::Category *>(node);
        break;
    case 7:
        subCategory_ = dynamic_cast<kx2::Category *>(node);
        break;
    case 8:
        course_ = dynamic_cast<kx2::CourseData *>(node);
        break;
    case 9:
        chapter_ = dynamic_cast<kx2::ChapterData *>(node);
        break;
    case 10:
        part_ = dynamic_cast<kx2::PartData *>(node);
        break;
    default:
        break;
    }

    switch (kind) {
    case 6:
    case 7:
        ui->label_image->setStyleSheet(iconSheet(kind == 6 ? "top" : "group"));
        ui->widget_course->hide();
        ui->widget_chapter->hide();
        break;
    case 8:
        ui->label_image->setStyleSheet(iconSheet(node && node->courseType == 3 ? "course_hls" : "course"));
        ui->widget_chapter->hide();
        ui->widget_species->hide();
        break;
    case 9:
        ui->label_image->setStyleSheet(iconSheet("chapter"));
        ui->widget_course->hide();
        ui->widget_species->hide();
        break;
    case 10:
        ui->label_image->setStyleSheet(iconSheet("part"));
        ui->widget_course->hide();
        ui->widget_species->hide();
        ui->pushButton_chapter_add->hide();
        break;
    default:
        break;
    }

    if (node) {
        setTitle(node->name);
        if (kind == 9)
            chapterUuid_ = node->uuid;
    }
    showEditButtons(false);
}

void TreeItemWidget::setTitle(const QString &title)
{
    title_ = title;
    // The row is drawn by this widget, not by the item: screen readers (and the tests that
    // drive the program from outside) read the node's name from the item.
    if (item_)
        item_->setData(0, Qt::AccessibleTextRole, title);
    layoutTitle();
}

void TreeItemWidget::layoutTitle()
{
    const double s = 24 * dpiScale();
    int margin = int(s + 27);
    if (ui->pushButton_chapter_add->isVisibleTo(this))
        margin += int(s);
    if (ui->pushButton_species_add->isVisibleTo(this))
        margin += int(s);
    const QFontMetrics metrics(QApplication::font());
    ui->label_title->setText(metrics.elidedText(title_, Qt::ElideRight, width() - margin));
    ui->label_title->setToolTip(uitext::plainToolTip(title_));
}

void TreeItemWidget::showEditButtons(bool show)
{
    switch (kind_) {
    case 6:
    case 7:
        ui->pushButton_species_edit->setVisible(show);
        ui->pushButton_species_delete->setVisible(show);
        break;
    case 8:
        ui->pushButton_course_edit->setVisible(show);
        ui->pushButton_course_delete->setVisible(show);
        break;
    case 9:
    case 10:
        ui->pushButton_chapter_edit->setVisible(show);
        ui->pushButton_chapter_delete->setVisible(show);
        break;
    default:
        break;
    }
}

void TreeItemWidget::updateTitleColor(bool normal)
{
    if (normal) {
        ui->label_title->setStyleSheet(QStringLiteral("QLabel#label_title { color:#333333;}"));
        return;
    }
    if (!item_)
        return;
    ui->label_title->setStyleSheet(item_->isSelected() ? QStringLiteral("QLabel#label_title { color:#4C9DFF;}")
                                                       : QStringLiteral("QLabel#label_title { color:#333333;}"));
}

void TreeItemWidget::enterEvent(QEvent *event)
{
    showEditButtons(true);
    layoutTitle();
    QWidget::enterEvent(event);
}

void TreeItemWidget::leaveEvent(QEvent *event)
{
    showEditButtons(false);
    layoutTitle();
    QWidget::leaveEvent(event);
}

void TreeItemWidget::resizeEvent(QResizeEvent *event)
{
    layoutTitle();
    QWidget::resizeEvent(event);
}

void TreeItemWidget::on_pushButton_species_edit_clicked()
{
    if (kind_ == 6 && topCategory_)
        AddCategoryForm::instance()->openFor(QStringLiteral("0"), -1, topCategory_, nullptr);
    else if (kind_ == 7 && subCategory_)
        AddCategoryForm::instance()->openFor(subCategory_->parentUuid, -1, nullptr, subCategory_);
}

void TreeItemWidget::on_pushButton_species_add_clicked()
{
    if (kind_ == 6) {
        QMenu *menu = addMenu();
        const QPushButton *b = ui->pushButton_species_add;
        menu->exec(b->mapToGlobal(QPoint(0, b->height() + 1)));
    } else if (kind_ == 7) {
        slot_addNewCourse();
    }
}

void TreeItemWidget::on_pushButton_species_delete_clicked()
{
    if (kx2::CourseDataBase *n = node())
        deleteNode(n->uuid);
}

void TreeItemWidget::on_pushButton_course_edit_clicked()
{
    if (course_)
        dialoglinks::openCourseDialog(course_);
}

void TreeItemWidget::on_pushButton_course_delete_clicked()
{
    if (course_)
        deleteNode(course_->uuid);
}

void TreeItemWidget::on_pushButton_chapter_edit_clicked()
{
    if (kind_ == 9 && chapter_)
        AddChapterForm::instance()->openFor(nullptr, chapter_);
    else if (kind_ == 10 && part_)
        dialoglinks::openPartDialog(nullptr, part_);
}

void TreeItemWidget::on_pushButton_chapter_add_clicked()
{
    if (kind_ == 9 && chapter_)
        dialoglinks::openPartDialog(chapter_, nullptr);
}

void TreeItemWidget::on_pushButton_chapter_delete_clicked()
{
    if (kx2::CourseDataBase *n = node())
        deleteNode(n->uuid);
}

QMenu *TreeItemWidget::addMenu()
{
    AddMenu &shared = sharedAddMenu();
    // One menu serves every category row: it forgets the row that used it last.
    QObject::disconnect(shared.subCategoryLink);
    QObject::disconnect(shared.courseLink);
    shared.menu->clear();
    shared.menu->addAction(shared.subCategory);
    shared.menu->addAction(shared.course);
    shared.subCategoryLink =
        connect(shared.subCategory, &QAction::triggered, this, &TreeItemWidget::slot_addSmallCategory);
    shared.courseLink = connect(shared.course, &QAction::triggered, this, &TreeItemWidget::slot_addNewCourse);
    return shared.menu;
}

void TreeItemWidget::slot_addSmallCategory()
{
    if (topCategory_)
        AddCategoryForm::instance()->openFor(topCategory_->uuid, 7, nullptr, nullptr);
}

void TreeItemWidget::slot_addNewCourse()
{
    kx2::CourseDataBase *category = topCategory_ ? topCategory_.get() : subCategory_.get();
    if (!category)
        return;
    // A template for a new course in this category; course id 0 tells the course dialog to
    // create. Nobody owns it: the dialog holds it while it keeps it, and it goes after that.
    const kx2::NodeRef<kx2::CourseData> templateNode = new kx2::CourseData(*category);
    templateNode->setCourseId(0);
    kx2::retire(templateNode);
    dialoglinks::openCourseDialog(templateNode);
}

QPushButton *TreeItemWidget::ownDeleteButton() const
{
    switch (kind_) {
    case 8:
        return ui->pushButton_course_delete;
    case 9:
    case 10:
        return ui->pushButton_chapter_delete;
    default:
        return ui->pushButton_species_delete;
    }
}

void TreeItemWidget::deleteNode(const QString &uuid)
{
    const int choice = kx2::prompt(tr("提示"), tr("将清除该目录下所有数据！"), {tr("删除"), tr("取消")});
    if (choice != 0)
        return;
    // The row's own delete button waits for the reply, whatever the kind, so one node is not
    // deleted twice by a second click.
    ownDeleteButton()->setEnabled(false);
    NetMgr::instance()->deleteCourseData(this, "slot_deleteCallBack", uuid);
}

void TreeItemWidget::slot_deleteCallBack(QString json_result, QString errmsg)
{
    ownDeleteButton()->setEnabled(true);
    if (!errmsg.isEmpty()) {
        kx2::prompt(tr("提示"), errmsg, {tr("确定")});
        return;
    }
    // The owner reloads its tree on this signal, which takes this row away; nothing of the
    // row is touched after it.
    emit sig_finish();
    if (json_result == QLatin1String("0"))
        kx2::prompt(QObject::tr("提示"), QObject::tr("空间数据更新失败，请重新启动程序！"), {QObject::tr("确定")});
    else
        kx2::prompt(QObject::tr("提示"), QObject::tr("删除成功"), {QObject::tr("确定")});
}
