/*
 * Runs the main window's own title bar. It shows the version, logo, title, system proxy and the
 * signed-in account's figures, and it drives sign-in, sign-out, the help/version/about menu, and
 * the window's minimize, maximize, close and drag. Account state is read from the data manager's
 * AccountInfo on every call. refreshAccountInfo chooses between the signed-out look
 * (setLoginState(false)) and the full figures, and it runs again each time the upload manager
 * signals. Version checks go to NetMgr with slot_callBack named as the reply. startupCheck_ marks
 * the first check, whose end hands over to automatic sign-in. The dialogs are made on first use
 * and then kept.
 */
#include "ui/titleform.h"

#include "ui/aboutusdialog.h"
#include "ui/appnames.h"
#include "ui/logindialog.h"
#include "ui/logoutdialog.h"
#include "ui/mainwindow.h"
#include "ui/updateform.h"
#include "ui/weblinks.h"

#include "ui/frameless/skinmgr.h"
#include "ui_titleform.h"

#include "bridge/bridge.h"
#include "data/accountinfo.h"
#include "data/datamgr.h"
#include "data/dpiscale.h"
#include "data/prompt.h"
#include "data/versioninfo.h"
#include "wire/jsonhelpers.h"
#include "net/netmgr.h"
#include "wire/protocolnames.h"
#include "uploadVideo/addvideomgr.h"

#include <QMenu>
#include <QMouseEvent>

namespace {

// Fetched from the data manager on each call, so the title bar reads whatever state other code
// last set on the account.
AccountInfo *account()
{
    return kx2::DataMgr::instance()->account();
}

} // namespace

TitleForm::TitleForm(QWidget *mainWindow) : QWidget(mainWindow), ui(new Ui::TitleForm), mainWindow_(mainWindow)
{
    ui->setupUi(this);
    // Applies the skin manager's style 1, the same style the title menu gets below.
    SkinMgr::instance()->setStyle(1, this);
    // Checkable so that its checked state can follow whether the window is maximized; the maximize
    // handler sets it from the real window state.
    ui->pushButton_full->setCheckable(true);
    // Mouse tracking delivers move events even with no button held; mouseMoveEvent still moves the
    // window only while dragging_ is set.
    setAttribute(Qt::WA_MouseTracking);

    // CD can be null, and the version text is then empty, so the label reads just "v".
    ui->label_vertion->setText(tr("v%1").arg(QString::fromUtf8(CD ? CD->appInfo()->version() : "")));
    // A configured debug version appears only as the tooltip; the visible label keeps the app's
    // version.
    const QString debugVersion = weblinks::configText(kx::app::kOptDebugVersion);
    if (!debugVersion.isEmpty())
        ui->label_vertion->setToolTip(tr("v%1").arg(debugVersion));

    // All pixel sizes below scale by the screen factor and are cut to int. At factor 1.5 the
    // margins become 22, 13, 22, 13 and the spacing becomes 7.
    const double f = dpiScale();
    ui->widget->layout()->setContentsMargins(int(15 * f), int(9 * f), int(15 * f), int(9 * f));
    ui->widget->layout()->setSpacing(int(5 * f));

    // The student count, the title and the multi-split pair (label_2, label_splitcount) start
    // hidden. updateQuotaDisplay shows the count and the pair when the account has them, and the
    // title is shown again just below.
    ui->widget_stu->hide();
    ui->label_title->hide();
    ui->label_2->hide();
    ui->label_splitcount->hide();

    // The logo path can come from configuration; otherwise the built-in resource is used.
    const QString logo = weblinks::configText(kx::app::kOptAppLogo, QStringLiteral(":/images/titlebar/logo.png"));
    // Equal min and max width fix the logo's width at 48 scaled pixels. The 'g' format with
    // precision 6 prints factor 1.5 as 72.
    ui->label_logo->setStyleSheet(QStringLiteral("QLabel#label_logo {min-width:%1px;max-width:%2px;image: url(%3);}")
                                      .arg(48 * f, 0, 'g', 6)
                                      .arg(48 * f, 0, 'g', 6)
                                      .arg(logo));
    // The sheet's image is the logo; the designer's placeholder word would be drawn over it.
    ui->label_logo->clear();
    // The configured title, or "Encrypt" when none is set; slot_uploadTitleShow may later append
    // an environment suffix to the same text.
    ui->label_title->setText(weblinks::configText(kx::app::kOptAppTitle, QStringLiteral("Encrypt")));
    ui->label_title->show();

    // The account button is its picture alone; its designer text would show through as a
    // clipped "——". Its name stays for screen readers.
    ui->pushButton_loginImg->setText(QString());
    ui->pushButton_loginImg->setAccessibleName(tr("账号"));
    ui->pushButton_kx8->setToolTip(tr("新版本说明"));

    // None of the bar's buttons takes keyboard focus or becomes an auto-default button, so keys
    // pressed in the window never land on them.
    for (QPushButton *b : {ui->pushButton_close, ui->pushButton_full, ui->pushButton_minimize, ui->pushButton_menu,
                           ui->pushButton_loginImg, ui->pushButton_login, ui->pushButton_admin, ui->pushButton_tutorial,
                           ui->pushButton_agreement}) {
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoDefault(false);
    }
    // Starts in the signed-out look until an account refresh says otherwise.
    setLoginState(false);
    // Jobs emit this on pool threads too; the automatic connection queues it here.
    connect(AddVideoMgr::instance(), &AddVideoMgr::sig_updateTitleData, this, &TitleForm::slot_updateTitleData);
    // Hidden from the start; nothing in this file shows them again, though their click handlers
    // still exist.
    ui->pushButton_agreement->hide();
    ui->pushButton_tutorial->hide();
    kx2::DataMgr::instance();
    // The proxy label changes only when a system proxy is set; otherwise it keeps its designer
    // text.
    const QString proxy = qstringFromUtf8(systemProxyServer());
    if (!proxy.isEmpty())
        ui->label_proxy_show->setText(tr("[代理]:%1").arg(proxy));
}

TitleForm::~TitleForm()
{
    delete ui;
}

// Both states show the text button. Signed in, refreshAccountInfo then puts the account name on
// it. Signed out, every figure label is cleared so that no previous account's numbers remain. The
// account picture is set in either state.
void TitleForm::setLoginState(bool loggedIn)
{
    if (loggedIn) {
        ui->pushButton_login->show();
        ui->pushButton_loginImg->setToolTip(tr("账号"));
    } else {
        for (QLabel *l : {ui->label_flow, ui->label_space, ui->label_Epoint, ui->label_splitcount, ui->label_server})
            l->clear();
        // Signed out, the account button says what it does: a first start shows where to sign
        // in instead of a bare picture.
        ui->pushButton_login->setText(tr("登录"));
        ui->pushButton_login->show();
        ui->pushButton_loginImg->setToolTip(tr("登录"));
    }
    ui->pushButton_loginImg->setStyleSheet(QStringLiteral("QPushButton#pushButton_loginImg { image:url(%1);}")
                                               .arg(QStringLiteral(":/images/titlebar/user.png")));
}

void TitleForm::refreshAccountInfo()
{
    // Late replies of a signed-out account (a move, an upload's end) still ask for a refresh:
    // the title bar shows the state the program is in, not the figures of that account.
    if (!account()->isLoggedIn()) {
        setLoginState(false);
        return;
    }
    // flowServerText(1) fills the server label before the quota figures, and the login look is set
    // after both.
    ui->label_server->setText(account()->flowServerText(1));
    updateQuotaDisplay();
    setLoginState(true);
    // The account name replaces the sign-in word that the signed-out state left on the button.
    ui->pushButton_login->setText(kx2::DataMgr::instance()->accountName());
}

void TitleForm::updateQuotaDisplay()
{
    AccountInfo *a = account();
    // An upload way of "flow" hides the byte-quota box; any other way shows the free bytes of
    // QuotaBytes, formatted by formatSize.
    if (a->uploadWay() == QLatin1String("flow")) {
        ui->widget_flow->hide();
    } else {
        ui->label_flow->setText(formatSize(a->quota(AccountInfo::QuotaBytes).free));
        ui->widget_flow->show();
    }
    ui->label_space->setText(formatSize(a->freeSpace()));
    // Mode 1 shows the free E-point count and hides the student box. Mode 2 does the reverse,
    // showing the student account count with its count word. Any other mode leaves both widgets as
    // they were.
    switch (a->displayMode()) {
    case 1:
        ui->widget_Epoint->show();
        ui->widget_stu->hide();
        ui->label_Epoint->setText(QString::number(a->quota(AccountInfo::QuotaEPoints).free));
        break;
    case 2:
        ui->widget_Epoint->hide();
        ui->widget_stu->show();
        ui->label_stu->setText(QString::number(a->studentAccountCount()) + tr("个"));
        break;
    default:
        break;
    }
    // The multi-split text is set even while hidden, so it is already current whenever the pair
    // becomes visible.
    const bool multi = a->multiSplitAvailable();
    ui->label_2->setVisible(multi);
    ui->label_splitcount->setVisible(multi);
    ui->label_splitcount->setText(QString::number(a->quota(AccountInfo::QuotaMultiSplit).free) + tr("个"));
}

// Signed in, it opens the logout dialog with its user name refreshed. Signed out, it opens the
// shared login dialog, but only when the parent really is a MainWindow; otherwise a click does
// nothing.
void TitleForm::showAccountDialog()
{
    if (account()->isLoggedIn()) {
        // Made on first use and connected once, so repeated clicks neither stack dialogs nor add a
        // second sig_logout connection.
        if (!logoutDialog_) {
            logoutDialog_ = new LogoutDialog;
            connect(logoutDialog_, &LogoutDialog::sig_logout, this, &TitleForm::slot_logout);
        }
        logoutDialog_->refreshUserName();
        logoutDialog_->show();
    } else if (qobject_cast<MainWindow *>(mainWindow_)) {
        LoginDialog::instance()->show();
    }
}

void TitleForm::on_pushButton_loginImg_clicked()
{
    showAccountDialog();
}

void TitleForm::on_pushButton_login_clicked()
{
    showAccountDialog();
}

// The signed-in flag and back-office address are cleared before sig_logout goes out, so its
// handlers already see a signed-out account. widget_stu is hidden here because setLoginState never
// touches it.
void TitleForm::slot_logout()
{
    account()->setLoggedIn(false);
    account()->setBackOfficeUrl(QString());
    ui->widget_stu->hide();
    setLoginState(false);
    emit sig_logout();
}

void TitleForm::slot_updateTitleData()
{
    refreshAccountInfo();
}

void TitleForm::on_pushButton_admin_clicked()
{
    // The ticket address comes from the service: anything but https falls back to the
    // sign-on page start-up chose.
    const QString stored = account()->backOfficeUrl();
    if (!stored.isEmpty() && weblinks::openWebAddress(stored))
        return;
    // The configured back-office page when one is set, otherwise ssoPage(), which is the stored
    // setting or the built-in sign-on page; openWebAddress still refuses it unless it is https.
    weblinks::openWebAddress(weblinks::configText(kx::app::kOptBackgroundManager, weblinks::ssoPage()));
}

void TitleForm::on_pushButton_tutorial_clicked()
{
    // helpPage() takes the service's help address only when it is https, and otherwise gives the
    // built-in page.
    weblinks::openWebAddress(weblinks::helpPage());
}

void TitleForm::slot_help()
{
    weblinks::openWebAddress(weblinks::helpPage());
}

void TitleForm::on_pushButton_agreement_clicked()
{
    weblinks::openWebAddress(QString::fromUtf8(kx::app::kAgreementPage));
}

// The static menu is built on the first call and the same menu is returned on every later call.
// Its actions are ordered help, version check, about, and their slots are connected to the
// TitleForm that made that first call.
QMenu *TitleForm::titleMenu()
{
    static QMenu *menu = [this] {
        auto *m = new QMenu(tr("菜单"));
        QAction *help = new QAction(tr("帮助中心"), m);
        QAction *about = new QAction(tr("关于我们"), m);
        QAction *version = new QAction(tr("版本检测"), m);
        m->addAction(help);
        m->addAction(version);
        m->addAction(about);
        connect(help, &QAction::triggered, this, &TitleForm::slot_help);
        connect(version, &QAction::triggered, this, &TitleForm::slot_versionCheck);
        connect(about, &QAction::triggered, this, &TitleForm::slot_about);
        SkinMgr::instance()->setStyle(1, m);
        return m;
    }();
    return menu;
}

void TitleForm::on_pushButton_menu_clicked()
{
    // The menu opens one pixel below the button's lower-left corner. A button at global (800, 10)
    // that is 30 tall puts the menu at (800, 41).
    const QPoint at = ui->pushButton_menu->mapToGlobal(QPoint(0, 0));
    slot_showMenu(QPoint(at.x(), at.y() + ui->pushButton_menu->height() + 1));
}

void TitleForm::slot_showMenu(QPoint pos)
{
    titleMenu()->exec(pos);
}

void TitleForm::slot_about()
{
    if (!aboutDialog_)
        aboutDialog_ = new AboutUsDialog;
    aboutDialog_->show();
}

void TitleForm::on_pushButton_kx8_clicked()
{
    if (!updateForm_)
        updateForm_ = new UpdateForm;
    updateForm_->show();
    updateForm_->activateWindow();
}

void TitleForm::on_pushButton_close_clicked()
{
    mainWindow_->close();
}

void TitleForm::on_pushButton_minimize_clicked()
{
    mainWindow_->showMinimized();
}

// The toggle follows the window's real state, not the argument: a maximized window goes back to
// normal, anything else is maximized, and the check mark is then set to match. The shadow shows
// only on a normal window, and that call is skipped when the parent is not a MainWindow.
void TitleForm::on_pushButton_full_clicked(bool)
{
    auto *main = qobject_cast<MainWindow *>(mainWindow_);
    if (mainWindow_->isMaximized()) {
        mainWindow_->showNormal();
        ui->pushButton_full->setChecked(false);
        if (main)
            main->setShadowVisible(true);
    } else {
        mainWindow_->showMaximized();
        ui->pushButton_full->setChecked(true);
        if (main)
            main->setShadowVisible(false);
    }
}

void TitleForm::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double-click on the bar acts as the maximize button. The handler sets the check mark
    // itself from the window state, so the mark ends up matching the window.
    ui->pushButton_full->setChecked(!ui->pushButton_full->isChecked());
    on_pushButton_full_clicked(ui->pushButton_full->isChecked());
    QWidget::mouseDoubleClickEvent(event);
}

void TitleForm::mousePressEvent(QMouseEvent *event)
{
    // A press on the bar itself starts a drag from that point; presses on its buttons are taken by
    // the buttons.
    dragging_ = true;
    pressPos_ = event->pos();
    QWidget::mousePressEvent(event);
}

void TitleForm::mouseMoveEvent(QMouseEvent *event)
{
    if (dragging_) {
        // A full-screen window is never dragged: the first move event ends the drag.
        if (mainWindow_->isFullScreen()) {
            dragging_ = false;
            return;
        }
        // The window moves by the cursor's offset from the press point, both measured in this
        // widget's coordinates. A press at (100, 10) and a move to (130, 15) shift the window by
        // (30, 5). Because the bar moves with the window, the next offset is measured afresh.
        mainWindow_->move(mainWindow_->pos() + (event->pos() - pressPos_));
    }
    QWidget::mouseMoveEvent(event);
}

void TitleForm::mouseReleaseEvent(QMouseEvent *event)
{
    dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}

void TitleForm::slot_firstCheckVersion()
{
    // The start-up check: slot_callBack hands over to automatic sign-in instead of showing the
    // up-to-date box.
    startupCheck_ = true;
    // The reply is expected in slot_callBack, which is passed here by its name as text.
    NetMgr::instance()->versionCheck(this, "slot_callBack");
}

void TitleForm::slot_versionCheck()
{
    // A check from the menu: a current version ends in the box that offers the web site, and no
    // sign-in hand-over happens.
    startupCheck_ = false;
    NetMgr::instance()->versionCheck(this, "slot_callBack");
}

void TitleForm::loginHandOver()
{
    // Automatic sign-in runs only under a MainWindow, the same condition showAccountDialog uses
    // for the login dialog.
    if (qobject_cast<MainWindow *>(mainWindow_))
        LoginDialog::instance()->tryAutoLogin();
}

// Any error text ends the check with that message and skips the sign-in hand-over. A forced update
// offers update or quit. An optional newer version offers update or cancel and then hands over if
// this was the start-up check. With no newer version, the start-up check simply hands over, and a
// menu check shows the up-to-date box.
void TitleForm::slot_callBack(QString result, QString errMsg)
{
    Q_UNUSED(result);
    if (!errMsg.isEmpty()) {
        kx2::prompt(tr("提示"), errMsg, {tr("确定")});
        return;
    }
    // The title's environment suffix is applied on every reply that carries no error, before any
    // version box appears.
    slot_uploadTitleShow();
    VersionInfo *version = kx2::DataMgr::instance()->version();
    // Button 0 is the first label, so 0 means update. The main window is closed on either answer,
    // so a forced update never lets the program go on.
    if (version->forced() == 1) {
        if (kx2::prompt(tr("更新"), version->updateText(), {tr("更新"), tr("退出")}) == 0)
            weblinks::openWebAddress(version->downloadUrl());
        mainWindow_->close();
        return;
    }
    if (version->hasNewerVersion()) {
        if (kx2::prompt(tr("更新"), version->updateText(), {tr("更新"), tr("取消")}) == 0)
            weblinks::openWebAddress(version->downloadUrl());
        if (startupCheck_)
            loginHandOver();
        return;
    }
    if (startupCheck_) {
        loginHandOver();
        return;
    }
    // The box names the maker's web site, so that is what "前往" opens.
    const QString site = QString::fromUtf8(kx::app::kWebSite);
    if (kx2::prompt(tr("更新"), tr("当前是最新版本，\n前往官网：") + site, {tr("前往"), tr("取消")}) == 0)
        weblinks::openWebAddress(site);
}

void TitleForm::slot_uploadTitleShow()
{
    // Only a non-empty suffix changes the title. With no title configured, a suffix of "-test"
    // makes it "Encrypt-test".
    const QString suffix = weblinks::configText(kx::proto::kCfgEnvSuffix);
    if (!suffix.isEmpty())
        ui->label_title->setText(weblinks::configText(kx::app::kOptAppTitle, QStringLiteral("Encrypt")) + suffix);
}
