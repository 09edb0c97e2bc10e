// The catalogue's sizes follow the screen factor. ctest runs this program at 96, 120 and 144
// dpi (QT_FONT_DPI); the factor is fixed at its first use, so one process checks one factor.
#include "ui/others/addcategoryform.h"
#include "ui/others/addchapterform.h"
#include "ui/others/addcoursebutton.h"
#include "ui/others/leftform.h"

#include "ui_test_support.h"

#include <QLabel>
#include <QLayout>

#include <gtest/gtest.h>

namespace {

class CatalogueDpiTest : public kxtest::GuiTest {};

TEST_F(CatalogueDpiTest, PanelButtonsAndDialogsFollowTheScreenFactor)
{
    struct Row {
        int dpi;
        const char *pictureSide; // the create button's picture, written by the button itself
        int panelMinWidth;
        QSize category;
        QSize chapter;
    };
    const Row rows[] = {
        {96, "18px", 250, {470, 210}, {510, 210}},
        {120, "22.5px", 312, {587, 262}, {637, 262}},
        {144, "27px", 375, {705, 315}, {765, 315}},
    };
    const int dpi = qEnvironmentVariableIntValue("QT_FONT_DPI");
    const Row *row = nullptr;
    for (const Row &r : rows)
        if (r.dpi == dpi)
            row = &r;
    ASSERT_NE(row, nullptr) << "QT_FONT_DPI must be one of 96, 120, 144, not " << dpi;

    AddCourseButton button;
    button.setLabel(QStringLiteral("创建分类"), false);
    const QString sheet = button.findChild<QLabel *>("label_img")->styleSheet();
    EXPECT_TRUE(sheet.contains(QStringLiteral("min-width:%1;").arg(row->pictureSide))) << sheet.toStdString();
    EXPECT_TRUE(sheet.contains(QStringLiteral("max-height:%1;").arg(row->pictureSide))) << sheet.toStdString();

    LeftForm panel;
    EXPECT_EQ(panel.minimumWidth(), row->panelMinWidth);
    EXPECT_EQ(AddCategoryForm::instance()->size(), row->category);
    EXPECT_EQ(AddChapterForm::instance()->size(), row->chapter);
}

} // namespace
