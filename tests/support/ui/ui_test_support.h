// Shared pieces of the forms' tests: one QApplication with the forms' resources, the bridge in
// a private settings folder, screenshots, a recorder of opened links and the answering of the
// next modal dialog.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

class QWidget;

namespace kxtest {

// The process's QApplication (made on first call) with the forms' resources registered.
void ensureGuiApplication();

// Writes widget->grab() as <KX_SCREENSHOT_DIR>/<name>.png; nothing when the variable is unset.
// Returns the file written, or an empty text.
QString saveScreenshot(QWidget *widget, const QString &name);

// Records every http and https address handed to QDesktopServices::openUrl while it lives.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    UrlRecorder();
    ~UrlRecorder() override;
    QList<QUrl> urls;
public slots:
    void record(const QUrl &url);
};

// Clicks, once the next modal dialog is up, its button whose object name or text is given.
void answerNextDialog(const QString &button);

// Answers kx2::prompt from a script while installed (the first button once the script has run
// out) and records every box it was asked to show. GUI thread.
class PromptScript {
public:
    struct Shown {
        QString title;
        QString text;
        QStringList buttons;
    };
    void install();
    static void uninstall();
    std::vector<Shown> shown;
    std::deque<int> answers;
};

// Each test with its own bridge (settings in a private folder), version "4.5.6" and build date
// "2025.02.27" as start-up writes them.
class GuiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string root_;
};

} // namespace kxtest
