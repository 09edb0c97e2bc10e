// The dialogs around an upload: the encryption mode question, the reminder, the format and
// transcode advice, the failure list and the sliced-course explanation, at the screen factor
// of the process (each factor is its own test entry).
#include "ui/others/cancelsolutionform.h"
#include "ui/others/kxscoursedescribedialog.h"
#include "ui/others/reminderwidget.h"
#include "ui/others/selectenctypttypedialog.h"
#include "ui/others/uploadfaileddialog.h"
#include "ui/others/uploadformnames.h"
#include "ui/others/uploadtranscoderform.h"
#include "ui/others/uploadvideoform.h"

#include "ui_test_support.h"

#include "data/dpiscale.h"

#include "bridge/bridge.h"
#include "bridge/settinghelpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <string>

namespace {

class UploadDialogsTest : public kxtest::GuiTest {
protected:
    // Truncates v times the process scale, as the dialogs' sizes are expected to; at 1.25, 470
    // gives 587.
    static int scaled(int v) { return int(v * dpiScale()); }

    // Every file under the test's settings folder, as stored on disk now.
    std::string settingsFileText() const
    {
        // Concatenates every readable file under root_, so a test can prove a value reached disk
        // and not only memory.
        std::string all;
        QDirIterator it(QString::fromStdString(root_), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            // Files that cannot be opened are skipped.
            if (f.open(QIODevice::ReadOnly))
                all += f.readAll().toStdString();
        }
        return all;
    }
};

TEST_F(UploadDialogsTest, ModeDialogClosedWithoutAButtonChoosesNothing)
{
    SelectEnctyptTypeDialog dialog;
    EXPECT_EQ(dialog.size(), QSize(scaled(440), scaled(220)));
    // The zero timer fires inside exec's loop; closing without a button gives Rejected and choice
    // -1.
    QTimer::singleShot(0, &dialog, [&dialog] { dialog.close(); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_EQ(dialog.choice(), -1);

    SelectEnctyptTypeDialog kx8;
    // The next dialog is answered by pressing the button with this text, which gives Accepted and
    // choice 1.
    kxtest::answerNextDialog(QStringLiteral("kx8加密"));
    EXPECT_EQ(kx8.exec(), QDialog::Accepted);
    EXPECT_EQ(kx8.choice(), 1);
}

TEST_F(UploadDialogsTest, ReminderWritesTheHintSwitchAtOnce)
{
    ReminderWidget reminder;
    EXPECT_EQ(reminder.windowModality(), Qt::ApplicationModal);
    // result is false before the reminder is ever shown.
    EXPECT_FALSE(reminder.result());
    auto *hint = reminder.findChild<QCheckBox *>(QStringLiteral("checkBox_hint"));

    // Checked, then "取消上传": no run, and the file already says 0.
    QTimer::singleShot(0, &reminder, [&] {
        hint->click();
        // Checked while the reminder is still open, so the write happens on the click, not on
        // closing.
        EXPECT_NE(settingsFileText().find("need_hint=0"), std::string::npos);
        EXPECT_EQ(getSettingNumber(uploadnames::kSettingNeedHint, 1), 0);
        reminder.findChild<QPushButton *>(QStringLiteral("pushButton_cancel"))->click();
    });
    reminder.exec();
    EXPECT_FALSE(reminder.result());
    EXPECT_EQ(getSettingNumber(uploadnames::kSettingNeedHint, 1), 0);
    // A fresh start of the bridge reads the stored value back.
    bg::ShutdownBridge();
    ASSERT_TRUE(bg::InitBridge(0, nullptr));
    EXPECT_EQ(getSettingNumber(uploadnames::kSettingNeedHint, 1), 0);

    // Unchecking in the same showing writes 1 again; "立即上传" answers true, and Escape
    // keeps that answer.
    QTimer::singleShot(0, &reminder, [&] {
        hint->click();
        reminder.findChild<QPushButton *>(QStringLiteral("pushButton_upload"))->click();
    });
    reminder.exec();
    EXPECT_TRUE(reminder.result());
    // The default 0 is passed so that reading 1 proves the value was written.
    EXPECT_EQ(getSettingNumber(uploadnames::kSettingNeedHint, 0), 1);
    // Escape closes without touching the answer the last button set.
    QTimer::singleShot(0, &reminder, [&] { QTest::keyClick(&reminder, Qt::Key_Escape); });
    reminder.exec();
    EXPECT_TRUE(reminder.result());
}

TEST_F(UploadDialogsTest, AdviceWindowsHideOnEscapeAndComeBackUnchanged)
{
    UploadTranscoderForm format;
    CancelSolutionForm transcode;
    EXPECT_EQ(format.windowTitle(), QStringLiteral("视频格式转换"));
    EXPECT_EQ(transcode.windowTitle(), QStringLiteral("提示"));
    // The format form keeps its check box hidden.
    EXPECT_FALSE(format.findChild<QCheckBox *>(QStringLiteral("checkBox"))->isVisibleTo(&format));
    for (QWidget *w : {static_cast<QWidget *>(&format), static_cast<QWidget *>(&transcode)}) {
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_EQ(w->windowModality(), Qt::ApplicationModal);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        const QSize size = w->size();
        QStringList texts;
        for (QLabel *l : w->findChildren<QLabel *>())
            texts << l->text();
        // Escape hides the window without destroying it, so showing it again brings back the same
        // size and texts.
        QTest::keyClick(w, Qt::Key_Escape);
        EXPECT_FALSE(w->isVisible());
        w->show();
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->size(), size);
        QStringList again;
        for (QLabel *l : w->findChildren<QLabel *>())
            again << l->text();
        EXPECT_EQ(again, texts);
    }
    // "知道了" and "确定" close them too.
    format.findChild<QPushButton *>(QStringLiteral("pushButton_know"))->click();
    EXPECT_FALSE(format.isVisible());
    transcode.findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
    EXPECT_FALSE(transcode.isVisible());

    // The converter link opens the placeholder address.
    kxtest::UrlRecorder recorder;
    // The label's text contains the placeholder marker, and activating the link hands exactly one
    // URL to the desktop service.
    auto *url = format.findChild<QLabel *>(QStringLiteral("label_url"));
    EXPECT_TRUE(url->text().contains(QStringLiteral("[RIzarod]")));
    emit url->linkActivated(QString::fromLatin1(uploadnames::kConverterUrl));
    ASSERT_EQ(recorder.urls.size(), 1);
    EXPECT_EQ(recorder.urls[0], QUrl(QString::fromLatin1(uploadnames::kConverterUrl)));
}

TEST_F(UploadDialogsTest, FailureListShowsOneLinePerNameAndTheHintOnlyForTranscoding)
{
    // Thirty repeats make a name far wider than the dialog, to check that it wraps instead of
    // scrolling sideways.
    const QString longName = QString(QStringLiteral("很长的文件名")).repeated(30) + QStringLiteral(".mp4");
    QStringList many;
    // Forty names overflow the text box, so its vertical scroll bar gets a range.
    for (int i = 0; i < 40; ++i)
        many << QStringLiteral("失败%1.mp4").arg(i);
    const struct Case {
        bool transcode;
        QStringList names;
    } cases[] = {{false, {"a.mp4", "b.mp4"}}, {true, {"a.mp4"}}, {false, many}, {true, {longName}}};
    for (const Case &c : cases) {
        UploadFailedDialog dialog;
        // The size is 470 by 260 scaled, before any list is set.
        EXPECT_EQ(dialog.size(), QSize(scaled(470), scaled(260)));
        dialog.setFailedList(c.transcode, QStringLiteral("上传失败"), c.names);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("label_show_msg"))->text(), QStringLiteral("上传失败"));
        EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("label_hint"))->isVisible(), c.transcode);
        auto *list = dialog.findChild<QPlainTextEdit *>(QStringLiteral("plainTextEdit"));
        // Joined with line ends and split back, the text equals the names, one per line and in
        // order.
        EXPECT_EQ(list->toPlainText().split(QLatin1Char('\n')), c.names);
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
        // The list opens scrolled to the top even when it overflows.
        EXPECT_EQ(list->verticalScrollBar()->value(), 0);
        if (c.names.size() > 20) {
            EXPECT_GT(list->verticalScrollBar()->maximum(), 0);
        }
        dialog.findChild<QPushButton *>(QStringLiteral("pushButton_close"))->click();
        // The close button accepts the dialog.
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
}

TEST_F(UploadDialogsTest, SlicedCourseExplanationFitsItsFixedSize)
{
    // Two rounds show that each new dialog comes up with the same size and layout.
    for (int press = 0; press < 2; ++press) {
        // Each press makes a new modal dialog; the title bar's close button ends it.
        KXSCourseDescribeDialog dialog;
        EXPECT_TRUE(dialog.windowTitle().isEmpty());
        EXPECT_EQ(dialog.size(), QSize(scaled(500), scaled(390)));
        QTimer::singleShot(0, &dialog, [&dialog] {
            EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
            for (const char *name : {"label", "label_2", "label_3"}) {
                auto *label = dialog.findChild<QLabel *>(QString::fromLatin1(name));
                SCOPED_TRACE(name);
                ASSERT_NE(label, nullptr);
                EXPECT_TRUE(label->wordWrap());
                // Wrapped inside the width, wholly inside the dialog.
                const QRect r(label->mapTo(&dialog, QPoint(0, 0)), label->size());
                EXPECT_TRUE(dialog.rect().contains(r));
                // A height at least the label's heightForWidth means the wrapped text is not cut
                // off.
                EXPECT_GE(label->height(), label->heightForWidth(label->width()));
            }
            dialog.close();
        });
        // Closed by close() rather than a button, so exec returns Rejected.
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    }
    // A fresh dialog, not shown, is enough to read the label texts.
    KXSCourseDescribeDialog dialog;
    const QString upgrade = dialog.findChild<QLabel *>(QStringLiteral("label_2"))->text();
    const QString player = dialog.findChild<QLabel *>(QStringLiteral("label_3"))->text();
    EXPECT_TRUE(upgrade.contains(QStringLiteral("升级事项：")));
    EXPECT_TRUE(upgrade.contains(QStringLiteral("#80000000")));
    EXPECT_TRUE(player.contains(QStringLiteral("#80000000")));
    EXPECT_TRUE(player.contains(QString::fromUtf8(uploadnames::kMinPlayerVersions)));
}

TEST_F(UploadDialogsTest, AddVideosWindowScalesItsMinimumSize)
{
    UploadVideoForm window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("添加视频"));
    // The minimum size and the path label's width are both scaled by the process factor.
    EXPECT_EQ(window.minimumSize(), QSize(scaled(800), scaled(400)));
    EXPECT_EQ(window.findChild<QLabel *>(QStringLiteral("label_coursePath"))->minimumWidth(), scaled(200));
}

TEST_F(UploadDialogsTest, UploadVersionIsStoredWhenItChanges)
{
    // The first call finds no stored version or a different one, stores the app's "4.5.6" and
    // answers false.
    EXPECT_FALSE(uploadVersionUnchanged());
    EXPECT_STREQ(getSettingText(uploadnames::kSettingUploadVersion, ""), "4.5.6");
    EXPECT_TRUE(uploadVersionUnchanged());
    // The new version is stored trimmed: " 4.5.7 " becomes "4.5.7".
    CD->appInfo()->setVersion(" 4.5.7 ");
    EXPECT_FALSE(uploadVersionUnchanged());
    EXPECT_STREQ(getSettingText(uploadnames::kSettingUploadVersion, ""), "4.5.7");
}

} // namespace
