/*
 * Helpers for the forms' GUI tests: setting up the application and a fresh bridge per test, taking
 * pictures of windows and checking what they show, and driving or observing the user's side. Every
 * picture, from saveScreenshot or Shot, first waits for the layout to settle, is then grabbed, and
 * is then checked with the layout checker. On X11 under a window manager some helpers call the
 * xprop and xdotool programs to see the window manager's view; elsewhere they fall back to Qt
 * alone or do nothing. UrlRecorder, answerNextDialog and PromptScript answer links, modal dialogs
 * and prompts so that no real user input is needed.
 */
#include "ui_test_support.h"

#include "layout_check.h"

#include "ui/uiresources.h"

#include "ui/frameless/framelesstitlewidget.h"

#include "bridge/bridge.h"
#include "data/prompt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QHash>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

namespace kxtest {

void ensureGuiApplication()
{
    // QApplication keeps references to argc and argv, so they are static and outlive it; the
    // instance is made once and kept for the rest of the process.
    static int argc = 1;
    static char name[] = "kx_ui_test";
    static char *argv[] = {name, nullptr};
    if (!QApplication::instance())
        new QApplication(argc, argv);
    kxInitResources();
}

QString saveScreenshot(QWidget *widget, const QString &name)
{
    // Whatever a case shoots must be drawn whole, whether or not the picture is kept; it is
    // looked at once drawn, with the fonts and sizes the drawing settled.
    waitForSettledLayout(widget);
    // The picture is taken before the faults are reported, so it shows the state the check looked
    // at; an empty return means no folder was set or the PNG was not written.
    const QPixmap picture = widget->grab();
    expectWholeLayout(widget, name);
    const QString dir = qEnvironmentVariable("KX_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return QString();
    QDir().mkpath(dir);
    const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    return picture.save(file, "PNG") ? file : QString();
}

namespace {

bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// The window ids a property of the root window lists ("... window id # 0x600006, 0x600020"),
// bottom to top for a stacking list; empty when the property is not set (no window manager).
QList<quint64> rootWindowIds(const char *property)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QString::fromLatin1(property)});
    // A missing xprop, or one that runs past 10 s, yields an empty list, which callers treat as no
    // window manager.
    if (!xprop.waitForFinished(10000))
        return {};
    const QString out = QString::fromLatin1(xprop.readAllStandardOutput());
    const int hash = out.indexOf(QLatin1Char('#'));
    QList<quint64> ids;
    if (hash < 0)
        return ids;
    // Each comma-separated part after '#' is read as hexadecimal, and parts that do not parse are
    // dropped: "... # 0x600006, 0x600020" gives two ids.
    for (const QString &part : out.mid(hash + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const quint64 id = part.trimmed().toULongLong(&ok, 16);
        if (ok)
            ids << id;
    }
    return ids;
}

bool underWindowManager()
{
    // A window manager following the EWMH conventions sets this root property; with none set, the
    // list is empty.
    return onX11() && !rootWindowIds("_NET_SUPPORTING_WM_CHECK").isEmpty();
}

} // namespace

void userClick(QWidget *widget)
{
    const QPoint centre = widget->rect().center();
    if (!onX11()) {
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, centre);
        return;
    }
    // xdotool works in screen coordinates; --sync waits until the pointer has arrived before
    // button 1 is clicked.
    const QPoint at = widget->mapToGlobal(centre);
    const int rc = QProcess::execute(QStringLiteral("xdotool"),
                                     {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(at.x()),
                                      QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
    EXPECT_EQ(rc, 0) << "xdotool could not click at " << at.x() << "," << at.y();
}

QString notOnTop(QWidget *window)
{
    // The checks run from cheapest to costliest, and the first one that fails is reported; without
    // a window manager only Qt's own view is checked.
    if (!window->isVisible())
        return QStringLiteral("not shown");
    if (QApplication::activeModalWidget() != window)
        return QStringLiteral("not the application's active modal window");
    if (!underWindowManager())
        return QString();
    const QList<quint64> stacking = rootWindowIds("_NET_CLIENT_LIST_STACKING");
    // The stacking list runs bottom to top, so the window must be its last entry.
    if (stacking.isEmpty() || stacking.last() != window->winId())
        return QStringLiteral("under another window in the window manager's stacking order");
    const QList<quint64> active = rootWindowIds("_NET_ACTIVE_WINDOW");
    if (active.isEmpty() || active.first() != window->winId())
        return QStringLiteral("not the window manager's active window");
    return QString();
}

QString saveScreen(const QString &name)
{
    const QString dir = qEnvironmentVariable("KX_SCREENSHOT_DIR");
    if (dir.isEmpty() || !underWindowManager() || !QGuiApplication::primaryScreen())
        return QString();
    // Window id 0 grabs the whole screen, other applications' windows included.
    const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
    QDir().mkpath(dir);
    const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    return screen.save(file, "PNG") ? file : QString();
}

Shot::Shot(QWidget *window, const QString &name) : window_(window)
{
    waitForSettledLayout(window);
    const QPixmap picture = window->grab();
    expectWholeLayout(window, name);
    // RGB32 gives every pixel one format for pixel(), and keeping the device pixel ratio lets
    // area() turn logical widget coordinates into image pixels.
    image_ = picture.toImage().convertToFormat(QImage::Format_RGB32);
    image_.setDevicePixelRatio(picture.devicePixelRatio());
    const QString dir = qEnvironmentVariable("KX_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!picture.save(file, "PNG")) {
        ADD_FAILURE() << "screenshot not written: " << file.toStdString();
        return;
    }
    // Reading the file back catches a PNG that was written but decodes to a different size.
    const QImage back(file);
    if (back.size() != image_.size())
        ADD_FAILURE() << "screenshot " << file.toStdString() << " reads back as " << back.width() << "x"
                      << back.height() << ", not " << image_.width() << "x" << image_.height();
}

QRect Shot::area(const QWidget *child) const
{
    return area(child, child->rect());
}

QRect Shot::area(const QWidget *child, const QRect &inChild) const
{
    const qreal ratio = image_.devicePixelRatio();
    // Example: with ratio 2, a 30x20 child at (10,5) in the window becomes (20,10) 60x40 in the
    // image; clipping to the image makes a child outside the picture an empty rectangle.
    const QPoint origin = child == window_ ? QPoint() : child->mapTo(window_, QPoint());
    const QRect logical = inChild.translated(origin);
    const QRect device(QPoint(qRound(logical.x() * ratio), qRound(logical.y() * ratio)),
                       QSize(qRound(logical.width() * ratio), qRound(logical.height() * ratio)));
    return device.intersected(image_.rect());
}

QColor Shot::mainColour(const QRect &area) const
{
    QHash<QRgb, int> counts;
    const QRect r = area.intersected(image_.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[image_.pixel(x, y) | 0xff000000u];
    QRgb best = 0;
    int most = -1;
    // The strict comparison keeps the first of equally common colours in the hash's unspecified
    // order; an area with no pixels gives an invalid QColor.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return most < 0 ? QColor() : QColor(best);
}

double Shot::ink(const QRect &area) const
{
    const QRect r = area.intersected(image_.rect());
    if (r.isEmpty())
        return 0.0;
    const QRgb background = mainColour(r).rgb();
    int other = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            other += (image_.pixel(x, y) | 0xff000000u) != background;
    // Example: a 100x10 area with 15 pixels off its main colour gives 0.015, above the default
    // minimum of 0.005.
    return double(other) / (double(r.width()) * r.height());
}

void expectTitleBar(const Shot &shot, QWidget *window, const QColor &colour)
{
    // ASSERT_* returns from this function, so the later checks never run on a missing or
    // off-picture bar; colours are compared by name(), #rrggbb, which leaves alpha out.
    QWidget *bar = window->findChild<FrameLessTitleWidget *>();
    ASSERT_NE(bar, nullptr) << "no title bar in " << window->metaObject()->className();
    EXPECT_TRUE(bar->isVisible()) << "title bar hidden";
    const QRect area = shot.area(bar);
    ASSERT_FALSE(area.isEmpty()) << "title bar outside the picture";
    EXPECT_EQ(shot.mainColour(area).name(), colour.name()) << "title bar colour";
    expectDrawn(shot, area, QStringLiteral("title bar"));
}

// An empty area also measures as zero ink, so with a positive minInk both failures are reported.
void expectDrawn(const Shot &shot, const QRect &area, const QString &what, double minInk)
{
    EXPECT_FALSE(area.isEmpty()) << what.toStdString() << " outside the picture";
    EXPECT_GE(shot.ink(area), minInk) << what.toStdString() << " blank in the picture";
}

void expectDrawn(const Shot &shot, const QWidget *child, double minInk)
{
    EXPECT_TRUE(child->isVisible()) << child->objectName().toStdString() << " hidden";
    const QString what =
        child->objectName().isEmpty() ? QString::fromLatin1(child->metaObject()->className()) : child->objectName();
    expectDrawn(shot, shot.area(child), what, minInk);
}

namespace {

QString asShown(const QString &text, Qt::TextFormat format)
{
    // AutoText counts as markup only when Qt::mightBeRichText says so; markup is turned into the
    // plain text its HTML shows.
    const bool markup = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    return markup ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

} // namespace

QString shownText(const QLabel *label)
{
    return asShown(label->text(), label->textFormat());
}

QString shownToolTip(const QWidget *widget)
{
    return asShown(widget->toolTip(), Qt::AutoText);
}

UrlRecorder::UrlRecorder()
{
    // QDesktopServices calls the handler by the slot name "record", so that slot must keep its
    // name and take a QUrl.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "record");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "record");
}

UrlRecorder::~UrlRecorder()
{
    // The handlers are removed so that a later openUrl does not reach this object after it is
    // gone.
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
            // No modal widget yet: the lambda schedules itself again, and this repeats on every
            // pass of the loop until one appears.
            answerNextDialog(button);
            return;
        }
        for (QAbstractButton *b : modal->findChildren<QAbstractButton *>()) {
            // The text comparison uses the stored text, any mnemonic '&' included.
            if (b->objectName() == button || b->text() == button) {
                b->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << button.toStdString() << " in the modal dialog";
        // Closing the dialog ends its modal loop so the test can go on and report the failure.
        modal->close();
    });
}

void PromptScript::install()
{
    // The handler captures this, so the PromptScript must outlive the installation unless
    // uninstall is called first; once answers is empty the handler returns 0, the first button.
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
    // mkdtemp rewrites the X's in the string's own buffer, so afterwards pattern holds the new
    // folder's name.
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    root_ = pattern;
    // Settings that follow XDG_CONFIG_HOME now go to the fresh folder, separate for each test.
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    // Shutting down first removes any bridge left over from an earlier test before the new one
    // starts.
    bg::ShutdownBridge();
    ASSERT_TRUE(bg::InitBridge(0, nullptr));
    CD->appInfo()->setVersion("4.5.6");
    CD->appInfo()->setBuildDate("2025.02.27");
}

void GuiTest::TearDown()
{
    // The bridge is shut down before its settings folder is removed.
    bg::ShutdownBridge();
    bg::Util().removeDir(root_);
}

} // namespace kxtest
