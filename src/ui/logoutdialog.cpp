/*
 * Confirms signing out. It shows the signed-in account's name, and when its button is pressed it
 * emits sig_logout and hides. The name is read from DataMgr only in refreshUserName, so the dialog
 * shows the account of that call's time until it is called again.
 */
#include "ui/logoutdialog.h"

#include "ui/frameless/framelesswidgethelper.h"
#include "ui/frameless/shadowproxy.h"
#include "ui/frameless/skinmgr.h"
#include "ui_logoutdialog.h"

#include "data/datamgr.h"
#include "data/dpiscale.h"

LogoutDialog::LogoutDialog(QWidget *parent) : QDialog(parent), ui(new Ui::LogoutDialog)
{
    ui->setupUi(this);
    // The account name is shown character for character, never read as markup.
    ui->label_user->setTextFormat(Qt::PlainText);
    // While it is shown, input to the other windows is blocked.
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(tr("退出"));
    SkinMgr::instance()->setStyle(8, this);
    // At a factor of 1.5, the fixed 318x140 size becomes 477x210.
    const double f = dpiScale();
    setFixedSize(int(318 * f), int(140 * f));
    ui->top_childWidget->layout()->setContentsMargins(int(40 * f), int(9 * f), int(40 * f), int(9 * f));
    auto *helper = new FramelessWidgetHelper(this);
    helper->setTitleBarHeight(int(44 * f));
    helper->setTitleBackground(QStringLiteral("#399BFF"));
    helper->setTitle(windowTitle(), QString());
    new ShadowProxy(this);
}

LogoutDialog::~LogoutDialog()
{
    delete ui;
}

void LogoutDialog::refreshUserName()
{
    ui->label_user->setText(kx2::DataMgr::instance()->accountName());
}

void LogoutDialog::on_pushButton_logout_clicked()
{
    emit sig_logout();
    hide();
}
