/*
 * A fixed-size, DPI-scaled choice between two encryption modes. Each button stores its choice in
 * choice_ and accepts the dialog, so after exec() returns Accepted the caller reads choice_ as 0
 * or 1.
 */
#include "ui/others/selectenctypttypedialog.h"

#include "ui_selectenctypttypedialog.h"

#include "ui/frameless/framelesswidgethelper.h"
#include "ui/frameless/shadowproxy.h"
#include "ui/frameless/skinmgr.h"

#include "data/dpiscale.h"

SelectEnctyptTypeDialog::SelectEnctyptTypeDialog(QWidget *parent) : QDialog(parent), ui(new Ui::SelectEnctyptTypeDialog)
{
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("请选择加密方式"));
    // Each explanation is longer than the dialog is wide: it wraps onto a second line.
    ui->label->setWordWrap(true);
    const double s = dpiScale();
    // The base size 440x220 is scaled by dpiScale; at a scale of 1.5 the dialog is fixed at
    // 660x330.
    setFixedSize(int(440 * s), int(220 * s));
    auto *helper = new FramelessWidgetHelper(this);
    helper->setTitleBarHeight(int(40 * s));
    helper->setTitleBackground(QStringLiteral("#399BFF"));
    helper->setTitle(windowTitle(), QString());
    new ShadowProxy(this);
    SkinMgr::instance()->setStyle(13, this);
}

SelectEnctyptTypeDialog::~SelectEnctyptTypeDialog()
{
    delete ui;
}

void SelectEnctyptTypeDialog::on_pushButton_kx5_kx6_clicked()
{
    // The first button gives 0 and the second gives 1; choice_ is set before accept(), so it is
    // ready when exec() returns.
    choice_ = 0;
    accept();
}

void SelectEnctyptTypeDialog::on_pushButton_kx8_clicked()
{
    choice_ = 1;
    accept();
}
