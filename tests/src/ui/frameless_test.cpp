// The frameless-window kit driven with QTest on the offscreen platform, where the window
// manager's move and resize are refused, so the helper's own mouse-following does the work.
#include "ui/frameless/framelesstitlewidget.h"
#include "ui/frameless/framelesswidgethelper.h"
#include "ui/frameless/nativeeventfilter.h"
#include "ui/frameless/shadowproxy.h"

#include "ui_test_support.h"

#include "data/dpiscale.h"

#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <memory>

namespace {

// A dialog laid out as the forms are: its content in "top_childWidget" inside a grid.
struct KitDialog {
    // The dialog owns its layouts and widgets; the helper and the shadow are built with the dialog
    // as argument and held here as raw pointers, which the struct never deletes.
    QDialog dialog;
    FramelessWidgetHelper *helper;
    ShadowProxy *shadow;
    KitDialog()
    {
        auto *layout = new QGridLayout(&dialog);
        auto *content = new QWidget;
        content->setObjectName("top_childWidget");
        auto *inner = new QGridLayout(content);
        inner->addWidget(new QLabel(QStringLiteral("对话框的内容")));
        layout->addWidget(content, 0, 0);
        helper = new FramelessWidgetHelper(&dialog);
        // 44 logical pixels scaled for the screen, truncated to an int.
        helper->setTitleBarHeight(int(44 * dpiScale()));
        helper->setTitleBackground("#399BFF");
        helper->setTitle(QStringLiteral("测试对话框"), QString());
        shadow = new ShadowProxy(&dialog);
        // A fixed size and position make the drag and resize results exact numbers.
        dialog.resize(400, 300);
        dialog.move(200, 150);
    }
};

// Fixture with no members of its own; it relies on kxtest::GuiTest for the GUI setup.
class FramelessKitTest : public kxtest::GuiTest {};

TEST_F(FramelessKitTest, CaptionDragMovesAndBorderDragResizes)
{
    KitDialog k;
    k.dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&k.dialog));
    QWindow *win = k.dialog.windowHandle();
    ASSERT_NE(win, nullptr);
    // Showing the dialog registers its native window under the helper.
    EXPECT_EQ(NativeEventFilter::helperFor(win->winId()), k.helper);
    // The offscreen platform refuses a system move, so the helper's own mouse-following handles
    // the drags below.
    EXPECT_FALSE(win->startSystemMove()); // the fallback is what runs here

    const QPoint start = k.dialog.pos();
    // (100, 20) lies inside the title band, past the 5-pixel shadow margin.
    QTest::mousePress(win, Qt::LeftButton, {}, QPoint(100, 20));
    // A movement of (50, 40), which the window's position must gain.
    QTest::mouseMove(win, QPoint(150, 60));
    // The window follows the mouse: the release is where the press was, in window coordinates.
    QTest::mouseRelease(win, Qt::LeftButton, {}, QPoint(100, 20));
    EXPECT_EQ(k.dialog.pos(), start + QPoint(50, 40));
    EXPECT_EQ(k.dialog.size(), QSize(400, 300));

    // The spies count resize begin and end signals from this point on.
    QSignalSpy begin(k.helper, &BasicFramelessHelper::sigResizeBegin);
    QSignalSpy end(k.helper, &BasicFramelessHelper::sigResizeEnd);
    const QPoint moved = k.dialog.pos();
    // x 397 is 3 pixels from the right edge of a 400-wide window, on the right border.
    QTest::mousePress(win, Qt::LeftButton, {}, QPoint(397, 150));
    QTest::mouseMove(win, QPoint(437, 170));
    // The resize has begun by the first move and has not ended before the release.
    EXPECT_EQ(begin.count(), 1);
    EXPECT_EQ(end.count(), 0);
    QTest::mouseRelease(win, Qt::LeftButton, {}, QPoint(437, 170));
    EXPECT_EQ(end.count(), 1);
    // The right border changes only the width, 400 + 40 = 440, and leaves the origin where it was.
    EXPECT_EQ(k.dialog.size(), QSize(440, 300));
    EXPECT_EQ(k.dialog.pos(), moved);

    // The top-left corner moves the window's origin and grows it the other way.
    QTest::mousePress(win, Qt::LeftButton, {}, QPoint(2, 2));
    // A movement of (-10, -20) from the corner moves the origin by the same amount and grows
    // 440x300 to 450x320.
    QTest::mouseMove(win, QPoint(-8, -18));
    // The window's origin moved with the mouse, so the release is back at (2, 2) in window
    // coordinates.
    QTest::mouseRelease(win, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(k.dialog.geometry(), QRect(moved - QPoint(10, 20), QSize(450, 320)));

    // A press in the client area is the content's, not the frame's.
    const QRect before = k.dialog.geometry();
    // (200, 200) is below the title band and away from the borders.
    QTest::mousePress(win, Qt::LeftButton, {}, QPoint(200, 200));
    QTest::mouseMove(win, QPoint(260, 260));
    QTest::mouseRelease(win, Qt::LeftButton, {}, QPoint(260, 260));
    EXPECT_EQ(k.dialog.geometry(), before);
}

TEST_F(FramelessKitTest, DoubleClickMaximisesMainWindowsOnly)
{
    QMainWindow main;
    main.setCentralWidget(new QLabel(QStringLiteral("主窗口")));
    auto *helper = new FramelessWidgetHelper(&main);
    new ShadowProxy(&main);
    main.resize(500, 400);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    // A QMainWindow can be maximised; the KitDialog below cannot.
    EXPECT_TRUE(helper->isMaximizable());
    // The shadow takes 5 pixels on each side while the window is not maximised.
    EXPECT_EQ(main.contentsMargins(), QMargins(5, 5, 5, 5));

    // A double click in the title band maximises, and the shadow margins drop to 0.
    QTest::mouseDClick(main.windowHandle(), Qt::LeftButton, {}, QPoint(100, 20));
    EXPECT_TRUE(main.isMaximized());
    EXPECT_EQ(main.contentsMargins(), QMargins(0, 0, 0, 0));
    // A second double click restores the window and its 5-pixel margins.
    QTest::mouseDClick(main.windowHandle(), Qt::LeftButton, {}, QPoint(100, 20));
    EXPECT_FALSE(main.isMaximized());
    EXPECT_EQ(main.contentsMargins(), QMargins(5, 5, 5, 5));

    KitDialog k;
    k.dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&k.dialog));
    EXPECT_FALSE(k.helper->isMaximizable());
    // The same double click on a dialog leaves it as it was.
    QTest::mouseDClick(k.dialog.windowHandle(), Qt::LeftButton, {}, QPoint(100, 20));
    EXPECT_FALSE(k.dialog.isMaximized());
}

TEST_F(FramelessKitTest, ShadowMarginsAndCloseButton)
{
    KitDialog k;
    k.dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&k.dialog));
    EXPECT_EQ(k.dialog.contentsMargins(), QMargins(5, 5, 5, 5));
    // Hiding the shadow removes its margins and gives it a width of 0; showing it again puts them
    // back.
    k.shadow->setShadowVisible(false);
    EXPECT_EQ(k.dialog.contentsMargins(), QMargins(0, 0, 0, 0));
    EXPECT_EQ(k.shadow->shadowWidth(), 0);
    k.shadow->setShadowVisible(true);
    EXPECT_EQ(k.dialog.contentsMargins(), QMargins(5, 5, 5, 5));

    // The title bar sits above the content.
    auto *content = k.dialog.findChild<QWidget *>("top_childWidget");
    ASSERT_NE(content, nullptr);
    // The title bar's bottom row lies above the content's top row.
    EXPECT_LT(k.helper->titleBar()->geometry().bottom(), content->geometry().top());

    auto *close = k.helper->titleBar()->findChild<QToolButton *>("toolButton_close");
    ASSERT_NE(close, nullptr);
    // The title bar's close button hides the dialog.
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(k.dialog.isVisible());
}

TEST_F(FramelessKitTest, TitleBarEdgeCases)
{
    // Each step acts on the one shared title widget, then checks the result.
    struct Step {
        const char *name;
        std::function<void(FrameLessTitleWidget *)> act;
        std::function<void(FrameLessTitleWidget *)> check;
    };
    const auto label = [](FrameLessTitleWidget *t) { return t->findChild<QLabel *>("label_title"); };
    const auto logo = [](FrameLessTitleWidget *t) { return t->findChild<QToolButton *>("toolButton_logo"); };
    // The steps run in order on the same widget, so each one begins from the state the steps
    // before it left, as the logo step after the empty path shows.
    const Step steps[] = {
        {"a title set on one dialog is the next title bar's title",
         [](FrameLessTitleWidget *t) { t->setTitle(QStringLiteral("编辑分类")); },
         [&](FrameLessTitleWidget *) {
             // A title bar created afterwards already shows the last title set, so the title is
             // kept across instances.
             FrameLessTitleWidget next;
             EXPECT_EQ(label(&next)->text(), QStringLiteral("编辑分类"));
         }},
        {"an empty logo path hides the logo", [](FrameLessTitleWidget *t) { t->setLogo(QString()); },
         [&](FrameLessTitleWidget *t) { EXPECT_TRUE(logo(t)->isHidden()); }},
        {"a later logo path restyles the logo but leaves it hidden",
         [](FrameLessTitleWidget *t) { t->setLogo(":/images/others/logo.png"); },
         [&](FrameLessTitleWidget *t) {
             // A new logo path changes only the style sheet: the logo stays hidden and disabled.
             EXPECT_TRUE(logo(t)->isHidden());
             EXPECT_EQ(logo(t)->styleSheet(), QStringLiteral("image:url(:/images/others/logo.png);"));
             EXPECT_FALSE(logo(t)->isEnabled());
         }},
        {"colour then font size leaves only the font size",
         [](FrameLessTitleWidget *t) {
             // The font size replaces the whole label style sheet, so the colour is lost.
             t->setTitleColor("#ff0000");
             t->setTitleFontSize(12);
         },
         [&](FrameLessTitleWidget *t) { EXPECT_EQ(label(t)->styleSheet(), QStringLiteral("font-size:12pt;")); }},
        {"the background colours the head and the title sheet is applied",
         [](FrameLessTitleWidget *t) { t->setBackground("#399BFF"); },
         [&](FrameLessTitleWidget *t) {
             EXPECT_EQ(t->findChild<QWidget *>("widget_head")->styleSheet(),
                       QStringLiteral("QWidget#widget_head{ background-color:#399BFF; }"));
             // Setting the background also applies the title bar's own sheet, which styles the
             // close button.
             EXPECT_TRUE(t->styleSheet().contains("QToolButton#toolButton_close"));
         }},
        {"black selects the dark close button", [](FrameLessTitleWidget *t) { t->setBlack(true); },
         [&](FrameLessTitleWidget *t) {
             // The dark close button is chosen through the "black" dynamic property.
             EXPECT_TRUE(t->findChild<QToolButton *>("toolButton_close")->property("black").toBool());
         }},
    };
    FrameLessTitleWidget title;
    for (const Step &s : steps) {
        // Names the step in any failure message.
        SCOPED_TRACE(s.name);
        s.act(&title);
        s.check(&title);
    }
    // The close button is the band's one clickable control.
    EXPECT_EQ(title.titleObjects(), QObjectList{title.findChild<QToolButton *>("toolButton_close")});
}

TEST_F(FramelessKitTest, FirstHelperKeepsItsWindowUntilItGoes)
{
    auto first = std::make_unique<KitDialog>();
    first->dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&first->dialog));
    // Kept so the lookup can be repeated after the dialog is gone.
    const WId id = first->dialog.windowHandle()->winId();
    ASSERT_EQ(NativeEventFilter::helperFor(id), first->helper);

    KitDialog second;
    // Registering a second helper for a window that already has one leaves the first in place.
    NativeEventFilter::registerWindow(first->dialog.windowHandle(), second.helper);
    EXPECT_EQ(NativeEventFilter::helperFor(id), first->helper);

    // Destroying the first dialog and its helper removes the entry, and the second helper has not
    // taken it over.
    first.reset();
    EXPECT_EQ(NativeEventFilter::helperFor(id), nullptr);
}

TEST_F(FramelessKitTest, FramedDialogScreenshot)
{
    KitDialog k;
    k.dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&k.dialog));
    const QString file = kxtest::saveScreenshot(&k.dialog, "framed_dialog");
    EXPECT_EQ(file.isEmpty(), qEnvironmentVariableIsEmpty("KX_SCREENSHOT_DIR"));
    // Point (250, 20) lies inside the title band, below the 5-pixel shadow.
    const QImage shot = k.dialog.grab().toImage();
    // The title bar's colour under the shadow band.
    EXPECT_EQ(shot.pixelColor(250, 20), QColor("#399BFF"));
}

} // namespace
