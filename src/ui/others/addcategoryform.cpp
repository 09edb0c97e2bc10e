#include "ui/others/addcategoryform.h"

#include "ui/frameless/framelesswidgethelper.h"
#include "others/catalogueedit.h"
#include "ui_addcategoryform.h"

#include "data/coursetree.h"
#include "data/datamgr.h"
#include "data/prompt.h"
#include "net/netmgr.h"

AddCategoryForm *AddCategoryForm::instance()
{
    static AddCategoryForm *form = new AddCategoryForm;
    return form;
}

AddCategoryForm::AddCategoryForm(QWidget *parent) : QWidget(parent), ui(new Ui::AddCategoryForm)
{
    ui->setupUi(this);
    setWindowTitle(tr("编辑分类"));
    titleBar_ = catalogueedit::dressDialog(this, 470, 210);
}

AddCategoryForm::~AddCategoryForm()
{
    delete ui;
}

void AddCategoryForm::openFor(const QString &parentUuid, int kind, kx2::Category *topCategory,
                              kx2::Category *subCategory)
{
    topCategory_ = topCategory;
    subCategory_ = subCategory;
    parentUuid_ = parentUuid;
    kind_ = kind;
    // The node may be taken out of the catalogue by a reload while the dialog is open: its id
    // is read now, the node itself is not read again.
    nodeId_ = -1;
    if (topCategory)
        nodeId_ = topCategory->id;
    if (subCategory)
        nodeId_ = subCategory->id;

    activateWindow();
    setMinimumSize(470, 170);
    if (kind == 6) {
        setWindowTitle(tr("创建分类"));
        ui->pushButton_category_create->setText(tr("创建分类"));
    } else if (kind == 7) {
        setWindowTitle(tr("创建子分类"));
        ui->pushButton_category_create->setText(tr("创建分类"));
    } else {
        setWindowTitle(tr("修改分类名称"));
        ui->pushButton_category_create->setText(tr("确定修改"));
    }
    titleBar_->setTitle(windowTitle(), QString());

    QString name = QStringLiteral("");
    int order = 1;
    if (topCategory) {
        name = topCategory->name;
        order = topCategory->order;
    }
    if (subCategory) {
        name = subCategory->name;
        order = subCategory->order;
    }
    ui->lineEdit->setText(name);
    // The box keeps 1 to 10000: a category without an order number (-1) shows 1.
    ui->spinBox_orderNum->setValue(order);
    show();
}

void AddCategoryForm::on_pushButton_category_create_clicked()
{
    const int order = ui->spinBox_orderNum->value();
    const QString name = ui->lineEdit->text().trimmed();
    if (name.isEmpty()) {
        kx2::prompt(tr("提示"), tr("请输入分类名称！"), {tr("确定")});
        return;
    }
    if (kind_ == -1) {
        // The service takes both levels of category as type 6 when they are changed.
        NetMgr::instance()->updateCourseData(this, "slot_callBack", 6, nodeId_, parentUuid_, QString(), order, name);
    } else {
        const QString uuid = catalogueedit::newNodeUuid();
        // The catalogue selects the new node after the reload that the reply starts.
        kx2::DataMgr::instance()->selectedNodeUuid = uuid;
        NetMgr::instance()->addCourseData(this, "slot_callBack", uuid, parentUuid_, kind_, 0, QString(), order, name);
    }
    ui->pushButton_category_create->setEnabled(false);
}

void AddCategoryForm::slot_callBack(QString json_result, QString errmsg)
{
    ui->pushButton_category_create->setEnabled(true);
    if (errmsg.isEmpty()) {
        emit sig_addCategoryFinish();
        hide();
        return;
    }
    kx2::prompt(tr("提示"), errmsg, {tr("确定")});
}
