// Where a point of a frameless window lies, and the frame settings that feed it.
#include "ui/frameless/framelesswidgethelper.h"
#include "ui/frameless/hittest.h"

#include "ui_test_support.h"

#include <QRect>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using namespace frameless;

// One hitTest input with the HT code it must give; name labels a failing case.
struct HitCase {
    const char *name;
    QPoint p;
    QMargins margins;
    int titleHeight;
    bool maximized;
    int expected;
};

TEST(HitTest, RegionsOfAWindow)
{
    const QSize size(400, 300);
    const QMargins six(6, 6, 6, 6);
    // The close button of the title bar: not part of the drag area.
    const QRect closeButton(360, 10, 24, 24);
    // Every point outside the close button counts as caption; hitTest calls this to decide whether
    // a point in the title band drags.
    const auto isCaption = [&](const QPoint &p) { return !closeButton.contains(p); };
    // The border is inclusive of its width: x 6 with a margin of 6 is still border and x 7 is not,
    // and on the right 400 - 6 = 394 is border. The far edges (400, 300) count too. With a zero
    // margin that border is off, and a corner goes to the border whose margin remains.
    const HitCase cases[] = {
        {"6 from the left edge is still the border", {6, 100}, six, 46, false, HTLEFT},
        {"7 from the left edge is not", {7, 100}, six, 46, false, HTCLIENT},
        {"top-left corner of a normal window", {3, 0}, six, 46, false, HTTOPLEFT},
        {"y 0 of a maximised window is not caption", {3, 0}, six, 46, true, HTCLIENT},
        {"bottom-left", {2, 298}, six, 46, false, HTBOTTOMLEFT},
        {"top-right", {399, 2}, six, 46, false, HTTOPRIGHT},
        {"bottom-right, inclusive far edge", {400, 300}, six, 46, false, HTBOTTOMRIGHT},
        {"right", {394, 150}, six, 46, false, HTRIGHT},
        {"top", {200, 6}, six, 46, false, HTTOP},
        {"bottom", {200, 294}, six, 46, false, HTBOTTOM},
        {"caption band of a normal window", {200, 20}, six, 46, false, HTCAPTION},
        {"close button of a normal window", {370, 20}, six, 46, false, HTCLIENT},
        {"maximised: borders are off", {2, 150}, six, 46, true, HTCLIENT},
        {"maximised: close button", {370, 20}, six, 46, true, HTCLIENT},
        {"a left margin of 0 switches the left border off", {0, 100}, QMargins(0, 6, 6, 6), 46, false, HTCLIENT},
        {"a top margin of 0 leaves the corner to the left border", {3, 0}, QMargins(6, 0, 6, 6), 46, false, HTLEFT},
        {"below the band", {200, 46}, six, 46, false, HTCLIENT},
    };
    // Adds the case name to any failure.
    for (const HitCase &c : cases)
        EXPECT_EQ(hitTest(c.p, size, c.margins, c.titleHeight, c.maximized, isCaption), c.expected) << c.name;

    // A maximised window drags from y 1 to 45 of a 46 band, except over the close button.
    for (int y = 0; y <= 47; ++y) {
        // When maximised, y 0 and anything from the band height of 46 down are client; only 1 to
        // 45 drag.
        const int expected = (y >= 1 && y <= 45) ? HTCAPTION : HTCLIENT;
        EXPECT_EQ(hitTest({200, y}, size, six, 46, true, isCaption), expected) << "y " << y;
        // The close button covers y 10 to 33 and x 360 to 383, so x 370 stays client throughout.
        if (y >= 10 && y < 34) {
            EXPECT_EQ(hitTest({370, y}, size, six, 46, true, isCaption), HTCLIENT) << "close, y " << y;
        }
    }
}

// Fixture with no members of its own, on kxtest::GuiTest.
class FrameSettingsTest : public kxtest::GuiTest {};

TEST_F(FrameSettingsTest, SettersIgnoreNegativeAndUnchangedValues)
{
    QWidget w;
    FramelessWidgetHelper helper(&w);
    QSignalSpy leftSpy(&helper, &BasicFramelessHelper::leftResizeMarginChanged);
    QSignalSpy titleSpy(&helper, &BasicFramelessHelper::titleHeightChanged);

    // The default band height is 46.
    EXPECT_EQ(helper.titleHeight(), 46);
    // A negative margin is ignored, and 6 is already the current value, so neither call emits a
    // signal.
    helper.setLeftResizeMargin(-1);
    helper.setLeftResizeMargin(6);
    EXPECT_EQ(helper.leftResizeMargin(), 6);
    EXPECT_EQ(leftSpy.count(), 0);

    // Zero is accepted: one signal, carrying 0.
    helper.setLeftResizeMargin(0);
    ASSERT_EQ(leftSpy.count(), 1);
    EXPECT_EQ(leftSpy.at(0).at(0).toInt(), 0);
    // With no left border, x 0 is client, while x 398 is still within 6 pixels of the right edge.
    EXPECT_EQ(helper.hitTest(0, 100, QSize(400, 300), false), HTCLIENT);
    EXPECT_EQ(helper.hitTest(398, 100, QSize(400, 300), false), HTRIGHT);

    // The main window hides its title bar by a zero height; the band stays 6 high.
    helper.setTitleBarHeight(0);
    // A height of 0 still leaves a band 6 high, and the change emits one signal.
    EXPECT_EQ(helper.titleHeight(), 6);
    EXPECT_EQ(titleSpy.count(), 1);
    EXPECT_EQ(helper.property("titleHeight").toInt(), 6);
    // A plain widget is not a main window: no maximising.
    EXPECT_FALSE(helper.property("maximizable").toBool());
    // The plain widget can be minimised but not maximised.
    EXPECT_TRUE(helper.property("minimable").toBool());
}

} // namespace
