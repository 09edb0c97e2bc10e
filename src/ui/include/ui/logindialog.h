#pragma once
// The merchant sign-in. One per process, made on first use without parent and only hidden when
// done. The title bar asks it to sign in silently after the start-up version check when the
// saved account has automatic sign-in; otherwise the account buttons show it.
//
// While the password field holds the saved digest (put there by the automatic sign-in), that
// digest is what is sent and saved again; a typed password is digested first.

#include <QDialog>

namespace Ui {
class LoginDialog;
}

class LoginDialog : public QDialog {
    Q_OBJECT

public:
    static LoginDialog *instance();
    ~LoginDialog() override;

    // With automatic sign-in saved: fills the fields and signs in with the saved digest
    // without showing anything. Otherwise only refills the fields (account kept, password
    // empty, box unticked) and sends nothing.
    void tryAutoLogin();

Q_SIGNALS:
    void sig_login();

public Q_SLOTS:
    void slot_callBack(QString json_result, QString errMsg);
    void slot_checkLoginEn2CallBack(QString json_result, QString errMsg);
    void slot_open(QString url);

private Q_SLOTS:
    void on_pushButton_login_clicked();

private:
    explicit LoginDialog(QWidget *parent = nullptr);

    Ui::LoginDialog *ui;
    bool passwordIsDigest_ = false;
};
