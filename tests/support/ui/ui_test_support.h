// Shared pieces of the forms' tests: one QApplication with the forms' resources, the bridge in
// a private settings folder, screenshots, a recorder of opened links and the answering of the
// next modal dialog.
#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

class QLabel;
class QWidget;

namespace kxtest {

// The process's QApplication (made on first call) with the forms' resources registered.
void ensureGuiApplication();

// Writes widget->grab() as <KX_SCREENSHOT_DIR>/<name>.png; nothing when the variable is unset.
// Returns the file written, or an empty text. Either way the widget must be drawn whole
// (expectWholeLayout): a cut text or a misplaced child fails the running test.
QString saveScreenshot(QWidget *widget, const QString &name);

// A window's picture, grabbed once and saved as saveScreenshot saves it, after the same check
// that it is drawn whole; a failure of the test
// when the folder is given and the file is not written or does not read back as the picture.
// The cases then check in it that the window's key parts are drawn.
class Shot {
public:
    Shot(QWidget *window, const QString &name);
    const QImage &image() const { return image_; }
    // The child's rectangle in the picture (the window's own rectangle for the window).
    QRect area(const QWidget *child) const;
    // The colour most pixels of the area have: the background of a bar, a table, a page.
    QColor mainColour(const QRect &area) const;
    QColor mainColour(const QWidget *child) const { return mainColour(area(child)); }
    // The share of the area's pixels that differ from its main colour: text, icons, lines.
    double ink(const QRect &area) const;
    double ink(const QWidget *child) const { return ink(area(child)); }

    // A rectangle in the child's coordinates (a table cell in its viewport) in the picture.
    QRect area(const QWidget *child, const QRect &inChild) const;

private:
    QWidget *window_;
    QImage image_;
};

// The window's frameless title bar is in the picture, its band in this colour with its title
// (text or logo) drawn on it.
void expectTitleBar(const Shot &shot, QWidget *window, const QColor &colour);
// Something is drawn over the area's background (text, icons, lines): at least minInk of its
// pixels differ from its main colour.
void expectDrawn(const Shot &shot, const QRect &area, const QString &what, double minInk = 0.005);
void expectDrawn(const Shot &shot, const QWidget *child, double minInk = 0.005);

// The words a label shows as the user reads them: its text, or what its markup draws when Qt
// reads the text as markup (rich text, or automatic and looking like markup).
QString shownText(const QLabel *label);
// The words the widget's tool tip shows, read the way QToolTip reads it.
QString shownToolTip(const QWidget *widget);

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

// A click with the left button in the middle of the widget as a user makes it: on an X server
// the pointer is moved there and pressed through the XTEST extension (xdotool), so that the
// window manager sees the user's input too; elsewhere a click sent to the widget. The widget's
// window must be on screen.
void userClick(QWidget *widget);

// Why the window is not the one the user sees and answers now; empty when it is. It must be
// the application's active modal window and, on an X server under a window manager, also the
// top of the manager's stacking order and its active window.
QString notOnTop(QWidget *window);

// Under a window manager on an X server: the whole screen as the user sees it, saved as
// <KX_SCREENSHOT_DIR>/<name>.png. Elsewhere, or with no folder given, nothing. Returns the file
// written, or an empty text.
QString saveScreen(const QString &name);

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
