// The update notice and the about dialog.
#include "ui/aboutusdialog.h"
#include "ui/updateform.h"

#include "ui_test_support.h"

#include "bridge/bridge.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <string>
#include <vector>

namespace {

// Fixture with no members of its own; the tests below depend on kxtest::GuiTest for their GUI
// setup, and each builds its own form, so no widget is shared between tests.
class FormsTest : public kxtest::GuiTest {};

TEST_F(FormsTest, UpdateNoticeDragsFromThePictureOnly)
{
    UpdateForm form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("更新升级"));
    EXPECT_EQ(form.windowFlags() & Qt::FramelessWindowHint, Qt::FramelessWindowHint);
    // A known origin makes every later position exact: each drag adds the mouse movement to it.
    form.move(100, 100);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QWindow *win = form.windowHandle();

    // Any button drags from the picture. The window follows the mouse, so the release comes
    // where the press was in window coordinates.
    QTest::mousePress(win, Qt::LeftButton, {}, QPoint(300, 300));
    // The mouse moves by (30, 50) from the press, so the form goes from (100, 100) to (130, 150).
    QTest::mouseMove(win, QPoint(330, 350));
    QTest::mouseRelease(win, Qt::LeftButton, {}, QPoint(300, 300));
    EXPECT_EQ(form.pos(), QPoint(130, 150));
    QTest::mousePress(win, Qt::RightButton, {}, QPoint(300, 300));
    // A right-button drag of (-10, +10) takes the form from (130, 150) to (120, 160).
    QTest::mouseMove(win, QPoint(290, 310));
    QTest::mouseRelease(win, Qt::RightButton, {}, QPoint(300, 300));
    EXPECT_EQ(form.pos(), QPoint(120, 160));

    // A press on the close button is the button's: moving away does not drag, and releasing
    // outside it does not close.
    auto *close = form.findChild<QPushButton *>("pushButton_close");
    ASSERT_NE(close, nullptr);
    // The press is sent to the top-level window, so the button's centre is mapped into form
    // coordinates, which here are the window's.
    const QPoint onClose = close->mapTo(&form, close->rect().center());
    QTest::mousePress(win, Qt::LeftButton, {}, onClose);
    // Had this dragged, the form would have moved by (-80, 60) to (40, 220); it must stay at (120,
    // 160).
    QTest::mouseMove(win, onClose + QPoint(-80, 60));
    QTest::mouseRelease(win, Qt::LeftButton, {}, onClose + QPoint(-80, 60));
    EXPECT_EQ(form.pos(), QPoint(120, 160));
    EXPECT_TRUE(form.isVisible());

    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    // Hiding and showing again keeps the last dragged position.
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.pos(), QPoint(120, 160));
}

TEST_F(FormsTest, AboutDialogShowsVersionAndOpensLinks)
{
    AboutUsDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("关于我们"));
    EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(dialog.findChild<QLabel *>("lb_version")->text(), QStringLiteral("v4.5.6"));
    EXPECT_EQ(dialog.findChild<QLabel *>("lb_updatetime")->text(), QStringLiteral("2025.02.27"));

    // Every link of the page reaches the desktop's URL handler.
    kxtest::UrlRecorder recorder;
    QList<QUrl> expected;
    // Static, so the pattern is built once; it captures the value of an href attribute.
    static const QRegularExpression href(QStringLiteral("href=\"([^\"]+)\""));
    for (QLabel *label : dialog.findChildren<QLabel *>()) {
        // match() finds only the first href of a label, so each label adds at most one URL.
        const QRegularExpressionMatch m = href.match(label->text());
        if (!m.hasMatch())
            continue;
        expected.append(QUrl(m.captured(1)));
        // Emitting the signal acts like a click on the link without needing the label's geometry.
        emit label->linkActivated(m.captured(1));
    }
    EXPECT_EQ(expected.size(), 8);
    // The recorder must see the URLs in the same order that findChildren returned the labels.
    EXPECT_EQ(recorder.urls, expected);
    for (const QUrl &url : expected)
        EXPECT_EQ(url.scheme(), QStringLiteral("https"));
}

TEST_F(FormsTest, FiveLeftPressesOnTheLogoOpenTheSettingsFolder)
{
    std::vector<std::string> opened;
    // The recorder stands in for the folder opener; it returns true so the dialog treats every
    // open as done.
    CD->util()->setFolderOpener([&](const std::string &path) {
        opened.push_back(path);
        return true;
    });
    // The folder expected is the directory that holds the settings file.
    const std::string folder = QFileInfo(QString::fromUtf8(CD->settings()->filePath())).dir().path().toStdString();

    AboutUsDialog dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto *logo = dialog.findChild<QLabel *>("label_logo_old");
    auto *other = dialog.findChild<QLabel *>("lb_version");
    // Each click is a press and a release on the widget's centre.
    const auto press = [](QWidget *w, Qt::MouseButton b, int times) {
        for (int i = 0; i < times; ++i)
            QTest::mouseClick(w, b);
    };

    press(logo, Qt::LeftButton, 5);
    EXPECT_EQ(opened, std::vector<std::string>{folder});
    // After five presses open the folder, the count starts again, so five more open it a second
    // time.
    press(logo, Qt::LeftButton, 5);
    EXPECT_EQ(opened.size(), 2u);

    // A close restarts the count; right presses and presses elsewhere do not count.
    press(logo, Qt::LeftButton, 4);
    dialog.close();
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    press(logo, Qt::LeftButton, 1);
    press(logo, Qt::RightButton, 5);
    press(other, Qt::LeftButton, 5);
    EXPECT_EQ(opened.size(), 2u);
    // Only 1 + 4 left presses on the logo since the reopen make five; the right presses and the
    // presses on the other label would have opened the folder earlier if they counted.
    press(logo, Qt::LeftButton, 4);
    EXPECT_EQ(opened.size(), 3u);
    // The opener captures `opened` by reference, and `opened` ends with this test, so it is
    // cleared before that happens.
    CD->util()->setFolderOpener(nullptr);
}

TEST_F(FormsTest, UpdateNoticeScreenshot)
{
    UpdateForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QString file = kxtest::saveScreenshot(&form, "update_notice");
    // saveScreenshot gives an empty path exactly when KX_SCREENSHOT_DIR is unset.
    EXPECT_EQ(file.isEmpty(), qEnvironmentVariableIsEmpty("KX_SCREENSHOT_DIR"));
    EXPECT_FALSE(form.grab().isNull());
}

TEST_F(FormsTest, AboutDialogScreenshot)
{
    AboutUsDialog dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QString file = kxtest::saveScreenshot(&dialog, "about_dialog");
    EXPECT_EQ(file.isEmpty(), qEnvironmentVariableIsEmpty("KX_SCREENSHOT_DIR"));
    // Point (300, 20) falls in the blue band across the top of the dialog.
    EXPECT_EQ(dialog.grab().toImage().pixelColor(300, 20), QColor("#399BFF"));
}

} // namespace
