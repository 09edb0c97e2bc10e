#pragma once
// The program's working window: the title bar above a splitter of the course catalogue and the
// centre area. It wires the forms and the login dialog together, starts the version check half
// a second after it is built, and pushes sign-in and sign-out into the forms; the account state
// itself lives in kx2::DataMgr. GUI thread.

#include <QMainWindow>

namespace Ui {
class MainWindow;
}

class CenterForm;
class LeftForm;
class ShadowProxy;
class TitleForm;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    void setShadowVisible(bool visible);

    TitleForm *titleBar() const { return titleForm; }
    LeftForm *catalogue() const { return leftForm; }
    CenterForm *centre() const { return centerForm; }

private Q_SLOTS:
    void slot_login();
    void slot_logout();

private:
    void initLayout();

    Ui::MainWindow *ui;
    CenterForm *centerForm = nullptr;
    LeftForm *leftForm = nullptr;
    TitleForm *titleForm = nullptr;
    ShadowProxy *shadow = nullptr;
};
