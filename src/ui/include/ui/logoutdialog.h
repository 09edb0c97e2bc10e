#pragma once
// The small sign-out confirmation the title bar shows while an account is signed in.

#include <QDialog>

namespace Ui {
class LogoutDialog;
}

class LogoutDialog : public QDialog {
    Q_OBJECT

public:
    explicit LogoutDialog(QWidget *parent = nullptr);
    ~LogoutDialog() override;

    // Shows the saved account name.
    void refreshUserName();

Q_SIGNALS:
    void sig_logout();

private Q_SLOTS:
    void on_pushButton_logout_clicked();

private:
    Ui::LogoutDialog *ui;
};
