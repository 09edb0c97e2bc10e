// Sizes follow the screen factor. ctest runs this program at 96, 120 and 144 dpi (QT_FONT_DPI);
// the factor is fixed at its first use, so one process checks one factor.
#include "ui/frameless/framelesstitlewidget.h"
#include "ui/frameless/skinmgr.h"
#include "ui/updateform.h"

#include "ui_test_support.h"

#include "data/dpiscale.h"

#include <QHBoxLayout>

#include <gtest/gtest.h>

namespace {

// One row per supported dpi: the screen factor, the update form's fixed size, the title bar
// layout's left and right margins, and a fragment that the title widget's style sheet must contain
// at that factor.
struct DpiRow {
    int dpi;
    double factor;
    QSize updateForm;
    int titleLeft, titleRight;
    const char *logoMinHeight;
};

class DpiTest : public kxtest::GuiTest {};

TEST_F(DpiTest, SizesFollowTheScreenFactor)
{
    // The 120 and 144 rows are the 96 row times 1.25 and 1.5. For example, 738 × 1.5 = 1107 and
    // 480 × 1.25 = 600. The halves 922.5 and 32.5 show as 922 and 32. The margins 12 and 8 become
    // 15 and 10, then 18 and 12.
    const DpiRow rows[] = {
        {96, 1.0, {738, 480}, 12, 8, "min-height: 26px;"},
        {120, 1.25, {922, 600}, 15, 10, "min-height: 32px;"},
        {144, 1.5, {1107, 720}, 18, 12, "min-height: 39px;"},
    };
    // An unset or non-numeric variable reads as 0. That matches no row, so the assert below stops
    // the test and names the value it got.
    const int dpi = qEnvironmentVariableIntValue("QT_FONT_DPI");
    const DpiRow *row = nullptr;
    for (const DpiRow &r : rows)
        if (r.dpi == dpi)
            row = &r;
    ASSERT_NE(row, nullptr) << "QT_FONT_DPI must be one of 96, 120, 144, not " << dpi;

    EXPECT_DOUBLE_EQ(dpiScale(), row->factor);
    UpdateForm form;
    // The form's size, minimum and maximum must all equal the scaled size, so the form is fixed at
    // that factor.
    EXPECT_EQ(form.size(), row->updateForm);
    EXPECT_EQ(form.minimumSize(), row->updateForm);
    EXPECT_EQ(form.maximumSize(), row->updateForm);

    FrameLessTitleWidget title;
    auto *layout = title.findChild<QHBoxLayout *>("horizontalLayout");
    ASSERT_NE(layout, nullptr);
    // Only the horizontal margins scale; top and bottom stay 0 at every factor.
    EXPECT_EQ(layout->contentsMargins(), QMargins(row->titleLeft, 0, row->titleRight, 0));
    EXPECT_TRUE(title.styleSheet().contains(row->logoMinHeight)) << title.styleSheet().toStdString();
}

} // namespace
