#include "ui_test_support.h"

#include "uiresources.h"

#include "bridge.h"
#include "data/prompt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

namespace kxtest {

void ensureGuiApplication()
{
    static int argc = 1;
    static char name[] = "kx_ui_test";
    static char *argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
    kxInitResources();
}

QString saveScreenshot(QWidget *widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("KX_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return QString();
    QDir().mkpath(dir);
    const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    return widget->grab().save(file, "PNG") ? file : QString();
}

UrlRecorder::UrlRecorder()
{
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "record");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "record");
}

UrlRecorder::~UrlRecorder()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void UrlRecorder::record(const QUrl &url)
{
    urls.append(url);
}

void answerNextDialog(const QString &button)
{
    // Runs from the modal dialog's own event loop; until the dialog is up it tries again on
    // the next pass of the loop.
    QTimer::singleShot(0, [button] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal) {
            answerNextDialog(button);
            return;
        }
        for (QAbstractButton *b : modal->findChildren<QAbstractButton *>()) {
            if (b->objectName() == button || b->text() == button) {
                b->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << button.toStdString() << " in the modal dialog";
        modal->close();
    });
}

void PromptScript::install()
{
    kx2::setPromptHandler([this](const QString &title, const QString &text, const QStringList &buttons) {
        shown.push_back({title, text, buttons});
        if (answers.empty())
            return 0;
        const int a = answers.front();
        answers.pop_front();
        return a;
    });
}

void PromptScript::uninstall()
{
    kx2::setPromptHandler(nullptr);
}

void GuiTest::SetUp()
{
    ensureGuiApplication();
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kx-ui-test-XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    root_ = pattern;
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    bg::ShutdownBridge();
    ASSERT_TRUE(bg::InitBridge(0, nullptr));
    CD->appInfo()->setVersion("4.5.6");
    CD->appInfo()->setBuildDate("2025.02.27");
}

void GuiTest::TearDown()
{
    bg::ShutdownBridge();
    bg::Util().removeDir(root_);
}

} // namespace kxtest
