// The style-sheet manager: pixel lengths scaled by the screen factor, sheets read from files.
#include "ui/frameless/skinmgr.h"

#include "ui_test_support.h"

#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

struct ScaleCase {
    const char *text;
    double factor;
    const char *expected;
};

TEST(SkinMgrTest, ScalesEveryPixelLengthOnceAndTruncates)
{
    const ScaleCase cases[] = {
        {"font-size:12px;", 1.5, "font-size:18px;"},
        {"border:1px solid;", 1.5, "border:1px solid;"},
        {"margin:0px;", 1.5, "margin:0px;"},
        {"width:110px;", 1.5, "width:165px;"},
        {"font-size:10pt;", 1.5, "font-size:10pt;"},
        {"min-height:26px;", 1.25, "min-height:32px;"},
        // Only four digits match: 2345px is scaled and the leading 1 stays.
        {"width:12345px;", 2.0, "width:14690px;"},
        {"min-width:110px;max-width:110px;", 1.5, "min-width:165px;max-width:165px;"},
        // A result longer than the number must not be matched again.
        {"a:9px b:99px", 12.0, "a:108px b:1188px"},
        {"padding:4px 8px 4px 8px;", 1.25, "padding:5px 10px 5px 10px;"},
        {"no lengths", 2.0, "no lengths"},
    };
    for (const ScaleCase &c : cases)
        EXPECT_EQ(SkinMgr::scalePixelSizes(QString::fromUtf8(c.text), c.factor).toStdString(), c.expected)
            << c.text << " at " << c.factor;
}

TEST(SkinMgrTest, SheetFilesAreReadWholeAtOneAndLineByLineOtherwise)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("sheet.css");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // No final line end: the last line must still be read.
    f.write("QLabel { min-height: 26px; }\nQPushButton { width: 12px; }");
    f.close();

    EXPECT_EQ(SkinMgr::loadStyleSheet(path, 1.0).toStdString(),
              "QLabel { min-height: 26px; }\nQPushButton { width: 12px; }");
    EXPECT_EQ(SkinMgr::loadStyleSheet(path, 1.5).toStdString(),
              "QLabel { min-height: 39px; }\nQPushButton { width: 18px; }");
    EXPECT_TRUE(SkinMgr::loadStyleSheet(dir.filePath("missing.css"), 1.5).isEmpty());
}

class SkinMgrStyleTest : public kxtest::GuiTest {};

TEST_F(SkinMgrStyleTest, AMissingSheetGivesAnEmptyStyle)
{
    QWidget w;
    w.setStyleSheet("QWidget { color: red; }");
    // 16 and 17 are not in the table (a missing file reads as empty, see above).
    for (int id : {16, 17}) {
        SkinMgr::instance()->setStyle(id, &w);
        EXPECT_TRUE(w.styleSheet().isEmpty()) << id;
        w.setStyleSheet("QWidget { color: red; }");
    }
    SkinMgr::instance()->setStyle(12, &w);
    EXPECT_TRUE(w.styleSheet().contains(":/images/others/update_image.png"));
    EXPECT_EQ(SkinMgr::instance(), SkinMgr::instance());
    EXPECT_EQ(SkinMgr::stylePath(11).toStdString(), ":/title/title_black.css");
    EXPECT_EQ(SkinMgr::stylePath(19).toStdString(), ":/qss/uploadfaileddialog.css");
}

} // namespace
