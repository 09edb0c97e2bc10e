#pragma once
// The strip across the top of the main window: logo, title and version, the account's server
// text and figures, the account, back-office and menu buttons and the window buttons. It drags
// the main window, toggles its maximised state on a double click, and runs the version check
// at start (which then hands over to the login dialog's automatic sign-in) and from its menu.
// GUI thread.

#include <QPoint>
#include <QWidget>

namespace Ui {
class TitleForm;
}

class AboutUsDialog;
class LogoutDialog;
class UpdateForm;
class QMenu;

class TitleForm : public QWidget {
    Q_OBJECT

public:
    explicit TitleForm(QWidget *mainWindow);
    ~TitleForm() override;

    // The account's server text, figures and name, and the signed-in look.
    void refreshAccountInfo();
    void updateQuotaDisplay();
    void setLoginState(bool loggedIn);
    void showAccountDialog();

    LogoutDialog *logoutDialog() const { return logoutDialog_; }

Q_SIGNALS:
    void sig_logout();

public Q_SLOTS:
    void slot_firstCheckVersion();

private Q_SLOTS:
    void on_pushButton_close_clicked();
    void on_pushButton_full_clicked(bool checked);
    void on_pushButton_minimize_clicked();
    void on_pushButton_menu_clicked();
    void on_pushButton_loginImg_clicked();
    void on_pushButton_login_clicked();
    void on_pushButton_admin_clicked();
    void on_pushButton_tutorial_clicked();
    void on_pushButton_agreement_clicked();
    void slot_showMenu(QPoint pos);
    void slot_help();
    void slot_about();
    void slot_versionCheck();
    void slot_logout();
    void slot_updateTitleData();
    void slot_callBack(QString result, QString errMsg);
    void slot_uploadTitleShow();
    void on_pushButton_kx8_clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QMenu *titleMenu();
    void loginHandOver();

    Ui::TitleForm *ui;
    QWidget *mainWindow_ = nullptr;
    bool dragging_ = false;
    QPoint pressPos_;
    LogoutDialog *logoutDialog_ = nullptr;
    AboutUsDialog *aboutDialog_ = nullptr;
    bool startupCheck_ = false;
    UpdateForm *updateForm_ = nullptr;
};
