// The shell against the stand-in course service with its seeded catalogue: a widget
// application with the forms' resources, prompts answered from a script and recorded, opened
// addresses recorded, and a wait that ends on the awaited state.
#pragma once

#include "cataloguefixture.h"
#include "ui_test_support.h"

#include "ui/logindialog.h"
#include "ui/mainwindow.h"
#include "ui/titleform.h"

#include "data/datamgr.h"
#include "data/prompt.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QTest>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace kxtest {

class ShellTest : public CatalogueTest {
protected:
    // A safety net only; every wait ends on the awaited state.
    static constexpr int kWaitMs = 20000;

    void SetUp() override
    {
        ensureGuiApplication();
        CatalogueTest::SetUp();
        if (HasFatalFailure())
            return;
        prompts_.install();
        // The singleton dialog keeps its fields between tests; start each from blank.
        LoginDialog *login = LoginDialog::instance();
        login->hide();
        field("le_username")->clear();
        field("le_password")->clear();
        kx2::DataMgr::instance()->account()->setLoggedIn(false);
        kx2::DataMgr::instance()->account()->setBackOfficeUrl(QString());
        recorder = std::make_unique<UrlRecorder>();
    }

    void TearDown() override
    {
        window.reset();
        LoginDialog::instance()->hide();
        recorder.reset();
        CatalogueTest::TearDown();
    }

    static QLineEdit *field(const char *name) { return LoginDialog::instance()->findChild<QLineEdit *>(name); }
    static QCheckBox *autoBox() { return LoginDialog::instance()->findChild<QCheckBox *>("cb_save"); }
    static QPushButton *loginButton() { return LoginDialog::instance()->findChild<QPushButton *>("pushButton_login"); }
    TitleForm *title() const { return window->titleBar(); }
    template <typename T = QWidget>
    T *titleChild(const char *name) const
    {
        return title()->findChild<T *>(name);
    }

    bool waitFor(const std::function<bool()> &done, int ms = kWaitMs)
    {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QTest::qWait(5);
        }
        return true;
    }

    // The main window as start-up makes it; its version check follows on its own.
    void makeWindow()
    {
        // The version check of a fresh start asks the service again.
        NetBase::resetServerConfig();
        window = std::make_unique<MainWindow>();
        window->show();
    }

    bool saidSomething(const QString &text) const
    {
        for (const auto &p : shown)
            if (p.text.contains(text))
                return true;
        return false;
    }

    PromptScript prompts_;
    std::vector<PromptScript::Shown> &shown = prompts_.shown;
    std::deque<int> &answers = prompts_.answers;
    std::unique_ptr<UrlRecorder> recorder;
    std::unique_ptr<MainWindow> window;
};

} // namespace kxtest
