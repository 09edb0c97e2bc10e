/*
 * Runs sign-in: it sends an account and password to the service with NetMgr::checkLogin, stores
 * the outcome through DataMgr::setCredentials, and emits sig_login once the service accepts them.
 * A typed password is sent and stored as its MD5 digest. An automatic sign-in sends the stored
 * digest unchanged, and passwordIsDigest_ records which of the two the password box holds, so the
 * success path digests it once at most. Any failure clears the saved password and stores a flag of
 * 0. The two links lead to the sign-on page, and when the desktop cannot open it the address is
 * shown for copying.
 */
#include "ui/logindialog.h"

#include "ui/weblinks.h"

#include "ui/frameless/framelesswidgethelper.h"
#include "ui/frameless/shadowproxy.h"
#include "ui/frameless/skinmgr.h"
#include "ui_logindialog.h"

#include "data/datamgr.h"
#include "data/dpiscale.h"
#include "data/prompt.h"
#include "kxnet/kxmd5.h"
#include "wire/jsonhelpers.h"
#include "net/netmgr.h"
#include "wire/protocolnames.h"

#include <QDesktopServices>
#include <QInputDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

// The digest, as text, is what checkLogin receives and what setCredentials stores in place of the
// typed password.
QString digestOf(const QString &password)
{
    return qstringFromUtf8(kx_crypt::MD5::md5Data(utf8FromQString(password)));
}

// The failure code for which the service sends the user to the back office.
constexpr int kGoToBackOffice = -3;

// The failure's result code: the reply text read as a decimal integer, or, when the client
// handed over the service's reply itself, its code member.
int failureCode(const QString &reply)
{
    // A reply of " -3 " trims to -3 and is returned as it is. A JSON object with no numeric code
    // member, and any other text, gives 0, which never matches kGoToBackOffice.
    bool isNumber = false;
    const int code = reply.trimmed().toInt(&isNumber);
    if (isNumber)
        return code;
    const QJsonDocument doc = QJsonDocument::fromJson(reply.toUtf8());
    return doc.isObject() ? doc.object().value(QLatin1String(kx::proto::kReplyCode)).toInt() : 0;
}

} // namespace

// One dialog for the whole process, made without a parent on first use. MainWindow connects to its
// sig_login, and the catalogue's request and sign-out show it or retry it.
LoginDialog *LoginDialog::instance()
{
    static LoginDialog *dialog = new LoginDialog;
    return dialog;
}

LoginDialog::LoginDialog(QWidget *parent) : QDialog(parent), ui(new Ui::LoginDialog)
{
    ui->setupUi(this);
    // While it is shown, the other windows of the application take no input.
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(tr("登录"));
    SkinMgr::instance()->setStyle(8, this);
    // Sizes and margins follow the screen factor: at 1.25 the 340x345 dialog becomes 425x431.
    const double f = dpiScale();
    setFixedSize(int(340 * f), int(345 * f));
    ui->top_childWidget->layout()->setContentsMargins(int(18 * f), int(18 * f), int(18 * f), int(18 * f));
    ui->top_childWidget->layout()->setSpacing(int(14 * f));

    auto *helper = new FramelessWidgetHelper(this);
    helper->setTitleBarHeight(int(44 * f));
    helper->setTitleBackground(QStringLiteral("#399BFF"));
    helper->setTitle(windowTitle(), QString());
    new ShadowProxy(this);

    // Both links lead to the sign-on page, where accounts are made and passwords reset.
    const QString page = weblinks::ssoPage().toHtmlEscaped();
    for (QLabel *link : {ui->lb_register, ui->lb_findpwd}) {
        link->setText(link->text().replace(QStringLiteral("{SSO}"), page));
        connect(link, &QLabel::linkActivated, this, &LoginDialog::slot_open);
    }
    ui->le_password->setEchoMode(QLineEdit::Password);
    ui->label_class_2->hide();
    ui->label_class_3->hide();
}

LoginDialog::~LoginDialog()
{
    delete ui;
}

// With auto sign-in on, the stored name and digest fill the boxes and go to the service unchanged,
// and the reply arrives in slot_callBack. Otherwise only the name is restored and the password box
// is left empty, so the user must type a password.
void LoginDialog::tryAutoLogin()
{
    kx2::DataMgr *data = kx2::DataMgr::instance();
    if (data->autoLogin() != 0) {
        ui->cb_save->setChecked(true);
        ui->le_password->setText(data->passwordDigest());
        ui->le_username->setText(data->accountName());
        // This is set before the request so that slot_callBack does not digest the stored digest a
        // second time.
        passwordIsDigest_ = true;
        NetMgr::instance()->checkLogin(this, "slot_callBack", utf8FromQString(data->accountName()),
                                       utf8FromQString(data->passwordDigest()));
    } else {
        ui->cb_save->setChecked(false);
        ui->le_password->clear();
        ui->le_username->setText(data->accountName());
    }
}

void LoginDialog::on_pushButton_login_clicked()
{
    const QString account = ui->le_username->text().trimmed();
    const QString password = ui->le_password->text().trimmed();
    // Both values are trimmed first, so a password of spaces only counts as empty. The trimmed
    // password is the one that gets digested.
    if (account.isEmpty() || password.isEmpty()) {
        kx2::prompt(tr("提示"), tr("请输入商户号或者密码！"), {tr("确认")});
        return;
    }
    // The button stays disabled until slot_callBack, which enables it again whatever the outcome.
    ui->pushButton_login->setEnabled(false);
    ui->pushButton_login->setText(tr("登录中..."));
    const QString digest = digestOf(password);
    // A typed password replaces any digest that an automatic sign-in put in the box.
    passwordIsDigest_ = false;
    NetMgr::instance()->checkLogin(this, "slot_callBack", utf8FromQString(account), utf8FromQString(digest));
}

// A non-empty errMsg means the sign-in failed; json_result then serves only to decide whether to
// offer the back office.
void LoginDialog::slot_callBack(QString json_result, QString errMsg)
{
    ui->pushButton_login->setEnabled(true);
    ui->pushButton_login->setText(tr("登录"));
    const QString account = ui->le_username->text().trimmed();
    if (!errMsg.isEmpty()) {
        // For code -3, the first button (index 0) opens the sign-on page of the current mode.
        // openWebAddress refuses any address that is not https with a host.
        if (failureCode(json_result) == kGoToBackOffice) {
            if (kx2::prompt(tr("提示"), errMsg, {tr("前往后台"), tr("取消")}) == 0)
                weblinks::openWebAddress(weblinks::ssoPageForMode());
        } else {
            kx2::prompt(tr("提示"), errMsg, {tr("确定")});
        }
        // On every failure the box is emptied and the account is stored with no digest and a flag
        // of 0. That is the same flag that cb_save sets on success and that tryAutoLogin tests.
        ui->cb_save->setChecked(false);
        ui->le_password->clear();
        passwordIsDigest_ = false;
        kx2::DataMgr::instance()->setCredentials(account, QString(), 0);
        return;
    }
    // The box holds either the typed password or, after tryAutoLogin, the stored digest.
    // passwordIsDigest_ decides whether it is digested, so what is stored is a digest in both
    // cases.
    QString digest = ui->le_password->text().trimmed();
    if (!passwordIsDigest_)
        digest = digestOf(digest);
    kx2::DataMgr::instance()->setCredentials(account, digest, ui->cb_save->isChecked() ? 1 : 0);
    // The reply to this request reaches slot_checkLoginEn2CallBack, which ignores it.
    NetMgr::instance()->checkLoginEn2Back(this, "slot_checkLoginEn2CallBack");
    hide();
    emit sig_login();
}

void LoginDialog::slot_checkLoginEn2CallBack(QString json_result, QString errMsg)
{
    Q_UNUSED(json_result);
    Q_UNUSED(errMsg);
}

// When the desktop cannot open the link, the address is shown in a text box with no buttons so it
// can be copied. exec blocks until that box is closed.
void LoginDialog::slot_open(QString url)
{
    if (QDesktopServices::openUrl(QUrl(url)))
        return;
    QInputDialog dialog(this);
    dialog.setFixedSize(350, 100);
    dialog.setOptions(QInputDialog::NoButtons);
    dialog.setWindowTitle(tr("启动默认浏览器失败"));
    dialog.setLabelText(tr("复制以下地址到浏览器中打开:"));
    dialog.setTextValue(url);
    dialog.exec();
}
