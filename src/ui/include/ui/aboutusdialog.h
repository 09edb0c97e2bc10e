#pragma once
// The program's logo, version and build date with the maker's notice and links. Made once by
// the title bar; closing only hides it. Five left presses on the logo in one showing open the
// folder of the settings file (for support: it holds the settings and the log).

#include <QDialog>

namespace Ui {
class AboutUsDialog;
}

class AboutUsDialog : public QDialog {
    Q_OBJECT

public:
    explicit AboutUsDialog(QWidget *parent = nullptr);
    ~AboutUsDialog() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private slots:
    void slot_openUrl(const QString &url);

private:
    Ui::AboutUsDialog *ui;
    int clickCount = 0;
};
